/*
 * Feeds blocks of constant or random samples to a gain engine and compares its gains, statistics
 * and scaled samples with worked figures, with a second engine, or with a recount of its stored
 * magnitudes. The figures follow one rule: gain is target times count over sum, where the count
 * starts at 1, the sum starts at the cutoff, and magnitudes from the cutoff up are added. A test
 * restarts the engine, then passes blocks, which are scaled in place and move the window on, so
 * the number and order of calls are part of the expected values.
 */
#include "leveler_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace leveler {
namespace {

constexpr int kStereo = 2;

// Frames is the window's length in blocks. Target and cutoff keep their defaults, 0.03 and 0.01 in
// the formulas below.
LevelerSettings settingsWith(std::uint32_t frames, bool sliding) {
  LevelerSettings s;
  s.Frames = frames;
  s.Sliding = sliding ? 1 : 0;
  return s;
}

// The enumerator's value is the samples per channel, 576 for Short and 1152 for Long, so it serves
// directly as a size. Channels lie one after another.
std::vector<float> block(BlockLength length, int channels, float value) {
  return std::vector<float>(static_cast<std::size_t>(length) * channels, value);
}

// Engines are big (the magnitude stores); each test makes a fresh one.
class EngineTest : public ::testing::Test {
 protected:
  std::unique_ptr<LevelerEngine> engine = std::make_unique<LevelerEngine>();

