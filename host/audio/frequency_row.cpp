#include "frequency_row.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "pointer_meter.h"

namespace audio {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The butterflies of one split on single values: the outputs of the `radix`
// inner transforms at one position, all but the first turned by their
// twiddles, combine into `radix` outputs. Every operation is one rounding
// in single precision, in this order, whatever the loop around it.
struct Butterfly {
  float halfSqrt3;

  // x * w
  static void turn(float& real, float& imaginary, float wReal, float wImaginary) {
    const float r = real * wReal - imaginary * wImaginary;
    imaginary = real * wImaginary + imaginary * wReal;
    real = r;
  }

  void radix2(float* re, float* im) const {
    const float r = re[0] - re[1], i = im[0] - im[1];
    re[0] = re[0] + re[1], im[0] = im[0] + im[1];
    re[1] = r, im[1] = i;
  }
  void radix3(float* re, float* im) const {
    const float sumRe = re[1] + re[2], sumIm = im[1] + im[2];
    const float middleRe = re[0] - 0.5f * sumRe, middleIm = im[0] - 0.5f * sumIm;
    // -i (x1 - x2) sqrt(3) / 2
    const float turnRe = (im[1] - im[2]) * halfSqrt3, turnIm = -(re[1] - re[2]) * halfSqrt3;
    re[0] = re[0] + sumRe, im[0] = im[0] + sumIm;
    re[1] = middleRe + turnRe, im[1] = middleIm + turnIm;
    re[2] = middleRe - turnRe, im[2] = middleIm - turnIm;
  }
  void radix4(float* re, float* im) const {
    const float evenRe = re[0] + re[2], evenIm = im[0] + im[2];
    const float evenDifferenceRe = re[0] - re[2], evenDifferenceIm = im[0] - im[2];
    const float oddRe = re[1] + re[3], oddIm = im[1] + im[3];
    // -i (x1 - x3)
    const float oddDifferenceRe = im[1] - im[3], oddDifferenceIm = -(re[1] - re[3]);
    re[0] = evenRe + oddRe, im[0] = evenIm + oddIm;
    re[1] = evenDifferenceRe + oddDifferenceRe, im[1] = evenDifferenceIm + oddDifferenceIm;
    re[2] = evenRe - oddRe, im[2] = evenIm - oddIm;
    re[3] = evenDifferenceRe - oddDifferenceRe, im[3] = evenDifferenceIm - oddDifferenceIm;
  }
};

// Before a loop whose iterations read and write values of their own: GCC
// need not check where the arrays lie before it vectorizes the loop, which
// for a radix-4 pass would take more checks than it makes. (Clang checks
// them itself; the shipped host.exe is built by GCC.)
#if defined(__GNUC__) && !defined(__clang__)
#define EACH_ITERATION_ON_VALUES_OF_ITS_OWN _Pragma("GCC ivdep")
#else
#define EACH_ITERATION_ON_VALUES_OF_ITS_OWN
#endif

// Floats in one vector operation of SSE: a pass loops over the residues
// where they fill one at least.
constexpr std::size_t kVectorFloats = 4;

// One split, from `from` (the inner transforms: at each of their `part`
// positions, the values of all `radix * residues` of them side by side) to
// `to` (at each of the `radix * part` positions, `residues` values side by
// side). Each butterfly loads the `kRadix` inner outputs at one position,
// turns all but the first by their twiddles, and stores its results. The
// inner loop runs over the residues, contiguous values, wherever they fill
// a vector, else over the positions, so that the compiler vectorizes it.
template <int kRadix>
void splitPass(const float* __restrict fromRe, const float* __restrict fromIm, float* __restrict toRe,
               float* __restrict toIm, const Fft::Pass& pass, const Butterfly& butterfly) {
  const std::size_t part = pass.part, residues = pass.residues;
  const float *wRe = pass.twiddleReal.data(), *wIm = pass.twiddleImaginary.data();
  // The butterfly whose inputs begin at from + in, `inStride` apart, and whose outputs begin at to + out.
  auto at = [=](std::size_t in, std::size_t inStride, std::size_t out, std::size_t k) {
    // Written out, not looped over q, so that the loop around it is the innermost one.
    const std::size_t outStride = part * residues;
    float re[4], im[4];
    re[0] = fromRe[in], im[0] = fromIm[in];
    re[1] = fromRe[in + inStride], im[1] = fromIm[in + inStride];
    Butterfly::turn(re[1], im[1], wRe[k], wIm[k]);
    if constexpr (kRadix > 2) {
      re[2] = fromRe[in + 2 * inStride], im[2] = fromIm[in + 2 * inStride];
      Butterfly::turn(re[2], im[2], wRe[part + k], wIm[part + k]);
    }
    if constexpr (kRadix > 3) {
      re[3] = fromRe[in + 3 * inStride], im[3] = fromIm[in + 3 * inStride];
      Butterfly::turn(re[3], im[3], wRe[2 * part + k], wIm[2 * part + k]);
    }
    if constexpr (kRadix == 2) butterfly.radix2(re, im);
    if constexpr (kRadix == 3) butterfly.radix3(re, im);
    if constexpr (kRadix == 4) butterfly.radix4(re, im);
    toRe[out] = re[0], toIm[out] = im[0];
    toRe[out + outStride] = re[1], toIm[out + outStride] = im[1];
    if constexpr (kRadix > 2) toRe[out + 2 * outStride] = re[2], toIm[out + 2 * outStride] = im[2];
    if constexpr (kRadix > 3) toRe[out + 3 * outStride] = re[3], toIm[out + 3 * outStride] = im[3];
  };
  if (residues >= kVectorFloats) {
    for (std::size_t k = 0; k < part; ++k) {
      EACH_ITERATION_ON_VALUES_OF_ITS_OWN
      for (std::size_t r = 0; r < residues; ++r) at(k * kRadix * residues + r, residues, k * residues + r, k);
    }
  } else {
    for (std::size_t r = 0; r < residues; ++r) {
      EACH_ITERATION_ON_VALUES_OF_ITS_OWN
      for (std::size_t k = 0; k < part; ++k) at(k * kRadix * residues + r, residues, k * residues + r, k);
    }
  }
}

}  // namespace

