// The spectrum rows the host hands the pointer meter, and the level figures
// of its report.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <vector>

#include "levels.h"
#include "frequency_row.h"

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
  std::vector<std::complex<float>> in(n), out(n);
  for (std::size_t i = 0; i < n; ++i) in[i] = {std::sin(0.7f * i + 0.3f), std::cos(1.3f * i * i)};
  audio::Fft(n).transform(in.data(), out.data());
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < n; ++i)
      sum += std::complex<double>(in[i]) * std::polar(1.0, -2 * kPi * static_cast<double>(i * k % n) / n);
    ASSERT_NEAR(out[k].real(), sum.real(), 2e-3) << "bin " << k;
    ASSERT_NEAR(out[k].imag(), sum.imag(), 2e-3) << "bin " << k;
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
  for (const std::uint64_t end : {signal.size() - 700, acrossTheEnd}) {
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
