#include "frequency_row.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace audio {
namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr float kMinus3Decibels = 0.70710678f;

// The speakers of WAVE_FORMAT_EXTENSIBLE's channel mask, in channel order.
enum Speaker : std::uint32_t {
  kFrontLeft = 0x1, kFrontRight = 0x2, kFrontCentre = 0x4, kLowFrequency = 0x8,
  kTopCentre = 0x800, kTopFrontCentre = 0x2000, kTopBackCentre = 0x10000, kBackCentre = 0x100,
};

// The layouts files without a mask mean, by channel count.
std::uint32_t usualLayout(int channels) {
  constexpr std::uint32_t kLayouts[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
  return channels < static_cast<int>(std::size(kLayouts)) ? kLayouts[channels] : 0;
}

// What one speaker brings to left plus right in the downmix.
float inLeftPlusRight(std::uint32_t speaker) {
  switch (speaker) {
    case kFrontLeft:
    case kFrontRight:
      return 1;
    case kLowFrequency:
      return 0;
    case kFrontCentre:
    case kBackCentre:
    case kTopCentre:
    case kTopFrontCentre:
    case kTopBackCentre:
      return 2 * kMinus3Decibels;
    default:  // a speaker on one side, or one the mask does not name
      return kMinus3Decibels;
  }
}

}  // namespace

std::vector<float> monoMixWeights(int channels, std::uint32_t channelMask) {
  // One or two channels are the pair itself: each counts alike.
  if (channels <= 2) return std::vector<float>(channels, 1.0f);
  std::uint32_t speakers = channelMask ? channelMask : usualLayout(channels);
  std::vector<float> weights;
  for (int c = 0; c < channels; ++c) {
    const std::uint32_t speaker = speakers & (~speakers + 1);  // the lowest speaker left
    speakers &= ~speaker;
    weights.push_back(inLeftPlusRight(speaker));
  }
  return weights;
}

MonoHistory::MonoHistory(std::vector<float> weights)
    : weights_(std::move(weights)),
      share_(weights_.size() <= 2 ? 1.0f / static_cast<float>(weights_.size()) : 0.5f),
      history_(kHistory) {}

void MonoHistory::append(const float* block, std::size_t length, std::size_t frames) {
  // Into the history in at most two runs, up to its end and from its start,
  // channel by channel: each loop runs over contiguous frames.
  for (std::size_t done = 0; done < frames;) {
    const std::size_t at = static_cast<std::size_t>((framesAppended_ + done) % kHistory);
    const std::size_t run = std::min(frames - done, kHistory - at);
    float* mono = &history_[at];
    std::fill(mono, mono + run, 0.0f);
    for (std::size_t c = 0; c < weights_.size(); ++c) {
      const float weight = weights_[c], *samples = block + c * length + done;
      for (std::size_t i = 0; i < run; ++i) mono[i] += weight * samples[i];
    }
    for (std::size_t i = 0; i < run; ++i) mono[i] *= share_;
    done += run;
  }
  framesAppended_ += frames;
}

void MonoHistory::windowEndingAt(std::uint64_t endFrame, float* window) const {
  const std::size_t silence = endFrame < kWindow ? kWindow - static_cast<std::size_t>(endFrame) : 0;
  std::fill(window, window + silence, 0.0f);
  // The rest in at most two runs: up to the history's end, and from its start.
  std::size_t from = static_cast<std::size_t>((endFrame - (kWindow - silence)) % kHistory);
  for (std::size_t n = silence; n < kWindow;) {
    const std::size_t run = std::min(kWindow - n, kHistory - from);
    std::copy(history_.begin() + from, history_.begin() + from + run, window + n);
    n += run, from = 0;
  }
}

namespace {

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

SpectrumAnalyzer::SpectrumAnalyzer()
    : halfLength_(kWindow / 2),
      window_(kWindow),
      real_(kWindow / 2),
      imaginary_(kWindow / 2),
      powers_(kBins),
      unpackReal_(kBins),
      unpackImaginary_(kBins) {
  for (std::size_t n = 0; n < kWindow; ++n)
    window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(n) / kWindow));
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

void SpectrumAnalyzer::rowOf(const float* samples, std::uint8_t* row) {
  powersOf(samples, powers_.data());
  for (std::size_t k = 0; k < kBins; ++k) row[k] = valueOf(powers_[k]);
}

void SpectrumAnalyzer::powersOf(const float* samples, float* powers) {
  // The real 1152-point transform as a complex one of half the length:
  // even samples in the real parts, odd ones in the imaginary parts.
  constexpr std::size_t half = kWindow / 2;
  float *re = real_.data(), *im = imaginary_.data();
  for (std::size_t n = 0; n < half; ++n) {
    re[n] = window_[2 * n] * samples[2 * n];
    im[n] = window_[2 * n + 1] * samples[2 * n + 1];
  }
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
}

}  // namespace audio