bool mixPairToMono(const float* __restrict left, const float* __restrict right, std::size_t frames,
                   float* __restrict mono) {
  constexpr std::uint32_t kExponentBits = 0x7F800000;  // all set: infinite or NaN
  std::uint32_t notFinite = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    // Adding to +0 first gives a sum of two -0s the sign the host's sum has.
    mono[i] = ((0.0f + left[i]) + right[i]) * 0.5f;
    std::uint32_t bits;
    std::memcpy(&bits, &mono[i], sizeof bits);
    notFinite |= (bits & kExponentBits) == kExponentBits;
  }
  return notFinite == 0;
}

Fft::Fft(std::size_t length) : length_(length), workReal_(length), workImaginary_(length) {
  std::vector<int> factors;
  for (std::size_t rest = length; rest > 1;) {
    const int factor = rest % 4 == 0 ? 4 : rest % 2 == 0 ? 2 : rest % 3 == 0 ? 3 : 0;
    if (factor == 0) throw std::invalid_argument("FFT length " + std::to_string(length) + " has a factor above 4");
    factors.push_back(factor);
    rest /= factor;
  }
  // The outermost split makes the whole length from inputs 1 apart; each
  // split inside it works on inputs `radix` times further apart.
  std::size_t transformLength = length;
  for (const int radix : factors) {
    Pass pass{radix, transformLength / radix, length / transformLength, {}, {}};
    for (int q = 1; q < radix; ++q)
      for (std::size_t k = 0; k < pass.part; ++k) {
        const double turns = static_cast<double>(q * k * pass.residues);
        const std::complex<float> twiddle(std::polar(1.0, -2 * kPi * turns / static_cast<double>(length)));
        pass.twiddleReal.push_back(twiddle.real());
        pass.twiddleImaginary.push_back(twiddle.imag());
      }
    passes_.insert(passes_.begin(), std::move(pass));
    transformLength /= radix;
  }
}

