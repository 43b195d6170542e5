#include "reference_row.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace audio::reference {
namespace {

using Complex = std::complex<float>;
constexpr double kPi = 3.14159265358979323846;

// Without the NaN recovery of operator*, which the compiler would otherwise call out for.
Complex times(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
Complex timesMinusI(Complex a) { return {a.imag(), -a.real()}; }

// An estimate of log2(x) for x > 0 from its bits, within 0.09.
float roughLog2(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return static_cast<float>(static_cast<int>(bits >> 23) - 127) + static_cast<float>(bits & 0x7FFFFF) / (1 << 23);
}

}  // namespace

Fft::Fft(std::size_t length) : length_(length) {
  for (std::size_t rest = length; rest > 1;) {
    const int factor = rest % 4 == 0 ? 4 : rest % 2 == 0 ? 2 : rest % 3 == 0 ? 3 : 0;
    if (factor == 0) throw std::invalid_argument("FFT length " + std::to_string(length) + " has a factor above 4");
    factors_.push_back(factor);
    rest /= factor;
  }
  twiddles_.resize(length);
  for (std::size_t j = 0; j < length; ++j)
    twiddles_[j] = std::polar(1.0, -2 * kPi * static_cast<double>(j) / static_cast<double>(length));
}

void Fft::transform(const Complex* in, Complex* out) const {
  if (length_ == 1) {
    out[0] = in[0];
    return;
  }
  pass(in, 1, out, length_, 0);
}

// Decimation in time: the `factor`-th split turns `length` inputs, `stride`
// apart, into `length` outputs.
void Fft::pass(const Complex* in, std::size_t stride, Complex* out, std::size_t length, std::size_t factor) const {
  const int radix = factors_[factor];
  const std::size_t part = length / radix;
  for (int q = 0; q < radix; ++q) {
    if (part == 1)
      out[q] = in[q * stride];
    else
      pass(in + q * stride, stride * radix, out + q * part, part, factor + 1);
  }
  const float halfSqrt3 = static_cast<float>(std::sqrt(3.0) / 2);
  for (std::size_t k = 0; k < part; ++k) {
    Complex x[4];
    x[0] = out[k];
    for (int q = 1; q < radix; ++q) x[q] = times(out[q * part + k], twiddles_[q * k * stride]);
    switch (radix) {
      case 2:
        out[k] = x[0] + x[1];
        out[k + part] = x[0] - x[1];
        break;
      case 3: {
        const Complex sum = x[1] + x[2];
        const Complex middle = x[0] - 0.5f * sum;
        const Complex turn = timesMinusI(x[1] - x[2]) * halfSqrt3;
        out[k] = x[0] + sum;
        out[k + part] = middle + turn;
        out[k + 2 * part] = middle - turn;
        break;
      }
      case 4: {
        const Complex even = x[0] + x[2], evenDifference = x[0] - x[2];
        const Complex odd = x[1] + x[3], oddDifference = timesMinusI(x[1] - x[3]);
        out[k] = even + odd;
        out[k + part] = evenDifference + oddDifference;
        out[k + 2 * part] = even - odd;
        out[k + 3 * part] = evenDifference - oddDifference;
        break;
      }
    }
  }
}

SpectrumAnalyzer::SpectrumAnalyzer()
    : halfLength_(kWindow / 2),
      window_(kWindow),
      packed_(kWindow / 2),
      spectrum_(kWindow / 2),
      unpackTwiddles_(kBins) {
  for (std::size_t n = 0; n < kWindow; ++n)
    window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(n) / kWindow));
  for (std::size_t k = 0; k < kBins; ++k)
    unpackTwiddles_[k] = std::polar(1.0, -2 * kPi * static_cast<double>(k) / kWindow);
  // A full-scale sine centred on a bin reads |X| = sum of the window / 2.
  const double fullScalePower = std::pow(kWindow / 4.0, 2);
  stepPowers_[0] = 0;
  for (int value = 1; value < 256; ++value) {
    const double decibels = (value - 0.5) * kDecibelRange / 255 - kDecibelRange;
    stepPowers_[value] = static_cast<float>(fullScalePower * std::pow(10.0, decibels / 10));
  }
}

void SpectrumAnalyzer::rowOf(const float* samples, std::uint8_t* row, std::size_t bins) {
  // The real 1152-point transform as a complex one of half the length:
  // even samples in the real parts, odd ones in the imaginary parts.
  for (std::size_t n = 0; n < kWindow / 2; ++n)
    packed_[n] = {window_[2 * n] * samples[2 * n], window_[2 * n + 1] * samples[2 * n + 1]};
  halfLength_.transform(packed_.data(), spectrum_.data());

  // Each step of the scale is a fixed ratio of power, so the estimate from
  // log2 lands within two steps of the exact value, and comparisons finish it.
  const float stepsPerLog2 = static_cast<float>(255 / kDecibelRange * 10 * std::log10(2.0));
  const float stepsAtUnitPower = static_cast<float>(255 - 255 / kDecibelRange * 10 * std::log10(stepPowers_[255]));
  const std::size_t half = kWindow / 2;
  for (std::size_t k = 0; k < bins; ++k) {
    const Complex z = spectrum_[k];
    const Complex mirror = std::conj(spectrum_[(half - k) % half]);
    const Complex even = 0.5f * (z + mirror);
    const Complex odd = timesMinusI(0.5f * (z - mirror));
    const Complex bin = even + times(unpackTwiddles_[k], odd);
    const float power = std::norm(bin);
    int value = power > 0 ? static_cast<int>(stepsAtUnitPower + stepsPerLog2 * roughLog2(power)) : 0;
    value = value < 0 ? 0 : value > 255 ? 255 : value;
    while (value < 255 && power >= stepPowers_[value + 1]) ++value;
    while (value > 0 && power < stepPowers_[value]) --value;
    row[k] = static_cast<std::uint8_t>(value);
  }
}

}  // namespace audio::reference
