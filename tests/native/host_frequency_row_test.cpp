// The spectrum rows the host hands the pointer meter, and the level figures
// of its report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <stdexcept>
#include <utility>
#include <vector>

#include "frequency_row.h"
#include "levels.h"
#include "pointer_meter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
using audio::MonoHistory;
using audio::SpectrumAnalyzer;

MonoHistory historyOf(int channels) { return MonoHistory(audio::monoMixWeights(channels, 0)); }

std::vector<std::uint8_t> rowEndingAt(const MonoHistory& history, std::uint64_t end) {
  std::vector<float> window(SpectrumAnalyzer::kWindow);
  history.windowEndingAt(end, window.data());
  std::vector<std::uint8_t> row(SpectrumAnalyzer::kBins);
  SpectrumAnalyzer().rowOf(window.data(), row.data());
  return row;
}

class FftLength : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FftLength, MatchesTheDefiningSum) {
  const std::size_t n = GetParam();
  std::vector<float> re(n), im(n);
  for (std::size_t i = 0; i < n; ++i) re[i] = std::sin(0.7f * i + 0.3f), im[i] = std::cos(1.3f * i * i);
  const std::vector<float> inRe = re, inIm = im;
  audio::Fft(n).transform(re.data(), im.data());
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < n; ++i)
      sum += std::complex<double>(inRe[i], inIm[i]) * std::polar(1.0, -2 * kPi * static_cast<double>(i * k % n) / n);
    ASSERT_NEAR(re[k], sum.real(), 2e-3) << "bin " << k;
    ASSERT_NEAR(im[k], sum.imag(), 2e-3) << "bin " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, FftLength, ::testing::Values(1, 2, 3, 8, 9, 12, 18, 576));

TEST(Fft, RefusesFactorsItHasNoPassFor) { EXPECT_THROW(audio::Fft(10), std::invalid_argument); }

// A sine of `amplitude` on bin `bin`, in `channels` equal channels.
std::vector<std::uint8_t> rowOfSine(double amplitude, double bin, std::size_t frames = 4000, int channels = 2) {
  MonoHistory history = historyOf(channels);
  std::vector<float> block(channels * frames);
  for (int c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i)
      block[c * frames + i] = static_cast<float>(amplitude * std::sin(2 * kPi * bin * i / SpectrumAnalyzer::kWindow));
  history.append(block.data(), frames, frames);
  return rowEndingAt(history, frames);
}

TEST(SpectrumAnalyzer, ReadsAFullScaleSineAsTheTopOfTheScale) {
  const std::vector<std::uint8_t> row = rowOfSine(1.0, 5);
  EXPECT_EQ(row[5], 255);
  // The Hann window's neighbours sit 6 dB down; far bins are below the range.
  EXPECT_NEAR(row[4], 255 - 6.02 * 255 / 60, 1);
  EXPECT_NEAR(row[6], 255 - 6.02 * 255 / 60, 1);
  for (std::size_t k = 20; k < row.size(); ++k) ASSERT_EQ(row[k], 0) << "bin " << k;
}

TEST(SpectrumAnalyzer, StepsAreDecibelsOfTheRange) {
  for (const double decibels : {-6.0, -20.0, -45.0}) {
    const std::vector<std::uint8_t> row = rowOfSine(std::pow(10, decibels / 20), 100);
    EXPECT_NEAR(row[100], 255 + decibels * 255 / SpectrumAnalyzer::kDecibelRange, 0.6) << decibels << " dB";
  }
  EXPECT_EQ(rowOfSine(std::pow(10, -61.0 / 20), 100)[100], 0);
}

TEST(SpectrumAnalyzer, SilenceReadsZeroEverywhere) {
  for (const std::uint8_t value : rowOfSine(0, 5)) ASSERT_EQ(value, 0);
}

