// The spectrum row as the host has always computed it: a recursive transform
// on std::complex<float> values, each bin's value found from an estimate of
// its logarithm. Built with the arithmetic of the rest of its program (on the
// 32-bit host, the x87 unit, whose wider registers keep some intermediate
// values unrounded), it gives the exact bins the pointer images have always
// come from. SpectrumAnalyzer makes its rows faster and turns to this one for
// the bins the meter reads of any row where it cannot prove them equal.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio::reference {

// A complex FFT of one fixed length whose factors are 2, 3 and 4.
class Fft {
 public:
  explicit Fft(std::size_t length);  // throws std::invalid_argument for other factors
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
  static constexpr double kDecibelRange = 60.0;

  SpectrumAnalyzer();

  // The first `bins` bins of the row of kWindow mono samples. (Each bin's
  // value comes from the same instructions whatever their number.)
  void rowOf(const float* samples, std::uint8_t* row, std::size_t bins = kBins);
  // The Hann window's coefficients, which the faster rows share.
  const std::vector<float>& window() const { return window_; }

 private:
  Fft halfLength_;
  std::vector<float> window_;
  std::vector<std::complex<float>> packed_, spectrum_;
  std::vector<std::complex<float>> unpackTwiddles_;  // exp(-2 pi i k / kWindow)
  std::array<float, 256> stepPowers_;                // the least power reading each value
};

}  // namespace audio::reference
