// A damaged, locked or misplaced "plugin.ini" never crashes the plug-in,
// reports nothing, leaves the documented settings in force and loses nothing
// else in the file.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace {

// The target in force, read off the gain of a fresh measurement of a block of
// 0.5 (two channels, the file's cutoff and window left at their defaults).
double targetInForce(host::DspPlugin& plugin) {
  plugin.restart();
  std::vector<float> block(2 * 1152, 0.5f);
  plugin.processLong(block.data());
  return block[0] / 0.5 * (0.01 + 2304 * 0.5) / 2305 * 1000;
}

class SettingsFaultTest : public ::testing::Test {
 protected:
  host::PluginFolder folder{host::besideThisProgram("dsp_orlix.dll")};

  // One library lifetime: start, a block, finish.
  double runLifetime() {
    host::DspPlugin plugin(folder.dllPath(), 2);
    plugin.start();
    const double target = targetInForce(plugin);
    plugin.finish();
    return target;
  }
};

// Whether the write at finish succeeds depends on the user's rights (an
// administrator may write a read-only file): either way the values stay.
TEST_F(SettingsFaultTest, ReadOnlyFileIsReadAndKept) {
  folder.writeIni("[Quindle v1.0]\r\nScale=20\r\n[Other]\r\nkey=value\r\n");
  SetFileAttributesA(folder.iniPath().c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_NEAR(runLifetime(), 20, 1e-6);
  const std::string after = folder.readIni();
  for (const char* kept : {"Scale=20", "[Other]\r\nkey=value"}) EXPECT_NE(after.find(kept), std::string::npos) << kept;
}

// A file another program holds open without sharing cannot be read: the
// defaults are in force, and finish does not replace the user's values.
TEST_F(SettingsFaultTest, LockedFileKeepsTheUsersValues) {
  const std::string custom = "[Quindle v1.0]\r\nScale=20\r\nFrames=400\r\n";
  folder.writeIni(custom);
  HANDLE lock = CreateFileA(folder.iniPath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  {
    host::DspPlugin plugin(folder.dllPath(), 2);
    plugin.start();
    EXPECT_NEAR(targetInForce(plugin), 30, 1e-6);
    CloseHandle(lock);  // released before finish, which must still not overwrite
    plugin.finish();
  }
  EXPECT_EQ(folder.readIni(), custom);
}

TEST_F(SettingsFaultTest, LockedFileIsReadAtTheNextRestart) {
  folder.writeIni("[Quindle v1.0]\r\nScale=20\r\n");
  HANDLE lock = CreateFileA(folder.iniPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  host::DspPlugin plugin(folder.dllPath(), 2);
  plugin.start();
  EXPECT_NEAR(targetInForce(plugin), 30, 1e-6);
  CloseHandle(lock);
  EXPECT_NEAR(targetInForce(plugin), 20, 1e-6);
}

TEST_F(SettingsFaultTest, DirectoryNamedLikeTheFileGivesDefaults) {
  ASSERT_TRUE(CreateDirectoryA(folder.iniPath().c_str(), nullptr));
  EXPECT_NEAR(runLifetime(), 30, 1e-6);
  EXPECT_EQ(GetFileAttributesA(folder.iniPath().c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

struct DamagedCase {
  const char* name;
  std::string content;
  double target;  // in force after reading it
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedFileTest : public SettingsFaultTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFileTest, ReadsWhatItCanAndKeepsTheRest) {
  const DamagedCase& c = GetParam();
  folder.writeIni(c.content);
  EXPECT_NEAR(runLifetime(), c.target, 1e-6);
  const std::string after = folder.readIni();
  EXPECT_NE(after.find("[Quindle v1.0]"), std::string::npos);
  for (const char* survivor : {"[Other]", "key=value"})
    if (c.content.find(survivor) != std::string::npos) EXPECT_NE(after.find(survivor), std::string::npos) << survivor;
}

std::string garbage() {
  std::string bytes;
  unsigned state = 99;
  for (int i = 0; i < 4096; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 16);
  }
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DamagedFileTest,
    ::testing::Values(DamagedCase{"GarbageBytes", garbage(), 30},
                      DamagedCase{"MegabyteLine",
                                  "[Other]\r\nkey=value\r\nnoise=" + std::string(1 << 20, 'x') +
                                      "\r\n[Quindle v1.0]\r\nScale=25\r\n",
                                  25},
                      DamagedCase{"SectionRepeated",
                                  "[Quindle v1.0]\r\nScale=15\r\n[Other]\r\nkey=value\r\n[Quindle v1.0]\r\nScale=45\r\n",
                                  15},
                      DamagedCase{"NotANumber", "[Quindle v1.0]\r\nScale=loud\r\nFrames=12x\r\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A library whose full name does not fit the 260-character buffer: the
// defaults, nothing written, and no overrun.
TEST(SettingsPathTest, LibraryNameTooLongGivesDefaultsAndWritesNothing) {
  // A folder of 246 or 247 characters (at most 248 are allowed), so that the
  // library's name in it runs past 259; the next folder's number has as
  // many digits as this one's, or one more.
  const std::size_t plainLength = host::PluginFolder(host::besideThisProgram("dsp_orlix.dll")).wideDllPath().size() -
                                  std::wcslen(L"\\dsp_orlix.dll");
  host::PluginFolder deep(host::besideThisProgram("dsp_orlix.dll"), std::string(246 - plainLength, 'x'));
  ASSERT_GE(deep.wideDllPath().size(), std::size_t{MAX_PATH});
  const std::string custom = "[Quindle v1.0]\r\nScale=20\r\n";
  deep.writeIni(custom);
  host::DspPlugin plugin(deep.dllPath(), 2);
  plugin.start();
  EXPECT_NEAR(targetInForce(plugin), 30, 1e-6);
  plugin.finish();
  EXPECT_EQ(deep.readIni(), custom);
}

}  // namespace