void Fft::transform(float* real, float* imaginary) {
  // Each pass goes from one pair of arrays to the other; the last lands in the caller's.
  float *fromRe = real, *fromIm = imaginary, *toRe = workReal_.data(), *toIm = workImaginary_.data();
  if (passes_.size() % 2 == 1) {
    std::copy(real, real + length_, toRe);
    std::copy(imaginary, imaginary + length_, toIm);
    std::swap(fromRe, toRe), std::swap(fromIm, toIm);
  }
  const Butterfly butterfly{static_cast<float>(std::sqrt(3.0) / 2)};
  for (const Pass& pass : passes_) {
    switch (pass.radix) {
      case 2: splitPass<2>(fromRe, fromIm, toRe, toIm, pass, butterfly); break;
      case 3: splitPass<3>(fromRe, fromIm, toRe, toIm, pass, butterfly); break;
      case 4: splitPass<4>(fromRe, fromIm, toRe, toIm, pass, butterfly); break;
    }
    std::swap(fromRe, toRe), std::swap(fromIm, toIm);
  }
}

static_assert(SpectrumAnalyzer::kWindow == reference::SpectrumAnalyzer::kWindow &&
                  SpectrumAnalyzer::kBins == reference::SpectrumAnalyzer::kBins &&
                  SpectrumAnalyzer::kDecibelRange == reference::SpectrumAnalyzer::kDecibelRange,
              "both computations make the same row");

SpectrumAnalyzer::SpectrumAnalyzer()
    : halfLength_(kWindow / 2),
      window_(reference_.window()),
      real_(kWindow / 2),
      imaginary_(kWindow / 2),
      powers_(kBins),
      unpackReal_(kBins),
      unpackImaginary_(kBins) {
  for (std::size_t k = 0; k < kBins; ++k) {
    const std::complex<float> twiddle(std::polar(1.0, -2 * kPi * static_cast<double>(k) / kWindow));
    unpackReal_[k] = twiddle.real();
    unpackImaginary_[k] = twiddle.imag();
  }
  // A full-scale sine centred on a bin reads |X| = sum of the window / 2.
  const double fullScalePower = std::pow(kWindow / 4.0, 2);
  stepBits_[0] = 0;
  for (int value = 1; value < 256; ++value) {
    const double decibels = (value - 0.5) * kDecibelRange / 255 - kDecibelRange;
    const float power = static_cast<float>(fullScalePower * std::pow(10.0, decibels / 10));
    std::memcpy(&stepBits_[value], &power, sizeof power);
  }
  stepBits_[256] = UINT32_MAX;
  // Each bucket's least float: the bucket's number followed by zero bits.
  int value = 0;
  for (std::uint32_t bucket = 0; bucket < firstValues_.size(); ++bucket) {
    while (value < 255 && bucket << kBucketShift >= stepBits_[value + 1]) ++value;
    firstValues_[bucket] = static_cast<std::uint8_t>(value);
  }
}

std::uint8_t SpectrumAnalyzer::valueOf(float power) const {
  std::uint32_t bits;
  std::memcpy(&bits, &power, sizeof bits);
  if (bits > kInfinityBits) return 0;  // NaN, or a sign bit, which a sum of squares never has
  const int value = firstValues_[bits >> kBucketShift];
  return static_cast<std::uint8_t>(value + (bits >= stepBits_[value + 1]));
}

double SpectrumAnalyzer::leastPowerOf(int value) const {
  if (value > 255) return std::numeric_limits<double>::infinity();
  float power;
  std::memcpy(&power, &stepBits_[value], sizeof power);
  return power;
}

void SpectrumAnalyzer::rowOf(const float* samples, std::uint8_t* row) {
  const float magnitudeSum = powersOf(samples, powers_.data());
  for (std::size_t k = 0; k < kBins; ++k) row[k] = valueOf(powers_[k]);
  if (!binsReadAreCertain(row, magnitudeSum)) {
    reference_.rowOf(samples, row, quillet::PointerMeter::kBinsRead);
    ++referenceRows_;
  }
}