  // Scales the caller's samples in place. An empty result is recorded as a failure and replaced by
  // default statistics, so the test goes on without reading an empty optional.
  LevelerStats process(std::vector<float>& samples, int channels, BlockLength length = BlockLength::Short) {
    const auto stats = engine->processBlock(length, samples.data(), channels);
    EXPECT_TRUE(stats.has_value());
    return stats.value_or(LevelerStats{});
  }
  // Each call is a real block that enters the window, so calling it twice with the same value may
  // give two different gains.
  double gainOf(float value, int channels = 1, BlockLength length = BlockLength::Short) {
    auto samples = block(length, channels, value);
    return process(samples, channels, length).effectivePercent / 100;
  }
};

// The cases' gain is a factor, not a percentage; counted tells whether the block's samples reach
// the cutoff and join the statistics.
struct FirstBlockCase {
  const char* name;
  float value;  // every sample is +value or -value, alternating
  double gain;
  double usedPercent;
  bool counted;
};

void PrintTo(const FirstBlockCase& c, std::ostream* os) { *os << c.name; }

class FirstBlockTest : public EngineTest, public ::testing::WithParamInterface<FirstBlockCase> {};

TEST_P(FirstBlockTest, GainAndStatisticsWithDefaults) {
  const FirstBlockCase& c = GetParam();
  engine->restart(LevelerSettings{});
  auto samples = block(BlockLength::Short, kStereo, c.value);
  // Signs alternate so that a sum of signed samples would cancel to nothing; the expected gain
  // comes out only if magnitudes are added.
  for (std::size_t i = 1; i < samples.size(); i += 2) samples[i] = -c.value;

  const LevelerStats stats = process(samples, kStereo);

  EXPECT_NEAR(stats.effectivePercent / 100, c.gain, c.gain * 1e-4);
  EXPECT_EQ(stats.windowFilled, 1u);
  EXPECT_NEAR(stats.usedPercent, c.usedPercent, 1e-3);
  const float expected = static_cast<float>(c.value * (stats.effectivePercent / 100));
  EXPECT_NEAR(samples[0], expected, std::fabs(expected) * 1e-6);
  EXPECT_NEAR(samples[1], -expected, std::fabs(expected) * 1e-6);
  const BlockStats& s = engine->statsFor(BlockLength::Short);
  // The seed counts as one, plus 2 * 576 samples when they are loud enough.
  EXPECT_EQ(s.count, c.counted ? 1153 : 1);
}

// Quiet blocks leave only the seed, so the gain is 0.03 / 0.01 = 3. The seed is also in the used
// share, which is why a fully counted block gives 1153 of 1152, slightly over 100 percent.
INSTANTIATE_TEST_SUITE_P(
    Engine, FirstBlockTest,
    ::testing::Values(FirstBlockCase{"Silence", 0.0f, 3.0, 100.0 / 1152, false},
                      FirstBlockCase{"HalfScale", 0.5f, 0.03 * 1153 / (0.01 + 1152 * 0.5), 100.0 * 1153 / 1152, true},
                      FirstBlockCase{"BelowCutoff", 0.009f, 3.0, 100.0 / 1152, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, HalfScaleBlockMatchesWorkedFigures) {
  engine->restart(LevelerSettings{});
  auto samples = block(BlockLength::Short, kStereo, 0.5f);
  const LevelerStats stats = process(samples, kStereo);
  EXPECT_NEAR(stats.effectivePercent, 6.0051, 1e-4);
  EXPECT_NEAR(samples[5], 0.030026f, 1e-6);
  // The seed of 0.01 plus 1152 * 0.5. The gain above is then 0.03 * 1153 / 576.01 = 0.060051.
  EXPECT_NEAR(static_cast<double>(engine->statsFor(BlockLength::Short).sum), 576.01, 1e-9);
}

struct WindowCase {
  const char* name;
  bool sliding;
  double gains[3];
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class TwoFrameWindowTest : public EngineTest, public ::testing::WithParamInterface<WindowCase> {};

// One channel, blocks of 0.2, 0.4, 1.0 with a two-block window.
TEST_P(TwoFrameWindowTest, GainSequence) {
  const WindowCase& c = GetParam();
  engine->restart(settingsWith(2, c.sliding));
  const float values[] = {0.2f, 0.4f, 1.0f};
  for (int b = 0; b < 3; ++b) EXPECT_NEAR(gainOf(values[b]), c.gains[b], 5e-6) << "block " << b;
}

INSTANTIATE_TEST_SUITE_P(Engine, TwoFrameWindowTest,
                         ::testing::Values(WindowCase{"Fixed", false, {0.15025, 0.10008, 0.10008}},
                                           WindowCase{"Sliding", true, {0.15025, 0.10008, 0.042894}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, BlockLengthsKeepSeparateStatistics) {
  engine->restart(settingsWith(2, true));
  gainOf(0.2f, kStereo, BlockLength::Short);
  gainOf(0.4f, kStereo, BlockLength::Short);
  // A copy, not a reference, so that the long blocks cannot change what it is compared with.
  const BlockStats shortBefore = engine->statsFor(BlockLength::Short);
  // Long blocks fill their own window and slide it...
  for (float v : {0.9f, 0.8f, 0.7f}) gainOf(v, kStereo, BlockLength::Long);
  EXPECT_EQ(engine->statsFor(BlockLength::Short).sum, shortBefore.sum);
  EXPECT_EQ(engine->statsFor(BlockLength::Short).framesSeen, shortBefore.framesSeen);
  // Goes on counting past the window's two blocks.
  EXPECT_EQ(engine->statsFor(BlockLength::Long).framesSeen, 3u);
  // ...without touching the magnitudes the short window evicts next: the
  // third short block removes exactly the first one's 0.2s.
  const double gain = gainOf(1.0f, kStereo, BlockLength::Short);
  // The magnitudes are stored as float, so the formula widens 0.4f rather than using 0.4: their
  // difference alone would exceed the tolerance of 1e-9.
  const double expected = 0.03 * (1 + 2 * 1152) / (0.01 + 1152 * (double{0.4f} + double{1.0f}));
  EXPECT_NEAR(gain, expected, expected * 1e-9);
}

TEST_F(EngineTest, ZeroScaleSilencesTheOutput) {
  LevelerSettings s;
  s.Scale = 0;
  engine->restart(s);
  auto samples = block(BlockLength::Long, kStereo, 0.7f);
  process(samples, kStereo, BlockLength::Long);
  for (float x : samples) ASSERT_EQ(x, 0.0f);
}

TEST_F(EngineTest, SetTargetScalesTheNextGainWithoutRestart) {
  // A twin with the same history gives the gain that would have come without the new target. The
  // ratio of the gains must be 45 / 30, and the equal counts show that the statistics were kept.
  auto unchanged = std::make_unique<LevelerEngine>();
  for (LevelerEngine* e : {engine.get(), unchanged.get()}) {
    e->restart(LevelerSettings{});
    auto samples = block(BlockLength::Short, 1, 0.3f);
    e->processBlock(BlockLength::Short, samples.data(), 1);
  }
  engine->setTarget(45);
  const double gain = gainOf(0.2f);
  auto samples = block(BlockLength::Short, 1, 0.2f);
  const double unchangedGain = unchanged->processBlock(BlockLength::Short, samples.data(), 1)->effectivePercent / 100;
  EXPECT_NEAR(gain, unchangedGain * 45 / 30, unchangedGain * 1e-12);
  EXPECT_EQ(engine->statsFor(BlockLength::Short).count, unchanged->statsFor(BlockLength::Short).count);
}

TEST_F(EngineTest, RestartRefillsTheWindowFromItsFirstSlot) {
  engine->restart(settingsWith(5, true));
  // Seven blocks wrap a window of five, so the first run ends in mid-window; the restart must not
  // carry that position over.
  for (int i = 0; i < 7; ++i) gainOf(0.5f);
  engine->restart(settingsWith(3, true));
  std::vector<std::uint32_t> filled;
  for (int i = 0; i < 5; ++i) {
    auto samples = block(BlockLength::Short, 1, 0.5f);
    filled.push_back(process(samples, 1).windowFilled);
  }
  EXPECT_EQ(filled, (std::vector<std::uint32_t>{1, 2, 3, 3, 3}));
  // The seed and exactly the last three blocks are counted.
  EXPECT_EQ(engine->statsFor(BlockLength::Short).count, 1 + 3 * 576);
}

// A zero window acts as a window of one block: every gain comes from the seed
// and its own block.
TEST_F(EngineTest, ZeroWindowActsAsOneBlock) {
  for (bool sliding : {true, false}) {
    engine->restart(settingsWith(0, sliding));
    EXPECT_EQ(engine->windowFrames(), 1u);
    const double first = gainOf(0.25f);
    auto samples = block(BlockLength::Short, 1, 0.5f);
    const LevelerStats second = process(samples, 1);
    EXPECT_TRUE(std::isfinite(first));
    EXPECT_EQ(second.windowFilled, 1u);
    EXPECT_TRUE(std::isfinite(second.usedPercent));
    // Sliding, the second block replaces the first: 17.31 / 288.01 = 0.0601. Fixed, the window is
    // full after one block and its gain stays at 17.31 / 144.01 = 0.1202.
    const double expected = sliding ? 0.03 * 577 / (0.01 + 576 * 0.5) : first;
    EXPECT_NEAR(second.effectivePercent / 100, expected, expected * 1e-9) << "sliding " << sliding;
  }
}

TEST_F(EngineTest, ChannelsBeyondTheSecondAreScaledButNotMeasured) {
  engine->restart(LevelerSettings{});
  auto stereo = block(BlockLength::Long, 2, 0.5f);
  auto reference = std::make_unique<LevelerEngine>();
  reference->restart(LevelerSettings{});
  const LevelerStats expected = *reference->processBlock(BlockLength::Long, stereo.data(), 2);

  auto surround = block(BlockLength::Long, 6, 0.5f);
  // Channel three starts after two channels of 1152 samples.
  for (std::size_t i = 2 * 1152; i < surround.size(); ++i) surround[i] = 0.9f;  // would change the gain if measured
  const LevelerStats stats = process(surround, 6, BlockLength::Long);

  // Exact equality is right here, as both engines must have measured the same samples in the same
  // order.
  EXPECT_EQ(stats.effectivePercent, expected.effectivePercent);
  EXPECT_EQ(stats.usedPercent, expected.usedPercent);
  EXPECT_FLOAT_EQ(surround.back(), static_cast<float>(0.9 * stats.effectivePercent / 100));
}

// Mono blocks slide silence through the second channel's store, so a switch to
// stereo without a restart evicts nothing that was not counted: here the store
// still holds loud magnitudes from before the restart.
TEST_F(EngineTest, ChannelCountChangesWithoutRestartKeepTheSumTrue) {
  engine->restart(settingsWith(2, true));
  for (int b = 0; b < 2; ++b) gainOf(0.9f, kStereo);
  engine->restart(settingsWith(2, true));
  for (int b = 0; b < 3; ++b) gainOf(0.5f, 1);
  const double gain = gainOf(0.25f, kStereo);
  // In the window: the third mono block and the stereo block.
  const double expected = 0.03 * (1 + 576 + 1152) / (0.01 + 576 * 0.5 + 1152 * 0.25);
  EXPECT_NEAR(gain, expected, expected * 1e-12);
}

TEST_F(EngineTest, SettingsOutsideTheirRangesAreClamped) {
  LevelerSettings s;
  s.Initial = 0;
  s.Scale = 1000;
  s.Frames = 5000;
  s.Sliding = 7;
  engine->restart(s);
  EXPECT_EQ(engine->windowFrames(), leveler::kMaxFrames);
  EXPECT_TRUE(engine->slidingActive());
  EXPECT_FLOAT_EQ(engine->threshold(), 0.001f);
  // Initial 0 is raised to a cutoff of 0.001, which also seeds the sum and so keeps the division
  // finite. Scale 1000 is lowered to a target of 0.050, giving a gain of 50.
  EXPECT_NEAR(gainOf(0.0f), 0.050 / 0.001, 1e-9);  // silence: target over cutoff, finite
}

TEST_F(EngineTest, NoChannelsLeavesBlockAndStatisticsUntouched) {
  engine->restart(LevelerSettings{});
  // One real block first, so that the statistics hold something that a wrongly accepted call would
  // change.
  gainOf(0.5f);
  const BlockStats before = engine->statsFor(BlockLength::Short);
  for (int channels : {0, -1}) {
    auto samples = block(BlockLength::Short, 1, 0.5f);
    EXPECT_FALSE(engine->processBlock(BlockLength::Short, samples.data(), channels).has_value());
    EXPECT_EQ(samples, block(BlockLength::Short, 1, 0.5f));
  }
  EXPECT_EQ(engine->statsFor(BlockLength::Short).sum, before.sum);
  EXPECT_EQ(engine->statsFor(BlockLength::Short).count, before.count);
  EXPECT_EQ(engine->statsFor(BlockLength::Short).framesSeen, before.framesSeen);
}

// A broken decoder's sample counts no more than silence, and once evicted
// leaves no trace: the gains equal those of the same audio with a zero there.
TEST_F(EngineTest, BrokenSamplesCountLikeSilence) {
  // The last two are finite but huge: once added to the sum, they would swallow the ordinary
  // magnitudes, and taking them out again would not bring those back.
  const float broken[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1e30f, -3e38f};
  for (float bad : broken) {
    for (bool sliding : {true, false}) {
      auto silentThere = std::make_unique<LevelerEngine>();
      engine->restart(settingsWith(2, sliding));
      silentThere->restart(settingsWith(2, sliding));
      // The bad sample comes in block 1. With a sliding window of two it leaves when block 3
      // arrives, so blocks 3 to 5 check that nothing remains; a fixed window keeps block 1 to the
      // end.
      for (int b = 0; b < 6; ++b) {
        auto samples = block(BlockLength::Short, 1, 0.1f * (b + 1));
        auto reference = samples;
        if (b == 1) {
          samples[7] = bad;
          reference[7] = 0.0f;
        }
        const double gain = process(samples, 1).effectivePercent;
        const double expected = silentThere->processBlock(BlockLength::Short, reference.data(), 1)->effectivePercent;
        ASSERT_EQ(gain, expected) << "value " << bad << " sliding " << sliding << " block " << b;
      }
    }
  }
}

// Long sliding runs must not drift: the running sum and count equal a fresh
// recomputation from the stored magnitudes.
TEST(EngineDrift, RunningSumsMatchTheStoreAfterAMillionBlocks) {
#if defined(__SANITIZE_ADDRESS__)
  // Sanitized runs are slower; a tenth of the blocks still goes round the 1000-block window a
  // hundred times.
  constexpr int kBlocks = 100'000;
#else
  constexpr int kBlocks = 1'000'000;
#endif
  constexpr std::uint32_t kFrames = 1000;
  constexpr std::size_t kLength = 576;
  auto engine = std::make_unique<LevelerEngine>();
  engine->restart(settingsWith(kFrames, true));

  // A pool of random blocks with levels from far below the cutoff to full scale.
  std::mt19937 random(20261222);
  // Larger than the window and no multiple of it, so a slot gets a different pool block on each
  // round and evictions remove other values than they add.
  constexpr int kPool = 1009;
  std::vector<float> pool(kPool * kStereo * kLength);
  std::normal_distribution<float> noise;
  for (int b = 0; b < kPool; ++b) {
    const float level = std::pow(10.0f, std::uniform_real_distribution<float>(-3.5f, 0.0f)(random));
    for (std::size_t i = 0; i < kStereo * kLength; ++i) pool[b * kStereo * kLength + i] = level * noise(random);
  }
  std::vector<float> samples(kStereo * kLength);
  for (int b = 0; b < kBlocks; ++b) {
    const float* source = &pool[(b % kPool) * kStereo * kLength];
    // A fresh copy each time, because the engine scales in place and would otherwise change the
    // pool.
    samples.assign(source, source + samples.size());
    engine->processBlock(BlockLength::Short, samples.data(), kStereo);
  }

  // The recount begins from the same seed as the engine: the default cutoff of 0.01, counted once.
  long double sum = 10 * 0.001L;
  long double count = 1;
  for (int c = 0; c < kStereo; ++c)
    for (std::uint32_t s = 0; s < kFrames; ++s) {
      // The window is full by now, so every slot holds a counted block. The comparison with the
      // threshold leaves out the magnitudes too quiet to have been added.
      const float* slot = engine->storedSlot(BlockLength::Short, c, s);
      for (std::size_t i = 0; i < kLength; ++i)
        if (slot[i] >= engine->threshold()) {
          sum += slot[i];
          count += 1;
        }
    }
  const BlockStats& stats = engine->statsFor(BlockLength::Short);
  // The count is a whole number and has to match exactly; the sum may differ by rounding, within
  // one part in 10^12.
  EXPECT_EQ(stats.count, count);
  EXPECT_NEAR(static_cast<double>(stats.sum / sum), 1.0, 1e-12);
}

}  // namespace
}  // namespace leveler
