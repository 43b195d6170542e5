// The shipped dsp_orlix.dll driven through the host as the player drives it.
#include <windows.h>

#include <gtest/gtest.h>

#include <float.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "plugin_host.h"
#include "test_files.h"

namespace {

constexpr const char* kDefaultSection = "[Quindle v1.0]\r\nFrames=1000\r\nScale=30\r\nInitial=10\r\nSliding=1\r\n";

// One library lifetime in a folder of its own.
class DspPluginTest : public ::testing::Test {
 protected:
  host::PluginFolder folder{test::shippedLeveler()};
  std::unique_ptr<host::DspPlugin> plugin;

  host::DspPlugin& load(std::int32_t channels = 2) {
    plugin = std::make_unique<host::DspPlugin>(folder.dllPath(), channels);
    return *plugin;
  }
  // The gain the plug-in applies to a block of `value` in every sample.
  double gainOfLong(float value) {
    std::vector<float> samples(plugin->module().channelCount * 1152, value);
    plugin->processLong(samples.data());
    return samples[0] / value;
  }
};

TEST_F(DspPluginTest, RecordsAsThePlayerReadsThem) {
  host::DspPlugin& p = load();
  EXPECT_EQ(p.header().version, 0x10);
  EXPECT_STREQ(p.header().label, "Orlix DSP v1.0");
  EXPECT_EQ(p.header().moduleAt(0), &p.module());
  EXPECT_EQ(p.header().moduleAt(0), &p.module());
  EXPECT_EQ(p.header().moduleAt(1), nullptr);
  EXPECT_EQ(p.header().moduleAt(-1), nullptr);
  EXPECT_STREQ(p.module().label, "Quindle v1.0");
  EXPECT_EQ(p.module().pluginData, nullptr);
  EXPECT_NE(p.module().idleHook, nullptr);
}

struct ExtentCase {
  bool longBlock;
  std::int32_t channels;
};

class BlockExtentTest : public DspPluginTest, public ::testing::WithParamInterface<ExtentCase> {};

TEST_P(BlockExtentTest, TouchesExactlyChannelsTimesLength) {
  const ExtentCase c = GetParam();
  host::DspPlugin& p = load(c.channels);
  ASSERT_EQ(p.start(), 0);
  const std::size_t touched = c.channels * (c.longBlock ? 1152 : 576);
  std::vector<float> buffer(touched + 64, 0.5f);
  EXPECT_EQ(c.longBlock ? p.processLong(buffer.data()) : p.processShort(buffer.data()), 0);
  for (std::size_t i = 0; i < buffer.size(); ++i)
    ASSERT_EQ(buffer[i] != 0.5f, i < touched) << "index " << i;
}

INSTANTIATE_TEST_SUITE_P(Dsp, BlockExtentTest,
                         ::testing::Values(ExtentCase{false, 1}, ExtentCase{false, 2}, ExtentCase{true, 1},
                                           ExtentCase{true, 2}));

TEST_F(DspPluginTest, StartAndRestartBeginAFreshMeasurement) {
  host::DspPlugin& p = load();
  ASSERT_EQ(p.start(), 0);
  const double fresh = gainOfLong(0.5f);
  EXPECT_NEAR(fresh, 0.03 * 2305 / (0.01 + 2304 * 0.5), 1e-7);
  for (int i = 0; i < 5; ++i) gainOfLong(0.1f);
  EXPECT_EQ(p.restart(), 0);
  EXPECT_EQ(gainOfLong(0.5f), fresh);
  gainOfLong(0.1f);
  EXPECT_EQ(p.start(), 0);
  EXPECT_EQ(gainOfLong(0.5f), fresh);
}

TEST_F(DspPluginTest, IdleHookChangesNothing) {
  host::DspPlugin& p = load();
  p.start();
  gainOfLong(0.3f);
  p.idle();
  const double withIdle = gainOfLong(0.2f);
  p.restart();
  gainOfLong(0.3f);
  EXPECT_EQ(gainOfLong(0.2f), withIdle);
}

// Foreign callers may enter with a stack aligned to 4 bytes only.
TEST_F(DspPluginTest, SlotsWorkWithAMisalignedStack) {
  host::DspPlugin& p = load();
  std::vector<float> aligned(2 * 1152), misaligned(2 * 1152);
  for (std::size_t i = 0; i < aligned.size(); ++i) aligned[i] = misaligned[i] = std::sin(i * 0.01f) * 0.4f;
  ASSERT_EQ(host::callWithMisalignedStack(reinterpret_cast<const void*>(p.module().start), &p.module(), nullptr), 0);
  ASSERT_EQ(host::callWithMisalignedStack(reinterpret_cast<const void*>(p.module().processLong), &p.module(),
                                          misaligned.data()),
            0);
  p.restart();
  p.processLong(aligned.data());
  EXPECT_EQ(misaligned, aligned);
}

// Windows starts every thread with the x87 unit rounding to 53 bits, and a
// player may set it so: the leveler's sums keep their 64 bits all the same,
// and the caller's setting is left as it was.
TEST_F(DspPluginTest, LevelsAtFullPrecisionWhateverTheCallersSetting) {
  host::DspPlugin& p = load();
  // A window of loud samples beside barely counted ones with low bits set,
  // then one of the quiet ones alone: a sum of 53 bits rounds away some of
  // every quiet one while the sum is large, and its error stays when the loud
  // ones have left the window.
  std::vector<float> loud(2 * 1152), quiet(2 * 1152);
  for (std::size_t i = 0; i < loud.size(); ++i) {
    quiet[i] = 0.0100001f + i * 1e-9f;
    loud[i] = i % 2 ? 255.0f : quiet[i];
  }
  constexpr int kWindowFrames = 1000;  // the default
  const auto levelled = [&] {
    std::vector<float> outputs;
    p.restart();
    for (int k = 0; k < 2 * kWindowFrames; ++k) {
      std::vector<float> samples = k < kWindowFrames ? loud : quiet;
      p.processLong(samples.data());
      outputs.insert(outputs.end(), samples.begin(), samples.end());
    }
    return outputs;
  };
  _control87(_PC_64, _MCW_PC);
  const std::vector<float> extended = levelled();
  _control87(_PC_53, _MCW_PC);
  const std::vector<float> fromA53BitCaller = levelled();
  const unsigned int callersSetting = _control87(0, 0) & _MCW_PC;
  _control87(_PC_64, _MCW_PC);
  EXPECT_EQ(callersSetting, static_cast<unsigned int>(_PC_53));
  ASSERT_EQ(fromA53BitCaller.size(), extended.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < extended.size(); ++i) differing += fromA53BitCaller[i] != extended[i];
  EXPECT_EQ(differing, 0u) << "of " << extended.size() << " samples";
}

// --- Settings file ---

// The settings in force, seen through a finish that writes them back.
struct IniCase {
  const char* name;
  const char* fileBefore;
  const char* sectionAfter;
};

void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

class SettingsFileTest : public DspPluginTest, public ::testing::WithParamInterface<IniCase> {};

TEST_P(SettingsFileTest, ReadCheckedAndWrittenBack) {
  const IniCase& c = GetParam();
  if (*c.fileBefore) folder.writeIni(c.fileBefore);
  host::DspPlugin& p = load();
  p.start();
  p.finish();
  EXPECT_EQ(folder.readIni(), c.sectionAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Dsp, SettingsFileTest,
    ::testing::Values(
        IniCase{"NoFile", "", kDefaultSection},
        IniCase{"InRange", "[Quindle v1.0]\r\nFrames=2000\r\nScale=0\r\nInitial=100\r\nSliding=0\r\n",
                "[Quindle v1.0]\r\nFrames=2000\r\nScale=0\r\nInitial=100\r\nSliding=0\r\n"},
        IniCase{"OutOfRange", "[Quindle v1.0]\r\nFrames=2001\r\nScale=51\r\nInitial=0\r\nSliding=2\r\n",
                kDefaultSection},
        IniCase{"Negative", "[Quindle v1.0]\r\nFrames=-1\r\nScale=-5\r\nInitial=-1\r\nSliding=256\r\n",
                "[Quindle v1.0]\r\nFrames=1000\r\nScale=30\r\nInitial=10\r\nSliding=0\r\n"},
        IniCase{"ZeroWindowAndCutoffAbove", "[Quindle v1.0]\r\nFrames=0\r\nInitial=101\r\nSliding=257\r\n",
                "[Quindle v1.0]\r\nFrames=0\r\nInitial=10\r\nSliding=1\r\nScale=30\r\n"},
        IniCase{"OtherSectionsSurvive",
                "[Other]\r\nFrames=7\r\n[Quindle v1.0]\r\nExtra=yes\r\nScale=12\r\n[Later]\r\nx=1\r\n",
                "[Other]\r\nFrames=7\r\n[Quindle v1.0]\r\nExtra=yes\r\nScale=12\r\nFrames=1000\r\n"
                "Initial=10\r\nSliding=1\r\n[Later]\r\nx=1\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DspPluginTest, SettingsFromTheFileAreInForce) {
  // Silence is raised by target / cutoff: 0.015 / 0.020.
  folder.writeIni("[Quindle v1.0]\r\nScale=15\r\nInitial=20\r\n");
  host::DspPlugin& p = load(1);
  p.start();
  std::vector<float> silence(1152, 0.0f), probe(1152, 0.001f);
  p.processLong(silence.data());
  p.restart();
  p.processLong(probe.data());
  EXPECT_NEAR(probe[0] / 0.001f, 0.75, 1e-6);
}

TEST_F(DspPluginTest, FileIsReadOncePerLibraryLifetime) {
  folder.writeIni("[Quindle v1.0]\r\nScale=20\r\n");
  host::DspPlugin& p = load();
  p.start();
  const double before = gainOfLong(0.5f);
  folder.writeIni("[Quindle v1.0]\r\nScale=40\r\n");
  p.restart();
  EXPECT_EQ(gainOfLong(0.5f), before);

  // A new lifetime reads the edited file.
  plugin.reset();
  host::DspPlugin& reloaded = load();
  reloaded.start();
  EXPECT_NEAR(gainOfLong(0.5f), before * 2, before * 1e-6);
}

TEST_F(DspPluginTest, ABlockBeforeAnyRestartLoadsTheFile) {
  folder.writeIni("[Quindle v1.0]\r\nScale=15\r\n");
  load();
  EXPECT_NEAR(gainOfLong(0.5f), 0.015 * 2305 / (0.01 + 2304 * 0.5), 1e-7);
}

TEST_F(DspPluginTest, FinishWithoutStartKeepsTheUsersFile) {
  const char* custom = "[Quindle v1.0]\r\nFrames=500\r\nScale=20\r\nInitial=5\r\nSliding=0\r\n";
  folder.writeIni(custom);
  load().finish();
  EXPECT_EQ(folder.readIni(), custom);
}

// --- Threads ---

// Blocks flow on one thread while another restarts; every block must carry one
// gain throughout, and that gain must be one a consistent engine can produce.
TEST_F(DspPluginTest, RestartsRacingBlocksNeitherDeadlockNorTear) {
  host::DspPlugin& p = load();
  std::atomic<bool> stop{false};
  std::atomic<long> restarts{0};
  host::HostThread restarter([&] {
    while (!stop) {
      p.restart();
      ++restarts;
    }
  });
  // Stops the restarter however this test ends, before its thread is joined.
  struct StopOnExit {
    std::atomic<bool>& stop;
    ~StopOnExit() { stop = true; }
  } stopOnExit{stop};

  // After k blocks of 0.5 since a restart the gain is 0.03 (1 + 2304 k) / (0.01 + 1152 k).
  std::vector<float> expectedOutputs;
  for (int k = 1; k <= 1000; ++k)
    expectedOutputs.push_back(static_cast<float>(0.5L * (0.03L * (1 + 2304 * k) / (0.01L + 1152 * k))));
  std::vector<float> samples(2 * 1152);
  // A hundred restarts among a thousand blocks or more; the lock is not fair,
  // so a restarter starved by blocks flowing flat out gets until the patience
  // runs out, which only a hang exhausts.
  constexpr long kRestarts = 100, kBlocks = 1000;
  constexpr DWORD kPatienceMs = 30000;
  const DWORD began = GetTickCount();
  long blocks = 0;
  while ((restarts < kRestarts || blocks < kBlocks) && GetTickCount() - began < kPatienceMs) {
    samples.assign(samples.size(), 0.5f);
    p.processLong(samples.data());
    ++blocks;
    for (float x : samples) ASSERT_EQ(x, samples[0]) << "a block with two gains";
    ASSERT_NE(std::find(expectedOutputs.begin(), expectedOutputs.end(), samples[0]), expectedOutputs.end())
        << "gain " << samples[0] / 0.5f << " belongs to no consistent state";
  }
  stop = true;
  ASSERT_TRUE(restarter.join(10000)) << "restarting thread hung";
  EXPECT_GE(restarts, kRestarts) << "restarts starved by the blocks";
  EXPECT_GE(blocks, kBlocks);
}

}  // namespace
