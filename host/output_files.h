// The files a command writes: each under a temporary name that becomes its
// own only when complete, and none that would take the place of the input,
// of another output or of a folder.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pending_file.h"
#include "wav_file.h"

namespace host {

// Checked before anything is created: no output may overwrite the input, nor
// take the place of a folder only once all the work is done.
void refuseToOverwrite(const std::string& input, const std::string& output);
// Refuses an output name whose extension is not .wav, the only format the host writes.
void refuseNameOfAnotherFormat(const std::string& output);

// The same for several outputs, none of which may be another.
void refuseClashingOutputs(const std::string& input, const std::vector<std::string>& outputs);

// The writer of `file`'s temporary name, for `frames` frames of `format`
// (RF64 where a plain WAV file could not hold them).
std::unique_ptr<audio::WavWriter> createWriter(const PendingFile& file, const audio::WavFormat& format,
                                               std::uint64_t frames, const std::vector<audio::WavChunk>& chunks = {});
// The same for audio of `reader`'s format, length and other chunks.
std::unique_ptr<audio::WavWriter> createWriter(const PendingFile& file, const audio::WavReader& reader);

// A file of the report, written under a temporary name that is opened at
// once, so that an unwritable path is refused before any audio is read.
class ReportFile {
 public:
  explicit ReportFile(const std::string& path);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  std::FILE* get() const { return file_; }
  void commit();

 private:
  PendingFile pending_;
  std::FILE* file_;
};

}  // namespace host
