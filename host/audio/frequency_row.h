// The spectrum row a player hands a visualization plug-in: 576 magnitudes of
// the latest 1152 samples (mixed to mono), Hann-windowed, as unsigned 8-bit
// values on a decibel scale.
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

class SpectrumAnalyzer {
 public:
  static constexpr std::size_t kWindow = 1152;
  static constexpr std::size_t kBins = 576;
  // The scale's range: a full-scale sine at a bin's centre reads 255, and
  // each step below is kDecibelRange / 255 dB; kDecibelRange under full
  // scale and below reads 0.
  static constexpr double kDecibelRange = 60.0;
  // Frames kept: a window plus a block of the longest kind, so that a row may
  // end anywhere in the block appended last.
  static constexpr std::size_t kHistory = 4096;

  SpectrumAnalyzer();

  // Appends the first `frames` frames of a planar block of `length` frames
  // per channel, mixed to mono.
  void append(const float* block, std::size_t length, std::size_t frames, int channels);
  std::uint64_t framesAppended() const { return framesAppended_; }

  // The row for the kWindow frames that end just before `endFrame`; frames
  // before the first appended one count as silence. `endFrame` lies between
  // framesAppended() - (kHistory - kWindow) and framesAppended().
  void rowEndingAt(std::uint64_t endFrame, std::uint8_t* row);

 private:
  Fft halfLength_;
  std::vector<float> history_;
  std::uint64_t framesAppended_ = 0;
  std::vector<float> window_;
  std::vector<std::complex<float>> packed_, spectrum_;
  std::vector<std::complex<float>> unpackTwiddles_;  // exp(-2 pi i k / kWindow)
  std::array<float, 256> stepPowers_;                // the least power reading each value
};

}  // namespace audio
