// The release's installer and uninstaller as an administrator runs them,
// silently, on a player folder made for each test (a stand-in winamp.exe and
// the player's record of its folder): where the DLLs go and that they work
// from there, what an upgrade and the uninstaller keep and remove, and the
// refusal of a folder that is not the player's.
// Usage: installer_tests SETUP.exe
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cursor_recorder.h"
#include "plugin_host.h"
#include "test_files.h"
#include "pointer_art.h"
#include "version.h"
#include "vis_host.h"

namespace {

using test::exists;
using test::readFile;
using test::writeFile;

std::string setupPath;

constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrlixPlugins";
constexpr char kPlayerKey[] = "Software\\Winamp";
constexpr char kUninstaller[] = "orlix-plugins-uninstall.exe";
constexpr const char* kPlugins[] = {"dsp_orlix.dll", "vis_quillet.dll"};
constexpr DWORD kStepTimeoutMs = 60000;

void removeTree(const std::string& directory) {
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((directory + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = directory + "\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(path);
      else DeleteFileA(path.c_str());
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryA(directory.c_str());
}

bool keyExists(HKEY root, const char* key) {
  HKEY opened;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

std::string registryText(HKEY root, const char* key, const char* value) {
  char text[1024];
  DWORD size = sizeof text;
  if (RegGetValueA(root, key, value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return "<missing>";
  return text;
}

DWORD registryNumber(HKEY root, const char* key, const char* value) {
  DWORD number = 0, size = sizeof number;
  if (RegGetValueA(root, key, value, RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS) return 0xFFFFFFFF;
  return number;
}

struct ProcessRun {
  bool finished;  // within the time allowed
  DWORD exitCode;
};

// Runs a command line and waits for it and every process it starts: an NSIS
// uninstaller starts a copy of itself in the temp folder and returns at once.
// A job holds them all; the job's port says when the last one has ended.
ProcessRun runAndWait(std::string commandLine) {
  const HANDLE job = CreateJobObjectA(nullptr, nullptr);
  const HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {job, port};
  SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association, sizeof association);
  STARTUPINFOA startup = {sizeof startup};
  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start " << commandLine << ": error " << GetLastError();
    CloseHandle(port);
    CloseHandle(job);
    return {false, 0};
  }
  AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  const DWORD deadline = GetTickCount() + kStepTimeoutMs;
  bool finished = false;
  for (;;) {
    const DWORD now = GetTickCount();
    if (static_cast<LONG>(deadline - now) <= 0) break;
    DWORD message;
    ULONG_PTR key;
    LPOVERLAPPED detail;
    if (!GetQueuedCompletionStatus(port, &message, &key, &detail, deadline - now)) break;
    if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
      finished = true;
      break;
    }
  }
  if (!finished) TerminateJobObject(job, 1);
  WaitForSingleObject(process.hProcess, kStepTimeoutMs);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  for (HANDLE handle : {process.hThread, process.hProcess, port, job}) CloseHandle(handle);
  EXPECT_TRUE(finished) << commandLine << " still ran after " << kStepTimeoutMs / 1000 << " s";
  return {finished, exitCode};
}

// A player folder of the test's own, its name with a space as under Program
// Files, holding a stand-in player (our host) and recorded where the player
// records its folder. Nothing of an earlier installation is left in the
// registry.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    root_ = std::string(temp) + "installer-test-" + std::to_string(GetCurrentProcessId());
    player_ = root_ + "\\Winamp Player";
    CreateDirectoryA(root_.c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryA(player_.c_str(), nullptr)) << player_;
    ASSERT_TRUE(CopyFileA(host::besideThisProgram("host.exe").c_str(), (player_ + "\\winamp.exe").c_str(), TRUE));
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, kPlayerKey, nullptr, REG_SZ, player_.c_str(),
                              static_cast<DWORD>(player_.size() + 1)),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
    RegDeleteKeyA(HKEY_CURRENT_USER, kPlayerKey);
    removeTree(root_);
  }

  std::string plugins(const std::string& name = "") const { return player_ + "\\Plugins" + (name.empty() ? "" : "\\" + name); }

  ProcessRun setup(const std::string& arguments) { return runAndWait("\"" + setupPath + "\" " + arguments); }

  void expectShippedDlls() const {
    for (const char* dll : kPlugins)
      EXPECT_TRUE(exists(plugins(dll)) && readFile(plugins(dll)) == readFile(host::besideThisProgram(dll)))
          << dll << " in " << plugins() << " is not the one the build made";
  }

  std::string root_, player_;
};

const std::string kUsersIni =
    "; my settings\r\n[Quindle v1.0]\r\nFrames=200\r\nScale=41\r\nInitial=7\r\nSliding=0\r\n\r\n[other plug-in]\r\nx=1";

TEST_F(InstallerTest, InstallsIntoTheFolderThePlayerRecordsAndBothPlugInsWorkFromThere) {
  const ProcessRun run = setup("/S");
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exitCode, 0u);
  expectShippedDlls();
  EXPECT_FALSE(exists(plugins("plugin.ini"))) << "the installer writes no settings";

