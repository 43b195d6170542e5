// The spectrum row a player hands a visualization plug-in: 576 magnitudes of
// the latest 1152 samples (mixed to mono), Hann-windowed, as unsigned 8-bit
// values on a decibel scale. The samples are kept as they come, block by
// block, and a row is made from a copy of its window, so that the rows can be
// made on another thread than the one the blocks come on.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

// A complex FFT of one fixed length whose factors are 2, 3 and 4.
class Fft {
 public:
  explicit Fft(std::size_t length);  // throws std::invalid_argument for other factors
  std::size_t length() const { return length_; }
  // out[k] = sum over n of in[n] * exp(-2 pi i n k / length); `out` must not overlap `in`.
  void transform(const std::complex<float>* in, std::complex<float>* out) const;

 private:
  void pass(const std::complex<float>* in, std::size_t stride, std::complex<float>* out, std::size_t length,
            std::size_t factor) const;

  std::size_t length_;
  std::vector<int> factors_;
  std::vector<std::complex<float>> twiddles_;  // exp(-2 pi i j / length)
};

// How much each channel counts in the mono mix a row is made of. A player
// hands a visualization the stereo pair it plays, and mono is their mean.
// More channels are first mixed down to that pair as the standard surround
// downmix does, so that the meter moves with the centre's voice as it would
// in the player: front left and right in full, the centre at -3 dB into both,
// every other channel at -3 dB into its side, the low-frequency channel left
// out. `channelMask` names the speakers as WAVE_FORMAT_EXTENSIBLE does; 0
// takes the usual layout of the count (5.1: FL FR FC LFE BL BR).
std::vector<float> monoMixWeights(int channels, std::uint32_t channelMask);

// The latest frames, mixed to mono.
class MonoHistory {
 public:
  static constexpr std::size_t kWindow = 1152;
  // Frames kept: a window plus a block of the longest kind, so that a row may
  // end anywhere in the block appended last.
  static constexpr std::size_t kHistory = 4096;

  // `weights`: one per channel, as monoMixWeights gives them.
  explicit MonoHistory(std::vector<float> weights);

  // Appends the first `frames` frames of a planar block of `length` frames
  // per channel.
  void append(const float* block, std::size_t length, std::size_t frames);
  std::uint64_t framesAppended() const { return framesAppended_; }

  // Copies the kWindow frames that end just before `endFrame` to `window`;
  // frames before the first appended one are silence. `endFrame` lies between
  // framesAppended() - (kHistory - kWindow) and framesAppended().
  void windowEndingAt(std::uint64_t endFrame, float* window) const;

 private:
  std::vector<float> weights_;
  float share_;
  std::vector<float> history_;
  std::uint64_t framesAppended_ = 0;
};

class SpectrumAnalyzer {
 public:
  static constexpr std::size_t kWindow = MonoHistory::kWindow;
  static constexpr std::size_t kBins = 576;
  // The scale's range: a full-scale sine at a bin's centre reads 255, and
  // each step below is kDecibelRange / 255 dB; kDecibelRange under full
  // scale and below reads 0.
  static constexpr double kDecibelRange = 60.0;

  SpectrumAnalyzer();

  // The row of kWindow mono samples.
  void rowOf(const float* window, std::uint8_t* row);

 private:
  Fft halfLength_;
  std::vector<float> window_;
  std::vector<std::complex<float>> packed_, spectrum_;
  std::vector<std::complex<float>> unpackTwiddles_;  // exp(-2 pi i k / kWindow)
  std::array<float, 256> stepPowers_;                // the least power reading each value
};

}  // namespace audio