// The row as first written: a recursive transform on std::complex values
// and a search for the value. The analyzer's passes over split arrays make
// every power from the same single-precision operations in the same order,
// so each must come out the same to the bit, edge values included (NaN of
// any sign and payload reads 0 either way).
class PlainRow {
 public:
  using Complex = std::complex<float>;
  static constexpr std::size_t kHalf = SpectrumAnalyzer::kWindow / 2;

  PlainRow() : window_(SpectrumAnalyzer::kWindow), twiddles_(kHalf), unpack_(SpectrumAnalyzer::kBins) {
    for (std::size_t n = 0; n < window_.size(); ++n)
      window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(n) / window_.size()));
    for (std::size_t j = 0; j < kHalf; ++j) twiddles_[j] = std::polar(1.0, -2 * kPi * static_cast<double>(j) / kHalf);
    for (std::size_t k = 0; k < unpack_.size(); ++k)
      unpack_[k] = std::polar(1.0, -2 * kPi * static_cast<double>(k) / SpectrumAnalyzer::kWindow);
    const double fullScalePower = std::pow(SpectrumAnalyzer::kWindow / 4.0, 2), range = SpectrumAnalyzer::kDecibelRange;
    for (int value = 1; value < 256; ++value)
      steps_[value] = static_cast<float>(fullScalePower * std::pow(10.0, ((value - 0.5) * range / 255 - range) / 10));
  }

  float step(int value) const { return steps_[value]; }
  int valueOf(float power) const {
    int value = 0;
    while (value < 255 && power >= steps_[value + 1]) ++value;
    return value;
  }

  std::vector<float> powersOf(const float* samples) const {
    std::vector<Complex> packed(kHalf), spectrum(kHalf);
    for (std::size_t n = 0; n < kHalf; ++n)
      packed[n] = {window_[2 * n] * samples[2 * n], window_[2 * n + 1] * samples[2 * n + 1]};
    pass(packed.data(), 1, spectrum.data(), kHalf, 4);
    std::vector<float> powers(SpectrumAnalyzer::kBins);
    for (std::size_t k = 0; k < powers.size(); ++k) {
      const Complex z = spectrum[k], mirror = std::conj(spectrum[(kHalf - k) % kHalf]);
      const Complex even = 0.5f * (z + mirror), odd = timesMinusI(0.5f * (z - mirror));
      powers[k] = std::norm(even + times(unpack_[k], odd));
    }
    return powers;
  }

 private:
  static Complex times(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
  }
  static Complex timesMinusI(Complex a) { return {a.imag(), -a.real()}; }

  // 576 = 4 * 4 * 4 * 3 * 3, split in that order.
  void pass(const Complex* in, std::size_t stride, Complex* out, std::size_t length, int radix) const {
    const std::size_t part = length / radix;
    const int inner = part % 4 == 0 ? 4 : 3;
    for (int q = 0; q < radix; ++q) {
      if (part == 1) out[q] = in[q * stride];
      else pass(in + q * stride, stride * radix, out + q * part, part, inner);
    }
    const float halfSqrt3 = static_cast<float>(std::sqrt(3.0) / 2);
    for (std::size_t k = 0; k < part; ++k) {
      Complex x[4];
      x[0] = out[k];
      for (int q = 1; q < radix; ++q) x[q] = times(out[q * part + k], twiddles_[q * k * stride]);
      if (radix == 3) {
        const Complex sum = x[1] + x[2], middle = x[0] - 0.5f * sum, turn = timesMinusI(x[1] - x[2]) * halfSqrt3;
        out[k] = x[0] + sum, out[k + part] = middle + turn, out[k + 2 * part] = middle - turn;
      } else {
        const Complex even = x[0] + x[2], evenDifference = x[0] - x[2];
        const Complex odd = x[1] + x[3], oddDifference = timesMinusI(x[1] - x[3]);
        out[k] = even + odd, out[k + part] = evenDifference + oddDifference;
        out[k + 2 * part] = even - odd, out[k + 3 * part] = evenDifference - oddDifference;
      }
    }
  }

  std::vector<float> window_;
  std::vector<Complex> twiddles_, unpack_;
  float steps_[256] = {};
};