  const std::string uninstaller = plugins(kUninstaller);
  EXPECT_TRUE(exists(uninstaller));
  const struct {
    const char* value;
    std::string expected;
  } texts[] = {
      {"DisplayName", "Orlix plug-ins for Winamp"},
      {"DisplayVersion", ORLIX_VERSION_TEXT},
      {"Publisher", "The Orlix and Quillet developers"},
      {"InstallLocation", player_},
      {"UninstallString", "\"" + uninstaller + "\""},
      {"QuietUninstallString", "\"" + uninstaller + "\" /S"},
  };
  for (const auto& text : texts)
    EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, kUninstallKey, text.value), text.expected) << text.value;
  EXPECT_EQ(registryNumber(HKEY_LOCAL_MACHINE, kUninstallKey, "NoModify"), 1u);
  EXPECT_EQ(registryNumber(HKEY_LOCAL_MACHINE, kUninstallKey, "NoRepair"), 1u);

  {
    // The leveler from the Plugins folder: a steady 0.1 comes out near the
    // default target of 0.03, and its settings go into plugin.ini there.
    host::DspPlugin dsp(plugins("dsp_orlix.dll"), 2);
    ASSERT_EQ(dsp.start(), 0);
    std::vector<float> block(2 * 1152, 0.1f);
    dsp.processLong(block.data());
    EXPECT_NEAR(block.front(), 0.03f, 1e-4f);
    EXPECT_NEAR(block.back(), 0.03f, 1e-4f);
    dsp.finish();
  }
  EXPECT_NE(readFile(plugins("plugin.ini")).find("[Quindle v1.0]"), std::string::npos);
  {
    // The meter from there: at full scale it hands the system image 20.
    host::VisPlugin vis(plugins("vis_quillet.dll"));
    host::CursorRecorder recorder(vis.instance());
    ASSERT_EQ(vis.start(), 0);
    std::memset(vis.module().spectrum, 255, sizeof vis.module().spectrum);
    EXPECT_EQ(vis.render(), 0);
    ASSERT_FALSE(recorder.installations().empty());
    const HCURSOR image20 = LoadCursorA(vis.instance(), MAKEINTRESOURCEA(quillet::pointerResourceId(20)));
    EXPECT_TRUE(recorder.installations().back().picture == host::capturePointer(image20));
    vis.finish();
    MSG quit;
    PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  }
}

// Over an older installation, as an administrator names the folder: the DLLs
// are replaced, the user's settings are left byte for byte.
TEST_F(InstallerTest, UpgradeReplacesTheDllsAndKeepsTheUsersPluginIni) {
  ASSERT_EQ(setup("/S").exitCode, 0u);
  writeFile(plugins("plugin.ini"), kUsersIni);
  writeFile(plugins("dsp_orlix.dll"), "an older leveler");
  const ProcessRun run = setup("/S /D=" + player_);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u);
  expectShippedDlls();
  EXPECT_EQ(readFile(plugins("plugin.ini")), kUsersIni);
}

// The uninstaller as the list of installed programs runs it silently.
TEST_F(InstallerTest, UninstallerRemovesWhatTheInstallerPutAndKeepsPluginIni) {
  ASSERT_EQ(setup("/S").exitCode, 0u);
  writeFile(plugins("plugin.ini"), kUsersIni);
  const std::string quietUninstall = registryText(HKEY_LOCAL_MACHINE, kUninstallKey, "QuietUninstallString");
  const ProcessRun run = runAndWait(quietUninstall);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u);
  for (const char* left : {kPlugins[0], kPlugins[1], kUninstaller}) EXPECT_FALSE(exists(plugins(left))) << left;
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  EXPECT_EQ(readFile(plugins("plugin.ini")), kUsersIni);
  EXPECT_TRUE(exists(player_ + "\\winamp.exe"));
}

// While the player holds the leveler, neither the installer nor the
// uninstaller can replace or remove it: both fail with exit code 2 and leave
// the installation as it was, the uninstaller its entry and itself.
TEST_F(InstallerTest, ADllInUseStopsAnUpgradeAndAnUninstallBeforeTheyTouchEither) {
  ASSERT_EQ(setup("/S").exitCode, 0u);
  writeFile(plugins("plugin.ini"), kUsersIni);
  writeFile(plugins("dsp_orlix.dll"), "an older leveler");
  const std::string uninstaller = plugins(kUninstaller);
  const std::string meter = readFile(plugins("vis_quillet.dll"));
  const host::LoadedLibrary inUse(plugins("vis_quillet.dll"));  // the second DLL either of them touches
  // In place (_?=), the uninstaller's own exit code comes back.
  for (const std::string commandLine : {"\"" + setupPath + "\" /S /D=" + player_,
                                        "\"" + uninstaller + "\" /S _?=" + plugins()}) {
    const ProcessRun run = runAndWait(commandLine);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2u) << commandLine;
    EXPECT_EQ(readFile(plugins("dsp_orlix.dll")), "an older leveler") << commandLine;
    EXPECT_EQ(readFile(plugins("vis_quillet.dll")), meter) << commandLine;
    EXPECT_TRUE(exists(uninstaller)) << commandLine;
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey)) << commandLine;
    EXPECT_EQ(readFile(plugins("plugin.ini")), kUsersIni) << commandLine;
  }
}

// Without winamp.exe in the folder, whether named with /D= or found in the
// player's record, a silent installation is refused and changes nothing.
TEST_F(InstallerTest, SilentInstallRefusesAFolderWithoutThePlayer) {
  ASSERT_TRUE(DeleteFileA((player_ + "\\winamp.exe").c_str()));
  for (const std::string arguments : {"/S /D=" + player_, std::string("/S")}) {
    const ProcessRun run = setup(arguments);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2u) << arguments;
    EXPECT_FALSE(exists(plugins())) << arguments;
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey)) << arguments;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: installer_tests SETUP.exe\n");
    return 2;
  }
  setupPath = argv[1];
  return RUN_ALL_TESTS();
}
