// The host's own test material, so that the first run needs nothing from the
// user: stereo that makes a leveler raise, lower and hold. Each minute holds
// quiet speech-like syllables, a loud section, silence, tone bursts and
// softer syllables again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audio {

inline constexpr double kTestPatternSeconds = 60;
inline constexpr int kTestSignalChannels = 2;

class TestSignal {
 public:
  explicit TestSignal(std::uint32_t sampleRate) : sampleRate_(sampleRate) {}

  // Writes the next `frames` frames into a planar stereo block of `length`
  // frames per channel.
  void next(float* block, std::size_t length, std::size_t frames);

 private:
  std::uint32_t sampleRate_;
  std::uint64_t frame_ = 0;
  std::uint32_t noise_ = 12345;
};

}  // namespace audio