// Whether each bin the meter reads has the reference computation's value for
// certain. Both compute the same transform of the same windowed samples x[n]
// in float, one rounding per operation here, and on the x87 unit the
// reference rounds to float where it stores a value, to 53 or 64 bits where
// it keeps one in a register: at most (1 + 2^-29) u per operation either way,
// u = 2^-24. Let S = sum of |x[n]|; every value of the transform is a sum of
// x[n] times factors of modulus 1, so |value| <= S. Per split, a butterfly
// adds at most 9 u S to its outputs' errors over the inputs' (radix 4: two
// roundings of sums and a twiddle's turn of 3.83 u, the twiddle's own
// rounding included; radix 3: 5.1 u of sums, halves and sqrt(3) / 2, and the
// turn), and passes its inputs' errors on with factors of modulus 1: after
// the five splits of 576 (4, 4, 4, 3, 3) each Z[k] is within 35.5 u S of the
// exact one. Unpacking a bin from Z[k] and Z[576 - k] doubles that and adds
// 6.8 u S: each computation's |X[k]| is within 78 u S of the exact one, so
// the two are within 156 u S of each other, and the sum S itself, taken in
// float, is within 1152 u of the true one. 2^-15 S = 512 u S is that with a
// margin of three, which also covers the faster power's own rounding (u S
// at most in its |X[k]|). The reference's power, a sum of two squares, is
// within 2.01 u of the square of its |X[k]|, here 2^-20. Subnormal roundings, at most 2^-150 each
// in under 2^16 operations, add far less than 2^-100 to |X[k]|; a row whose
// S is not finite or above 2^60 (where a register might keep what float
// overflows) takes them from the reference.
bool SpectrumAnalyzer::binsReadAreCertain(const std::uint8_t* row, float magnitudeSum) const {
  constexpr double kLargestSum = 0x1p60, kErrorPerSum = 0x1p-15, kPowerError = 0x1p-20, kSubnormalError = 0x1p-100;
  if (!(magnitudeSum <= kLargestSum)) return false;
  const double error = kErrorPerSum * magnitudeSum + kSubnormalError;
  for (int k = 0; k < quillet::PointerMeter::kBinsRead; ++k) {
    const double magnitude = std::sqrt(static_cast<double>(powers_[k]));
    const double low = std::max(magnitude - error, 0.0), high = magnitude + error;
    if (low * low * (1 - kPowerError) < leastPowerOf(row[k]) ||
        high * high * (1 + kPowerError) >= leastPowerOf(row[k] + 1))
      return false;
  }
  return true;
}

float SpectrumAnalyzer::powersOf(const float* samples, float* powers) {
  // The real 1152-point transform as a complex one of half the length:
  // even samples in the real parts, odd ones in the imaginary parts.
  constexpr std::size_t half = kWindow / 2;
  float *re = real_.data(), *im = imaginary_.data();
  for (std::size_t n = 0; n < half; ++n) {
    re[n] = window_[2 * n] * samples[2 * n];
    im[n] = window_[2 * n + 1] * samples[2 * n + 1];
  }
  // The windowed samples' magnitudes summed in as many partial sums as
  // two vectors hold, which the compiler keeps in them.
  constexpr std::size_t kPartials = 2 * kVectorFloats;
  static_assert(half % kPartials == 0, "the partial sums take all samples");
  float partials[kPartials] = {};
  for (std::size_t n = 0; n < half; n += kPartials)
    for (std::size_t j = 0; j < kPartials; ++j) partials[j] += std::fabs(re[n + j]) + std::fabs(im[n + j]);
  float magnitudeSum = 0;
  for (const float partial : partials) magnitudeSum += partial;
  halfLength_.transform(re, im);

  // Bin k from Z[k] and the conjugate of its mirror Z[half - k] (Z[0] its own):
  // even = (Z[k] + conj Z[m]) / 2, odd = -i (Z[k] - conj Z[m]) / 2, bin = even + w^k odd.
  auto power = [&](std::size_t k, std::size_t m) {
    const float evenRe = 0.5f * (re[k] + re[m]), evenIm = 0.5f * (im[k] - im[m]);
    const float halfDifferenceRe = 0.5f * (re[k] - re[m]), halfDifferenceIm = 0.5f * (im[k] + im[m]);
    const float oddRe = halfDifferenceIm, oddIm = -halfDifferenceRe;
    const float binRe = evenRe + (unpackReal_[k] * oddRe - unpackImaginary_[k] * oddIm);
    const float binIm = evenIm + (unpackReal_[k] * oddIm + unpackImaginary_[k] * oddRe);
    return binRe * binRe + binIm * binIm;
  };
  powers[0] = power(0, 0);
  for (std::size_t k = 1; k < kBins; ++k) powers[k] = power(k, half - k);
  return magnitudeSum;
}

}  // namespace audio
