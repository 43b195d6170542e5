// A user trying plug-ins in the player's preferences loads and unloads the
// same library again and again in one process. Each cycle here is a whole
// library lifetime; after a warm-up, many cycles must leave the process's
// busy heap, committed private memory and kernel handles where they were.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cursor_recorder.h"
#include "plugin_host.h"
#include "process_usage.h"
#include "vis_host.h"

namespace {

constexpr int kWarmUpCycles = 20;
constexpr int kCycles = 500;

// A leak of anything per cycle shows over kCycles cycles at once: a heap
// block kept per cycle adds kCycles busy blocks (Wine 8 walks every block
// singly). The busy bytes are shown but not checked: Wine 10 hands small
// blocks out of larger groups, which its walk shows as one block each, and
// there the bytes grow in steps of kilobytes (8.5 KB in 500 cycles of either
// DLL) from what Wine's own file, profile and pointer functions keep, since
// neither DLL allocates from a heap itself.
// Wine's heap commits in steps of 64 KiB, so committed memory is allowed two
// such steps of noise (a one-time cache filled late); and a handle kept per
// cycle moves the probe by 2,000, while none may stay open.
constexpr std::int64_t kHeapNoiseBlocks = kCycles / 10;
constexpr std::int64_t kCommittedNoiseBytes = 2 * 64 * 1024;

void expectFlat(const char* what, const std::function<void(int)>& cycle) {
  // The player uses the common controls itself, so comctl32.dll, which the
  // leveler imports, stays loaded while plug-ins come and go. (Wine 10's
  // comctl32 leaves 768 KiB behind at every load and unload of its own.)
  static const HMODULE commonControls = LoadLibraryA("comctl32.dll");
  ASSERT_NE(commonControls, nullptr);
  test::ProcessUsage before;
  for (int i = 0; i < kWarmUpCycles + kCycles; ++i) {
    if (i == kWarmUpCycles) before = test::measureProcess();
    cycle(i);
    if (::testing::Test::HasFailure()) return;
  }
  const test::ProcessUsage after = test::measureProcess();
  std::printf("%s, %d cycles: busy heap %lld -> %lld blocks, %lld -> %lld bytes, committed private %lld -> %lld "
              "bytes, lowest free handle %#llx -> %#llx\n",
              what, kCycles, static_cast<long long>(before.busyHeapBlocks),
              static_cast<long long>(after.busyHeapBlocks), static_cast<long long>(before.busyHeapBytes),
              static_cast<long long>(after.busyHeapBytes),
              static_cast<long long>(before.committedPrivateBytes),
              static_cast<long long>(after.committedPrivateBytes), static_cast<long long>(before.lowestFreeHandle),
              static_cast<long long>(after.lowestFreeHandle));
  EXPECT_LT(after.busyHeapBlocks - before.busyHeapBlocks, kHeapNoiseBlocks);
  EXPECT_LT(after.committedPrivateBytes - before.committedPrivateBytes, kCommittedNoiseBytes);
  EXPECT_LE(after.lowestFreeHandle, before.lowestFreeHandle);
}

bool isLoaded(const std::string& dllPath) { return GetModuleHandleA(dllPath.c_str()) != nullptr; }

constexpr char kSection[] = "Quindle v1.0";

TEST(LibraryCycles, LevelerLeavesNothingBehindAndReadsItsSettingsEachTime) {
  host::PluginFolder folder{host::besideThisProgram("dsp_orlix.dll")};
  const std::string ini = folder.iniPath();
  std::vector<float> block(2 * 1152);
  expectFlat("dsp_orlix.dll", [&](int cycle) {
    // A target of 0 silences the output: whether the block comes out silent
    // shows which file value this lifetime read.
    const bool silent = cycle % 2 == 1;
    WritePrivateProfileStringA(kSection, "Scale", silent ? "0" : "20", ini.c_str());
    {
      host::DspPlugin plugin(folder.dllPath(), 2);
      plugin.start();
      for (int i = 0; i < 4; ++i) {
        std::fill(block.begin(), block.end(), 0.1f);
        plugin.processLong(block.data());
      }
      plugin.finish();
    }
    ASSERT_FALSE(isLoaded(folder.dllPath())) << "cycle " << cycle;
    ASSERT_EQ(block[0] == 0.0f, silent) << "cycle " << cycle;
    // The keys this test never writes come from the library's saves, and
    // each next lifetime reads them back.
    ASSERT_EQ(GetPrivateProfileIntA(kSection, "Frames", -1, ini.c_str()), 1000) << "cycle " << cycle;
    ASSERT_EQ(GetPrivateProfileIntA(kSection, "Scale", -1, ini.c_str()), silent ? 0 : 20) << "cycle " << cycle;
  });
}

TEST(LibraryCycles, MeterLeavesNothingBehind) {
  host::PluginFolder folder{host::besideThisProgram("vis_quillet.dll")};
  expectFlat("vis_quillet.dll", [&](int cycle) {
    {
      host::VisPlugin plugin(folder.dllPath());
      // Destroys each pointer handed over, as Windows does and Wine does not.
      host::CursorRecorder system(plugin.instance());
      ASSERT_EQ(plugin.start(), 0) << "cycle " << cycle;
      for (int i = 0; i < 8; ++i) {
        plugin.module().spectrum[0][0] = static_cast<std::uint8_t>(i * 32);
        plugin.render();
      }
      plugin.finish();
      ASSERT_EQ(system.installations().size(), 1u + 8u) << "cycle " << cycle;  // start and each render
    }
    ASSERT_FALSE(isLoaded(folder.dllPath())) << "cycle " << cycle;
  });
}

}  // namespace
