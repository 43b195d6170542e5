// Any bytes as a WAV file: the reader refuses them with an AudioError or reads
// them, and what it read, written again, reads back with nothing to note as
// the same format, samples and chunks (`fact` with the copy's frame count).
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "wav_file.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// The process id keeps fuzzers running side by side from overwriting each other's files.
std::string scratchPath(const char* role) {
  return (std::filesystem::temp_directory_path() /
          ("wav-reader-fuzzer-" + std::to_string(getpid()) + "-" + role + ".wav"))
      .string();
}

// Compared by bits, so 0.0 and -0.0 differ; two NaNs match whatever their payloads.
bool sameSample(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// The size check comes first because the three-iterator std::equal doesn't check the second
// range's end. A `fact` of 6 bytes is compared on its last 2, one of 3 bytes in full.
bool sameChunk(const audio::WavChunk& a, const audio::WavChunk& b) {
  if (a.id != b.id || a.bytes.size() != b.bytes.size()) return false;
  const std::size_t frameCountBytes = a.id == "fact" && a.bytes.size() >= 4 ? 4 : 0;  // the copy's own
  return std::equal(a.bytes.begin() + frameCountBytes, a.bytes.end(), b.bytes.begin() + frameCountBytes);
}

void requireSameFormat(const audio::WavFormat& a, const audio::WavFormat& b) {
  require(a.encoding == b.encoding && a.channels == b.channels && a.sampleRate == b.sampleRate &&
          a.extensible == b.extensible);
  // An input whose validBits is 0 must come back with the full sample width: at 3 bytes per
  // sample, the copy has to say 24.
  if (a.extensible)
    require(b.channelMask == a.channelMask && b.validBits == (a.validBits ? a.validBits : a.bytesPerSample() * 8));
}

std::vector<float> allSamples(audio::WavReader& reader) {
  const std::size_t frames = static_cast<std::size_t>(reader.frameCount());
  std::vector<float> planar(frames * reader.format().channels);
  require(reader.readPlanar(planar.data(), frames) == frames);
  return planar;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static const std::string inputPath = scratchPath("in"), copyPath = scratchPath("copy");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the reader opens it.
  std::ofstream(inputPath, std::ios::binary).write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  std::optional<audio::WavReader> input;
  try {
    // Only opening the input may throw AudioError; one thrown later, by a read or by the copy,
    // escapes and counts as a failure.
    input.emplace(inputPath);
  } catch (const audio::AudioError&) {
    return 0;
  }
  const std::vector<float> samples = allSamples(*input);
  const std::size_t frames = static_cast<std::size_t>(input->frameCount());
  {
    audio::WavWriter writer(copyPath, input->format(), input->otherChunks(), frames);
    writer.writePlanar(samples.data(), frames, frames);
    writer.close();
  }
  audio::WavReader copy(copyPath);
  // Notes on the input are allowed, but not on the copy.
  require(copy.notes().empty() && copy.frameCount() == frames);
  requireSameFormat(input->format(), copy.format());
  require(copy.otherChunks().size() == input->otherChunks().size());
  for (std::size_t i = 0; i < copy.otherChunks().size(); ++i) require(sameChunk(input->otherChunks()[i], copy.otherChunks()[i]));
  const std::vector<float> again = allSamples(copy);
  // The frame and channel counts matched above, so `again` is as long as `samples`.
  for (std::size_t i = 0; i < samples.size(); ++i) require(sameSample(samples[i], again[i]));
  return 0;
}
