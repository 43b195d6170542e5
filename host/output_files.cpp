/*
 * Guards the names of output files and writes reports so that a failed run leaves no half-written
 * file under the final name. The refuse functions run before anything is created; createWriter()
 * and ReportFile then write to a PendingFile's temporary path, and commit() comes last. Failures
 * surface as HostError naming the path the user gave.
 */
#include "output_files.h"

#include "plugin_host.h"

namespace host {
namespace {

// The UTF-8 path is widened so that names in any script open. The result is null on failure, which
// the caller must check.
std::FILE* openForWriting(const std::string& path) { return _wfopen(wide(path).c_str(), L"wb"); }

HostError cannotWrite(const std::string& path) {
  return HostError(path + ": cannot be written (missing folder, no permission, or a folder of that name)");
}

}  // namespace

void refuseToOverwrite(const std::string& input, const std::string& output) {
  if (sameFile(input, output)) throw HostError(output + ": is the input file; the output needs a name of its own");
  if (isFolder(output)) throw HostError(output + ": is a folder; name the output file");
}

void refuseNameOfAnotherFormat(const std::string& output) {
  if (isFolder(output)) throw HostError(output + ": is a folder; name the output file");
  // Searching for separators as well keeps a folder's dot from passing as an extension:
  // "music.wav/out" stops at the slash and is refused. Case is ignored, so "out.WAV" passes.
  const std::size_t dot = output.find_last_of(".\\/");
  if (dot == std::string::npos || output[dot] != '.' || lstrcmpiA(output.c_str() + dot, ".wav") != 0)
    throw HostError(output + ": host.exe writes WAV files only; name the output .wav");
}

void refuseClashingOutputs(const std::string& input, const std::vector<std::string>& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    refuseToOverwrite(input, outputs[i]);
    // Comparing only with earlier entries covers each pair once.
    for (std::size_t j = 0; j < i; ++j)
      if (sameFile(outputs[i], outputs[j])) throw HostError(outputs[i] + ": is also " + outputs[j]);
  }
}

std::unique_ptr<audio::WavWriter> createWriter(const PendingFile& file, const audio::WavFormat& format,
                                               std::uint64_t frames, const std::vector<audio::WavChunk>& chunks) {
  try {
    return std::make_unique<audio::WavWriter>(file.temporaryPath(), format, chunks, frames);
  } catch (const audio::AudioError&) {
    // Rethrown so that the message names the final path.
    throw cannotWrite(file.finalPath());
  }
}

std::unique_ptr<audio::WavWriter> createWriter(const PendingFile& file, const audio::WavReader& reader) {
  return createWriter(file, reader.format(), reader.frameCount(), reader.otherChunks());
}

// pending_ is declared before file_, so its temporary path exists when the file is opened.
ReportFile::ReportFile(const std::string& path) : pending_(path), file_(openForWriting(pending_.temporaryPath())) {
  if (!file_) throw cannotWrite(path);
}

ReportFile::~ReportFile() {
  if (file_) std::fclose(file_);
}

// Call this once. The stream's error flag also reveals earlier failed writes, and clearing file_
// before the throw keeps the destructor from closing it twice.
void ReportFile::commit() {
  const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
  std::fclose(file_);
  file_ = nullptr;
  if (!written) throw HostError(pending_.finalPath() + ": cannot be written (disk full?)");
  pending_.commit();
}

}  // namespace host