TEST(SpectrumAnalyzer, RowsAreThoseOfThePlainComputationToTheBit) {
  const PlainRow plain;
  SpectrumAnalyzer analyzer;
  std::mt19937 random(27);
  std::vector<float> window(SpectrumAnalyzer::kWindow);
  std::vector<float> powers(SpectrumAnalyzer::kBins);
  auto check = [&](const std::string& what) {
    analyzer.powersOf(window.data(), powers.data());
    const std::vector<float> expected = plain.powersOf(window.data());
    for (std::size_t k = 0; k < powers.size(); ++k)
      ASSERT_TRUE(std::memcmp(&powers[k], &expected[k], sizeof(float)) == 0 ||
                  (std::isnan(powers[k]) && std::isnan(expected[k])))
          << what << ", bin " << k << ": " << powers[k] << " against " << expected[k];
    for (std::size_t k = 0; k < powers.size(); ++k)
      ASSERT_EQ(analyzer.valueOf(powers[k]), plain.valueOf(expected[k])) << what << ", bin " << k;
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min(), huge = std::numeric_limits<float>::max();
  for (const float value : {0.0f, -0.0f, 1.0f, -1.0f, tiny, huge, -huge, inf, -inf, nan}) {
    std::fill(window.begin(), window.end(), value);
    check("all " + std::to_string(value));
    std::fill(window.begin(), window.end(), 0.0f);
    window[random() % window.size()] = value;
    check("one " + std::to_string(value));
  }
  // Noise from far below the scale to far above it, sines between bins, and
  // noise with a non-finite sample somewhere.
  for (int round = 0; round < 3000; ++round) {
    const double amplitude = std::pow(10.0, std::uniform_real_distribution<double>(-7, 2)(random));
    std::normal_distribution<float> noise(0, static_cast<float>(amplitude));
    const double bin = std::uniform_real_distribution<double>(0, 576)(random);
    for (std::size_t n = 0; n < window.size(); ++n)
      window[n] = round % 3 == 0 ? noise(random)
                                 : static_cast<float>(amplitude * std::sin(2 * kPi * bin * n / window.size())) +
                                       (round % 3 == 2 ? noise(random) / 100 : 0.0f);
    if (round % 100 == 99) window[random() % window.size()] = round % 200 == 99 ? inf : nan;
    check("round " + std::to_string(round));
  }
}

// The bins the meter reads are the reference computation's, which on the
// 32-bit host runs on the x87 unit, where its values differ from the faster
// rows' in the last bits: windows whose bins 0-6 lie right at a step's
// boundary are where a row the faster computation wrongly trusted would show.
// The other bins are the faster computation's.
TEST(SpectrumAnalyzer, BinsTheMeterReadsAreTheReferenceRows) {
  constexpr int kBinsRead = quillet::PointerMeter::kBinsRead;
  SpectrumAnalyzer analyzer;
  audio::reference::SpectrumAnalyzer reference;
  std::vector<float> window(SpectrumAnalyzer::kWindow), powers(SpectrumAnalyzer::kBins);
  std::vector<std::uint8_t> row(SpectrumAnalyzer::kBins), expected(SpectrumAnalyzer::kBins), fast(row.size());
  auto check = [&](const std::string& what) {
    analyzer.rowOf(window.data(), row.data());
    reference.rowOf(window.data(), expected.data());
    for (int k = 0; k < kBinsRead; ++k) ASSERT_EQ(row[k], expected[k]) << what << ", bin " << k;
    analyzer.powersOf(window.data(), powers.data());
    for (std::size_t k = 0; k < fast.size(); ++k) fast[k] = analyzer.valueOf(powers[k]);
    for (std::size_t k = kBinsRead; k < fast.size(); ++k) ASSERT_EQ(row[k], fast[k]) << what << ", bin " << k;
  };
  std::mt19937 random(7);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (const float value : {0.0f, 1.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                            -inf, nan}) {
    std::fill(window.begin(), window.end(), value);
    check("all " + std::to_string(value));
    std::fill(window.begin(), window.end(), 0.25f);
    window[random() % window.size()] = value;
    check("one " + std::to_string(value));
  }
  // A sine of `amplitude` at `bin`, with `noise` below it.
  auto fill = [&](double amplitude, double bin, double phase, float noise, std::uint32_t seed) {
    std::mt19937 noiseRandom(seed);
    std::normal_distribution<float> gaussian(0, 1);
    for (std::size_t n = 0; n < window.size(); ++n)
      window[n] = static_cast<float>(amplitude * std::sin(2 * kPi * bin * n / window.size() + phase)) +
                  noise * gaussian(noiseRandom);
  };
  // Noise and sines at every level of the scale, and the low sines with
  // others and noise that a bass line with instruments above it gives.
  for (int round = 0; round < 3000; ++round) {
    const double amplitude = std::pow(10.0, std::uniform_real_distribution<double>(-3.5, 0.3)(random));
    const double bin = std::uniform_real_distribution<double>(0, round % 2 ? 8 : 576)(random);
    const double noiseDecibels = std::uniform_real_distribution<double>(-80, 20)(random);
    const float noise = static_cast<float>(amplitude * std::pow(10.0, noiseDecibels / 20));
    fill(amplitude, bin, round, noise, static_cast<std::uint32_t>(round));
    if (round % 3 == 0)
      for (std::size_t n = 0; n < window.size(); ++n)
        window[n] += static_cast<float>(0.3 * amplitude * std::sin(2 * kPi * 37.3 * n / window.size()));
    check("round " + std::to_string(round));
  }
  // For each bin read and a few levels, the amplitude of a sine (over a
  // little noise) at which the reference's value turns, found by halving,
  // and the windows of the amplitudes next to it.
  for (int bin = 0; bin < kBinsRead; ++bin)
    for (const int target : {40, 128, 200, 254}) {
      const double offset = 0.1 + 0.1 * bin, phase = 0.3 * target;
      auto referenceValue = [&](double amplitude) {
        fill(amplitude, bin + offset, phase, static_cast<float>(amplitude * 1e-3), 9);
        reference.rowOf(window.data(), expected.data());
        return expected[bin];
      };
      double below = 1e-4, above = 4;
      for (int halving = 0; halving < 60; ++halving) {
        const double middle = std::sqrt(below * above);
        (referenceValue(middle) < target ? below : above) = middle;
      }
      for (int ulps = -64; ulps <= 64; ++ulps) {
        fill(below * (1 + ulps * 0x1p-26), bin + offset, phase, static_cast<float>(below * 1e-3), 9);
        check("bin " + std::to_string(bin) + " at value " + std::to_string(target) + ", " + std::to_string(ulps));
      }
    }
}

TEST(SpectrumAnalyzer, ValuesAreTheHighestStepEachPowerReaches) {
  const PlainRow plain;
  const SpectrumAnalyzer analyzer;
  std::vector<float> powers = {0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::max()};
  // Every step's least power and the floats right around it.
  for (int value = 1; value < 256; ++value) {
    float around = plain.step(value);
    for (int ulps = 0; ulps < 2; ++ulps) around = std::nextafter(around, 0.0f);
    for (int ulps = 0; ulps < 5; ++ulps, around = std::nextafter(around, 1e30f)) powers.push_back(around);
  }
  std::mt19937 random(27);
  for (int round = 0; round < 100000; ++round) {
    const std::uint32_t bits = random() & 0x7FFFFFFF;
    float power;
    std::memcpy(&power, &bits, sizeof power);
    if (!std::isnan(power)) powers.push_back(power);
  }
  for (const float power : powers) ASSERT_EQ(analyzer.valueOf(power), plain.valueOf(power)) << power;
  EXPECT_EQ(analyzer.valueOf(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(analyzer.valueOf(-std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(SpectrumAnalyzer, MixesTheChannelsToMono) {
  MonoHistory history = historyOf(2);
  constexpr std::size_t kFrames = 2000;
  std::vector<float> block(2 * kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    block[i] = static_cast<float>(std::sin(2 * kPi * 40 * i / SpectrumAnalyzer::kWindow));
    block[kFrames + i] = -block[i];  // cancels in the mix
  }
  history.append(block.data(), kFrames, kFrames);
  EXPECT_EQ(rowEndingAt(history, kFrames)[40], 0);
}

// A stereo pair's mix, made in vector operations, is the float the weighted
// mix of any other channel count makes, on the 32-bit host in the x87 unit's
// wider registers: here that of three channels, the third -0, which changes
// no sum. The pairs are those where a rounding could tell them apart.
TEST(MonoMix, APairMixesToTheFloatsOfTheWeightedMix) {
  const float max = std::numeric_limits<float>::max(), inf = std::numeric_limits<float>::infinity();
  const float tiny = std::numeric_limits<float>::denorm_min(), nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::pair<float, float>> pairs = {
      {0.0f, 0.0f}, {-0.0f, -0.0f}, {-0.0f, 0.0f}, {0.0f, -0.0f}, {0.5f, -0.5f}, {-0.25f, 0.25f},
      {max, max}, {max, -max}, {max, max / 4}, {-3e38f, -1e38f}, {max, -tiny},
      {tiny, tiny}, {-tiny, 3 * tiny}, {std::ldexp(1.0f, -125), tiny}, {std::ldexp(1.5f, -125), -7 * tiny},
      {inf, 1.0f}, {-inf, inf}, {nan, 1.0f}, {1.0f, nan}, {nan, -inf},
  };
  // A float with its last bit set beside one smaller by 2^-20 to 2^-70 of it,
  // either sign: where a sum rounded twice could round otherwise than once.
  for (int shift = 20; shift <= 70; ++shift)
    for (const float sign : {1.0f, -1.0f}) {
      const float odd = std::nextafter(1.0f, 2.0f) * 1.75f;
      pairs.push_back({odd, sign * std::ldexp(1.0f, -shift)});
      pairs.push_back({sign * std::ldexp(1.5f, -shift) * 3, -odd});
    }
  std::mt19937 random(2);
  std::uniform_real_distribution<float> sample(-1, 1);
  std::uniform_int_distribution<int> exponent(-140, 127);
  while (pairs.size() < 3 * MonoHistory::kHistory)
    pairs.push_back({sample(random), sample(random) * std::ldexp(1.0f, exponent(random) / 4)});

  MonoHistory pair = historyOf(2), weighted = historyOf(3);
  constexpr std::size_t kLength = 1000;  // blocks that do not divide the history, so that one wraps
  for (std::size_t first = 0; first < pairs.size(); first += kLength) {
    const std::size_t frames = std::min(kLength, pairs.size() - first);
    std::vector<float> stereo(2 * kLength), three(3 * kLength, -0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
      stereo[i] = three[i] = pairs[first + i].first;
      stereo[kLength + i] = three[kLength + i] = pairs[first + i].second;
    }
    pair.append(stereo.data(), kLength, frames);
    weighted.append(three.data(), kLength, frames);
    std::vector<float> mixed(SpectrumAnalyzer::kWindow), expected(SpectrumAnalyzer::kWindow);
    pair.windowEndingAt(pair.framesAppended(), mixed.data());
    weighted.windowEndingAt(weighted.framesAppended(), expected.data());
    for (std::size_t n = 0; n < mixed.size(); ++n) {
      const std::size_t frame = first + frames - mixed.size() + n;
      ASSERT_EQ(0, std::memcmp(&mixed[n], &expected[n], sizeof(float)))
          << "frame " << frame << ": " << mixed[n] << " against " << expected[n];
    }
  }
}

// Surround is mixed down to the stereo pair a player would hand over: the
// centre at -3 dB into both sides, the low-frequency channel left out.
TEST(MonoMix, DownmixesSurroundToTheStereoPair) {
  const float h = 0.70710678f;
  struct Case {
    int channels;
    std::uint32_t mask;
    std::vector<float> weights;  // into left plus right
  } cases[] = {
      {1, 0, {1}},
      {2, 0, {1, 1}},
      {6, 0, {1, 1, 2 * h, 0, h, h}},                   // 5.1: FL FR FC LFE BL BR
      {6, 0x60F, {1, 1, 2 * h, 0, h, h}},               // 5.1 with side speakers
      {8, 0, {1, 1, 2 * h, 0, h, h, h, h}},             // 7.1
      {4, 0x107, {1, 1, 2 * h, 2 * h}},                 // FL FR FC BC
      {3, 0x3, {1, 1, h}},                              // a channel the mask does not name
  };
  for (const Case& c : cases) {
    const std::vector<float> weights = audio::monoMixWeights(c.channels, c.mask);
    ASSERT_EQ(weights.size(), c.weights.size()) << c.channels;
    for (std::size_t i = 0; i < weights.size(); ++i) EXPECT_FLOAT_EQ(weights[i], c.weights[i]) << c.channels << "/" << i;
  }
  // A full-scale tone on the centre alone reads as it would from the pair at -3 dB each.
  MonoHistory history = historyOf(6);
  constexpr std::size_t kFrames = 4000;
  std::vector<float> block(6 * kFrames, 0.0f);
  for (std::size_t i = 0; i < kFrames; ++i)
    block[2 * kFrames + i] = static_cast<float>(std::sin(2 * kPi * 5 * i / SpectrumAnalyzer::kWindow));
  history.append(block.data(), kFrames, kFrames);
  EXPECT_NEAR(rowEndingAt(history, kFrames)[5], 255 - 3.01 * 255 / SpectrumAnalyzer::kDecibelRange, 1);

  // Every channel counts with its weight, and the pair's sum is halved (on
  // the 32-bit host in the x87 unit's wider registers, as it always was).
  std::mt19937 random(6);
  for (float& sample : block) sample = std::uniform_real_distribution<float>(-1, 1)(random);
  MonoHistory mixed = historyOf(6);
  mixed.append(block.data(), kFrames, kFrames);
  std::vector<float> window(SpectrumAnalyzer::kWindow);
  mixed.windowEndingAt(kFrames, window.data());
  const std::vector<float> weights = audio::monoMixWeights(6, 0);
  for (std::size_t n = 0; n < window.size(); ++n) {
    const std::size_t frame = kFrames - window.size() + n;
    double mono = 0, magnitude = 0;
    for (int c = 0; c < 6; ++c) {
      mono += weights[c] * block[c * kFrames + frame];
      magnitude += std::fabs(weights[c] * block[c * kFrames + frame]);
    }
    ASSERT_NEAR(window[n], mono / 2, magnitude * 1e-6) << "frame " << frame;
  }
}

// Blocks appended one after another, and a row ending inside the last of
// them, see the same samples as one long append: the history wraps correctly.
TEST(SpectrumAnalyzer, RowsEndingInsideABlockSeeTheLatestSamples) {
  constexpr std::size_t kLength = 1152, kBlocks = 9;
  std::vector<float> signal(kLength * kBlocks);
  for (std::size_t i = 0; i < signal.size(); ++i)
    signal[i] = static_cast<float>(std::sin(0.05 * i) * std::sin(0.0007 * i) + 0.3 * std::sin(1.9 * i));
  MonoHistory blockwise = historyOf(1);
  for (std::size_t b = 0; b < kBlocks; ++b) blockwise.append(&signal[b * kLength], kLength, kLength);
  // The second window runs across the end of the history and on from its start.
  const std::uint64_t acrossTheEnd = 3500 + SpectrumAnalyzer::kWindow + MonoHistory::kHistory;
  for (const std::uint64_t end : {static_cast<std::uint64_t>(signal.size() - 700), acrossTheEnd}) {
    MonoHistory direct = historyOf(1);
    direct.append(&signal[end - SpectrumAnalyzer::kWindow], SpectrumAnalyzer::kWindow, SpectrumAnalyzer::kWindow);
    EXPECT_EQ(rowEndingAt(blockwise, end), rowEndingAt(direct, SpectrumAnalyzer::kWindow)) << end;
  }
}

TEST(SpectrumAnalyzer, TreatsTimeBeforeTheFirstSampleAsSilence) {
  MonoHistory early = historyOf(1);
  std::vector<float> tone(300);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.5 * std::sin(0.3 * i));
  early.append(tone.data(), tone.size(), tone.size());

  MonoHistory padded = historyOf(1);
  std::vector<float> withSilence(SpectrumAnalyzer::kWindow - tone.size(), 0.0f);
  withSilence.insert(withSilence.end(), tone.begin(), tone.end());
  padded.append(withSilence.data(), withSilence.size(), withSilence.size());
  EXPECT_EQ(rowEndingAt(early, tone.size()), rowEndingAt(padded, withSilence.size()));
}

TEST(LevelMeter, ReadsRmsInDecibelsOfFullScale) {
  audio::LevelMeter meter;
  std::vector<float> block(2 * 1000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(std::sin(2 * kPi * i / 100));
  meter.add(block.data(), 1000, 0, 1000, 2);
  EXPECT_NEAR(meter.decibels(), -3.01, 0.01);
  meter.clear();
  EXPECT_EQ(meter.decibels(), -std::numeric_limits<double>::infinity());
  std::vector<float> square(1000, 0.5f);
  meter.add(square.data(), 1000, 200, 300, 1);
  EXPECT_NEAR(meter.decibels(), -6.02, 0.01);
}

TEST(LevelSpread, RunsFromThe10thToThe90thPercentileOfAudibleLevels) {
  const double silence = -std::numeric_limits<double>::infinity();
  std::vector<double> levels = {silence, -75, -61};  // never counted
  for (int level = -29; level <= -20; ++level) levels.push_back(level);  // ten audible seconds
  const audio::LevelSpread spread = audio::spreadOf(levels, levels);
  EXPECT_EQ(spread.audible, 10u);
  EXPECT_EQ(spread.quiet, -29);
  EXPECT_EQ(spread.loud, -21);
  EXPECT_EQ(spread.spread(), 8);
  EXPECT_EQ(audio::spreadOf({-12.5}, {-12.5}).spread(), 0);
  EXPECT_EQ(audio::spreadOf({silence}, {silence}).audible, 0u);
}

// A loud part and a part below the silence threshold, leveled up: the output
// figure speaks of the loud part alone, as the input figure does.
TEST(LevelSpread, LeavesOutTheSecondsOfSilentInputFromTheOutputToo) {
  const std::vector<double> input = {-20, -20, -20, -63, -63, -63};
  const std::vector<double> output = {-25, -25, -25, -45, -40, -38};
  EXPECT_EQ(audio::spreadOf(output, input).spread(), 0);
  EXPECT_EQ(audio::spreadOf(output, input).audible, 3u);
}

// Blocks that do not line up with seconds, and a short last second: every
// second is measured once, in the input and the output alike.
TEST(SecondLevels, EndsEachSecondInsideTheBlockThatReachesIt) {
  constexpr std::uint64_t kRate = 10;
  constexpr std::size_t kLength = 4;
  audio::SecondLevels seconds(kRate);
  std::vector<float> block(kLength, 0.5f);
  std::vector<std::uint64_t> ends;
  for (std::uint64_t done = 0; done < 25; done += kLength) {
    const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(kLength, 25 - done));
    seconds.measureInput(block.data(), kLength, frames, 1, done + frames == 25);
    seconds.measureOutput(block.data(), kLength, 1, [&](std::uint64_t end, double in, double out) {
      ends.push_back(end);
      EXPECT_NEAR(in, -6.02, 0.01);
      EXPECT_NEAR(out, -6.02, 0.01);
    });
  }
  EXPECT_EQ(ends, (std::vector<std::uint64_t>{10, 20, 25}));
}

}  // namespace
