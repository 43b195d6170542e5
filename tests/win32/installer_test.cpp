// The release's installer and uninstaller as an administrator runs them,
// silently, on a player folder made for each test (a stand-in winamp.exe and
// the player's record of its folder): where the DLLs and the uninstaller go
// and that the DLLs work from there, what an upgrade, a move, a failed move
// and the uninstaller keep and remove, folders named in any script, and the
// refusal of a folder that is not the player's; the uninstaller's pages as a
// user clicks through them, and the icon. Paths are UTF-8 and reach the
// system in their wide form.
// Usage: installer_tests SETUP.exe
#include <windows.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cursor_recorder.h"
#include "plugin_host.h"
#include "test_files.h"
#include "pointer_art.h"
#include "version.h"
#include "vis_host.h"

namespace {

using host::utf8;
using host::wide;
using test::exists;
using test::readFile;
using test::writeFile;

std::string setupPath;

constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrlixPlugins";
constexpr char kPlayerKey[] = "Software\\Winamp";
constexpr char kUninstaller[] = "orlix-plugins-uninstall.exe";
constexpr const char* kPlugins[] = {"dsp_orlix.dll", "vis_quillet.dll"};
constexpr char kOldMeter[] = "quillet.dll";  // the meter's name in 1.0.0
constexpr DWORD kStepTimeoutMs = 60000;

void removeTree(const std::string& directory) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW(wide(directory + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = utf8(entry.cFileName);
      if (name == "." || name == "..") continue;
      const std::string path = directory + "\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(path);
      else DeleteFileW(wide(path).c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(wide(directory).c_str());
}

bool copyFile(const std::string& from, const std::string& to) {
  return CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE);
}

bool keyExists(HKEY root, const char* key) {
  HKEY opened;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

std::string registryText(HKEY root, const char* key, const char* value) {
  wchar_t text[1024];
  DWORD size = sizeof text;
  if (RegGetValueW(root, wide(key).c_str(), value ? wide(value).c_str() : nullptr, RRF_RT_REG_SZ, nullptr, text,
                   &size) != ERROR_SUCCESS)
    return "<missing>";
  return utf8(text);
}

void setRegistryText(HKEY root, const char* key, const char* value, const std::string& text) {
  const std::wstring wideText = wide(text);
  ASSERT_EQ(RegSetKeyValueW(root, wide(key).c_str(), value ? wide(value).c_str() : nullptr, REG_SZ,
                            wideText.c_str(), static_cast<DWORD>(sizeof(wchar_t) * (wideText.size() + 1))),
            ERROR_SUCCESS);
}

DWORD registryNumber(HKEY root, const char* key, const char* value) {
  DWORD number = 0, size = sizeof number;
  if (RegGetValueA(root, key, value, RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS) return 0xFFFFFFFF;
  return number;
}

std::string environment(const char* name) {
  wchar_t value[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(wide(name).c_str(), value, MAX_PATH);
  return length && length < MAX_PATH ? utf8(value) : "";
}

// The processes still in a job, by file name and id, for a step that ran out
// of time: whether the program itself hangs or something it started lives on.
std::string processesIn(HANDLE job) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[63];
  } ids = {};
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr))
    return "(cannot list them: error " + std::to_string(GetLastError()) + ")";
  std::string names;
  for (ULONG i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    const DWORD id = static_cast<DWORD>(ids.list.ProcessIdList[i]);
    std::string name = "?";
    if (const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id)) {
      wchar_t path[MAX_PATH];
      DWORD size = MAX_PATH;
      if (QueryFullProcessImageNameW(process, 0, path, &size)) name = utf8(path).substr(utf8(path).find_last_of('\\') + 1);
      CloseHandle(process);
    }
    names += (names.empty() ? "" : ", ") + name + " (" + std::to_string(id) + ")";
  }
  return names.empty() ? "none" : names;
}

struct ProcessRun {
  bool finished;  // within the time allowed
  DWORD exitCode;
};

// Runs a command line and waits for it and every process it starts: an NSIS
// uninstaller starts a copy of itself in the temp folder and returns at once.
// A job holds them all; the job's port says when the last one has ended.
ProcessRun runAndWait(const std::string& commandLine) {
  const HANDLE job = CreateJobObjectA(nullptr, nullptr);
  const HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {job, port};
  if (!job || !port ||
      !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association, sizeof association)) {
    ADD_FAILURE() << "cannot make a job to run " << commandLine << " in: error " << GetLastError();
    for (HANDLE handle : {port, job})
      if (handle) CloseHandle(handle);
    return {false, 0};
  }
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process;
  std::wstring wideCommandLine = wide(commandLine);
  if (!CreateProcessW(nullptr, wideCommandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start " << commandLine << ": error " << GetLastError();
    CloseHandle(port);
    CloseHandle(job);
    return {false, 0};
  }
  // A process outside the job would never be reported ended, so it does not run.
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    ADD_FAILURE() << "cannot put " << commandLine << " in a job: error " << GetLastError();
    TerminateProcess(process.hProcess, 1);
    for (HANDLE handle : {process.hThread, process.hProcess, port, job}) CloseHandle(handle);
    return {false, 0};
  }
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
  std::string stillRunning;
  if (!finished) {
    // A first thread still suspended never got going: not the program's fault.
    const DWORD suspensions = SuspendThread(process.hThread);
    stillRunning = processesIn(job) + (suspensions == static_cast<DWORD>(-1)
                                           ? "; its first thread has ended"
                                           : "; its first thread was suspended " + std::to_string(suspensions) + " time(s)");
    TerminateJobObject(job, 1);
  }
  WaitForSingleObject(process.hProcess, kStepTimeoutMs);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  for (HANDLE handle : {process.hThread, process.hProcess, port, job}) CloseHandle(handle);
  EXPECT_TRUE(finished) << commandLine << " still ran after " << kStepTimeoutMs / 1000 << " s; in its job: " << stillRunning;
  return {finished, exitCode};
}

// Player folders of the test's own, the first named with a space as under
// Program Files and recorded where the player records its folder, each
// holding a stand-in player (our host). Nothing of an earlier installation
// is left in the registry or under Program Files.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = utf8(temp) + "installer-test-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(wide(root_).c_str(), nullptr);
    player_ = makePlayerFolder("Winamp Player");
    uninstallerFolder_ = environment("ProgramFiles") + "\\Orlix plug-ins for Winamp";
    removeInstallation();
    recordPlayerFolder(player_);
  }
  void TearDown() override {
    removeInstallation();
    RegDeleteKeyA(HKEY_CURRENT_USER, kPlayerKey);
    removeTree(root_);
  }
  void removeInstallation() {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
    removeTree(uninstallerFolder_);
  }

  std::string makePlayerFolder(const std::string& name) {
    const std::string folder = root_ + "\\" + name;
    EXPECT_TRUE(CreateDirectoryW(wide(folder).c_str(), nullptr)) << folder;
    EXPECT_TRUE(copyFile(host::besideThisProgram("host.exe"), folder + "\\winamp.exe"));
    return folder;
  }
  void recordPlayerFolder(const std::string& folder) { setRegistryText(HKEY_CURRENT_USER, kPlayerKey, nullptr, folder); }

  std::string plugins(const std::string& name = "") const { return pluginsOf(player_, name); }
  static std::string pluginsOf(const std::string& player, const std::string& name = "") {
    return player + "\\Plugins" + (name.empty() ? "" : "\\" + name);
  }
  std::string uninstaller() const { return uninstallerFolder_ + "\\" + kUninstaller; }

  ProcessRun setup(const std::string& arguments) { return runAndWait("\"" + setupPath + "\" " + arguments); }
  ProcessRun uninstall() { return runAndWait(registryText(HKEY_LOCAL_MACHINE, kUninstallKey, "QuietUninstallString")); }

  static void expectShippedDlls(const std::string& player) {
    for (const char* dll : kPlugins)
      EXPECT_TRUE(exists(pluginsOf(player, dll)) && readFile(pluginsOf(player, dll)) == readFile(host::besideThisProgram(dll)))
          << dll << " in " << pluginsOf(player) << " is not the one the build made";
  }
  static void expectNoDlls(const std::string& player) {
    for (const char* dll : {kPlugins[0], kPlugins[1], kOldMeter})
      EXPECT_FALSE(exists(pluginsOf(player, dll))) << dll << " in " << pluginsOf(player);
  }

  std::string root_, player_, uninstallerFolder_;
};

const std::string kUsersIni =
    "; my settings\r\n[Quindle v1.0]\r\nFrames=200\r\nScale=41\r\nInitial=7\r\nSliding=0\r\n\r\n[other plug-in]\r\nx=1";

std::uint64_t fileSize(const std::string& path) { return readFile(path).size(); }

TEST_F(InstallerTest, InstallsIntoTheFolderThePlayerRecordsAndBothPlugInsWorkFromThere) {
  const ProcessRun run = setup("/S");
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exitCode, 0u);
  expectShippedDlls(player_);
  EXPECT_FALSE(exists(plugins("plugin.ini"))) << "the installer writes no settings";

  // The uninstaller runs as administrator: it lies under Program Files, not
  // in the player's folder, which the read-me's advice may open to the user.
  ASSERT_FALSE(environment("ProgramFiles").empty());
  EXPECT_TRUE(exists(uninstaller()));
  EXPECT_FALSE(exists(plugins(kUninstaller)));
  const struct {
    const char* value;
    std::string expected;
  } texts[] = {
      {"DisplayName", "Orlix plug-ins for Winamp"},
      {"DisplayVersion", ORLIX_VERSION_TEXT},
      {"DisplayIcon", uninstaller() + ",0"},
      {"Publisher", ORLIX_PUBLISHER},
      {"InstallLocation", player_},
      {"UninstallString", "\"" + uninstaller() + "\""},
      {"QuietUninstallString", "\"" + uninstaller() + "\" /S"},
  };
  for (const auto& text : texts)
    EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, kUninstallKey, text.value), text.expected) << text.value;
  EXPECT_EQ(registryNumber(HKEY_LOCAL_MACHINE, kUninstallKey, "NoModify"), 1u);
  EXPECT_EQ(registryNumber(HKEY_LOCAL_MACHINE, kUninstallKey, "NoRepair"), 1u);
  const std::uint64_t installedBytes = fileSize(plugins(kPlugins[0])) + fileSize(plugins(kPlugins[1])) + fileSize(uninstaller());
  EXPECT_EQ(registryNumber(HKEY_LOCAL_MACHINE, kUninstallKey, "EstimatedSize"), (installedBytes + 1023) / 1024);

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

// Over 1.0.0, as an administrator names the folder: the DLLs are replaced,
// 1.0.0's meter and its uninstaller beside the DLLs go, the user's settings
// are left byte for byte.
TEST_F(InstallerTest, UpgradeFrom100ReplacesTheDllsRemovesItsLeftoversAndKeepsPluginIni) {
  ASSERT_EQ(setup("/S").exitCode, 0u);
  writeFile(plugins("plugin.ini"), kUsersIni);
  writeFile(plugins("dsp_orlix.dll"), "an older leveler");
  ASSERT_TRUE(copyFile(plugins("vis_quillet.dll"), plugins(kOldMeter)));  // its version resource names "Quillet", as 1.0.0's
  ASSERT_TRUE(copyFile(uninstaller(), plugins(kUninstaller)));
  setRegistryText(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", "\"" + plugins(kUninstaller) + "\"");

  const ProcessRun run = setup("/S /D=" + player_);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u);
  expectShippedDlls(player_);
  EXPECT_FALSE(exists(plugins(kOldMeter)));
  EXPECT_FALSE(exists(plugins(kUninstaller)));
  EXPECT_TRUE(exists(uninstaller()));
  EXPECT_EQ(readFile(plugins("plugin.ini")), kUsersIni);
}

// A quillet.dll goes, on an upgrade and at an uninstall, only when its
// version resource shows it is our meter.
TEST_F(InstallerTest, AQuilletDllIsRemovedOnlyWhenItIsOurMeter) {
  const struct {
    const char* what;
    std::string bytes;  // of quillet.dll
    bool ours;
  } cases[] = {
      {"our meter", readFile(host::besideThisProgram("vis_quillet.dll")), true},
      {"another product's DLL", readFile(host::besideThisProgram("dsp_orlix.dll")), false},
      {"a file without a version resource", "not a DLL", false},
  };
  for (const auto& oldMeter : cases) {
    ASSERT_EQ(setup("/S").exitCode, 0u) << oldMeter.what;
    writeFile(plugins(kOldMeter), oldMeter.bytes);
    EXPECT_EQ(setup("/S /D=" + player_).exitCode, 0u) << oldMeter.what;
    EXPECT_EQ(exists(plugins(kOldMeter)), !oldMeter.ours) << "upgrade, " << oldMeter.what;
    writeFile(plugins(kOldMeter), oldMeter.bytes);
    EXPECT_EQ(uninstall().exitCode, 0u) << oldMeter.what;
    EXPECT_EQ(exists(plugins(kOldMeter)), !oldMeter.ours) << "uninstall, " << oldMeter.what;
    DeleteFileW(wide(plugins(kOldMeter)).c_str());
  }
}

// The uninstaller as the list of installed programs runs it silently.
TEST_F(InstallerTest, UninstallerRemovesWhatTheInstallerPutAndKeepsPluginIni) {
  ASSERT_EQ(setup("/S").exitCode, 0u);
  writeFile(plugins("plugin.ini"), kUsersIni);
  const ProcessRun run = uninstall();
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u);
  expectNoDlls(player_);
  EXPECT_FALSE(exists(uninstallerFolder_));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  EXPECT_EQ(readFile(plugins("plugin.ini")), kUsersIni);
  EXPECT_TRUE(exists(player_ + "\\winamp.exe"));
}

// Folders named in scripts outside the ANSI code page, found each way the
// installer finds a folder, then uninstalled.
TEST_F(InstallerTest, InstallsAndUninstallsInAFolderOfAnyName) {
  const char* const names[] = {"Мои программы (Winamp)", "音楽 プレーヤー"};
  for (const char* name : names) {
    const std::string folder = makePlayerFolder(name);
    // Remembered: the entry of the run before names the folder, the player's
    // record another.
    const struct {
      const char* how;
      std::string arguments, recorded;
      bool withEntry;
    } ways[] = {{"named with /D=", "/S /D=" + folder, player_, false},
                {"the player's record", "/S", folder, false},
                {"remembered", "/S", player_, true}};
    for (const auto& way : ways) {
      if (!way.withEntry) removeInstallation();
      recordPlayerFolder(way.recorded);
      for (const char* dll : kPlugins) DeleteFileW(wide(pluginsOf(folder, dll)).c_str());
      const ProcessRun run = setup(way.arguments);
      ASSERT_TRUE(run.finished);
      EXPECT_EQ(run.exitCode, 0u) << name << ", " << way.how;
      expectShippedDlls(folder);
      EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallLocation"), folder) << way.how;
    }
    writeFile(pluginsOf(folder, "plugin.ini"), kUsersIni);
    EXPECT_EQ(uninstall().exitCode, 0u) << name;
    expectNoDlls(folder);
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey)) << name;
    EXPECT_EQ(readFile(pluginsOf(folder, "plugin.ini")), kUsersIni) << name;
    expectNoDlls(player_);
  }
}

// The player moved: the remembered folder no longer holds winamp.exe and
// the player's record names the new one. The plug-ins move with the one
// entry; the user's settings stay where they were.
TEST_F(InstallerTest, APlayerThatMovedGetsThePlugInsAndTheEntryFollows) {
  ASSERT_EQ(setup("/S").exitCode, 0u);
  writeFile(plugins("plugin.ini"), kUsersIni);
  ASSERT_TRUE(DeleteFileW(wide(player_ + "\\winamp.exe").c_str()));
  const std::string moved = makePlayerFolder("Winamp moved");
  recordPlayerFolder(moved);

  const ProcessRun run = setup("/S");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u);
  expectShippedDlls(moved);
  expectNoDlls(player_);
  EXPECT_EQ(readFile(plugins("plugin.ini")), kUsersIni);
  EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallLocation"), moved);
  EXPECT_EQ(uninstall().exitCode, 0u);
  expectNoDlls(moved);
}

// While the player holds the meter, neither the installer nor the
// uninstaller can replace or remove it: both fail with exit code 2 and leave
// the installation as it was, the uninstaller its entry and itself.
TEST_F(InstallerTest, ADllInUseStopsAnUpgradeAndAnUninstallBeforeTheyTouchEither) {
  ASSERT_EQ(setup("/S").exitCode, 0u);
  writeFile(plugins("plugin.ini"), kUsersIni);
  writeFile(plugins("dsp_orlix.dll"), "an older leveler");
  const std::string meter = readFile(plugins("vis_quillet.dll"));
  const host::LoadedLibrary inUse(plugins("vis_quillet.dll"));  // the second DLL either of them touches
  // In place (_?=), the uninstaller's own exit code comes back.
  for (const std::string commandLine : {"\"" + setupPath + "\" /S /D=" + player_,
                                        "\"" + uninstaller() + "\" /S _?=" + uninstallerFolder_}) {
    const ProcessRun run = runAndWait(commandLine);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2u) << commandLine;
    EXPECT_EQ(readFile(plugins("dsp_orlix.dll")), "an older leveler") << commandLine;
    EXPECT_EQ(readFile(plugins("vis_quillet.dll")), meter) << commandLine;
    EXPECT_TRUE(exists(uninstaller())) << commandLine;
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey)) << commandLine;
    EXPECT_EQ(readFile(plugins("plugin.ini")), kUsersIni) << commandLine;
  }
}

// Installed into one folder, then into another whose Plugins cannot be made
// (a file of that name): the installation stops with exit code 2, and the
// plug-ins stay where the entry in the list of installed programs says.
TEST_F(InstallerTest, AMoveThatFailsLeavesThePlugInsWhereTheEntryNamesThem) {
  ASSERT_EQ(setup("/S").exitCode, 0u);
  const std::string other = makePlayerFolder("Winamp B");
  writeFile(pluginsOf(other), "a file where the Plugins folder would go");

  const ProcessRun run = setup("/S /D=" + other);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 2u);
  expectShippedDlls(player_);
  EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallLocation"), player_);
  EXPECT_EQ(readFile(pluginsOf(other)), "a file where the Plugins folder would go");
  EXPECT_EQ(uninstall().exitCode, 0u);
  expectNoDlls(player_);
}

struct WindowSearch {
  DWORD processId;
  std::vector<HWND> found;
};

BOOL CALLBACK collectProcessWindows(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->processId && IsWindowVisible(window)) search->found.push_back(window);
  return TRUE;
}

BOOL CALLBACK collectChildren(HWND window, LPARAM context) {
  if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
  return TRUE;
}

// The visible windows of a process, its top-level ones first, then all of
// their descendants.
std::vector<HWND> windowsOf(DWORD processId) {
  WindowSearch search{processId, {}};
  EnumWindows(collectProcessWindows, reinterpret_cast<LPARAM>(&search));
  std::vector<HWND> windows = search.found;
  for (HWND top : search.found) EnumChildWindows(top, collectChildren, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::string windowText(HWND window) {
  wchar_t text[1024] = L"";
  SendMessageW(window, WM_GETTEXT, sizeof text / sizeof text[0], reinterpret_cast<LPARAM>(text));
  return utf8(text);
}

std::string className(HWND window) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

bool isStatic(HWND window) { return lstrcmpiA(className(window).c_str(), "Static") == 0; }

HWND windowWithText(DWORD processId, const std::string& text) {
  for (HWND window : windowsOf(processId))
    if (windowText(window) == text) return window;
  return nullptr;
}

// A label of one line that its text does not fit shows only the words that
// fit, as "The plug-ins are" did. Labels tall enough for two lines wrap.
// The text is measured in the font of NSIS's pages, which their templates
// name (MS Shell Dlg, 8 points), made here: the pages' own font handle means
// nothing in another process.
void expectOneLineLabelsFit(DWORD processId) {
  const HDC screen = GetDC(nullptr);
  const HFONT font = CreateFontW(-MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72), 0, 0, 0, FW_DONTCARE, FALSE, FALSE,
                                 FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                 DEFAULT_PITCH, L"MS Shell Dlg");
  ReleaseDC(nullptr, screen);
  int labels = 0;
  for (HWND window : windowsOf(processId)) {
    if (!isStatic(window) || (GetWindowLongW(window, GWL_STYLE) & SS_TYPEMASK) != SS_LEFT) continue;
    const std::wstring text = wide(windowText(window));
    if (text.empty()) continue;
    RECT client;
    GetClientRect(window, &client);
    const HDC context = GetDC(window);
    const HGDIOBJ previous = SelectObject(context, font);
    TEXTMETRICW metrics;
    GetTextMetricsW(context, &metrics);
    SIZE extent;
    GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(context, previous);
    ReleaseDC(window, context);
    if (client.bottom >= 2 * metrics.tmHeight) continue;
    ++labels;
    EXPECT_LE(extent.cx, client.right) << "\"" << utf8(text) << "\" is cut";
  }
  DeleteObject(font);
  EXPECT_GT(labels, 0);
}

void pressButton(DWORD processId, const std::string& caption) {
  const HWND button = windowWithText(processId, caption);
  EXPECT_TRUE(button) << "no button " << caption;
  if (button) SendMessageW(button, BM_CLICK, 0, 0);
}

// The uninstaller as a user runs it from the list of installed programs (in
// place, so that its own process shows the pages): the confirmation page's
// labels read whole, and it ends on its finish page with the picture.
TEST_F(InstallerTest, TheUninstallersPagesReadWholeAndItEndsOnItsPicture) {
  ASSERT_EQ(setup("/S").exitCode, 0u);
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process;
  std::wstring commandLine = wide("\"" + uninstaller() + "\" _?=" + uninstallerFolder_);
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process));
  const DWORD id = process.dwProcessId;
  const bool confirming = host::eventually([&] { return windowWithText(id, "&Uninstall") != nullptr; }, kStepTimeoutMs);
  EXPECT_TRUE(confirming) << "no confirmation page";
  if (confirming) {
    expectOneLineLabelsFit(id);
    pressButton(id, "&Uninstall");
  }
  const bool finishing = confirming && host::eventually([&] {
    for (HWND window : windowsOf(id))
      if (isStatic(window) && (GetWindowLongW(window, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP &&
          SendMessageW(window, STM_GETIMAGE, IMAGE_BITMAP, 0))
        return true;
    return false;
  }, kStepTimeoutMs);
  EXPECT_TRUE(!confirming || finishing) << "no finish page with a picture";
  if (finishing) {
    EXPECT_TRUE(windowWithText(id, "The plug-ins are removed from " + plugins() + ".\r\n\r\n"
                                   "plugin.ini, with your leveler settings, stays there, and so does everything else in the folder."));
    pressButton(id, "&Finish");
  }
  if (!finishing || WaitForSingleObject(process.hProcess, kStepTimeoutMs) != WAIT_OBJECT_0)
    TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, kStepTimeoutMs);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(exitCode, 0u);
  expectNoDlls(player_);
}

struct Pixel {
  std::uint8_t blue, green, red, alpha;
};

// An icon image as 32-bit pixels, top row first: a bitmap as .ico files hold
// it, read as it lies, or a PNG, decoded by the system's imaging component.
std::vector<Pixel> iconPixels(const std::string& image, int size) {
  std::vector<Pixel> pixels(static_cast<std::size_t>(size) * size);
  if (image.compare(0, 4, "\x89PNG") != 0) {
    BITMAPINFOHEADER header;
    if (image.size() < sizeof header + 4 * pixels.size()) return {};
    std::memcpy(&header, image.data(), sizeof header);
    if (header.biWidth != size || header.biHeight != 2 * size || header.biBitCount != 32) return {};
    for (int y = 0; y < size; ++y)
      std::memcpy(&pixels[static_cast<std::size_t>(y) * size], image.data() + sizeof header + 4 * (size - 1 - y) * size, 4 * size);
    return pixels;
  }
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  UINT width = 0, height = 0;
  const bool decoded =
      SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) &&
      SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(image.data())),
                                             static_cast<DWORD>(image.size()))) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&width, &height)) &&
      width == static_cast<UINT>(size) && height == static_cast<UINT>(size) &&
      SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                      WICBitmapPaletteTypeCustom)) &&
      SUCCEEDED(converter->CopyPixels(nullptr, 4 * size, static_cast<UINT>(4 * pixels.size()),
                                      reinterpret_cast<BYTE*>(pixels.data())));
  for (IUnknown* object : std::initializer_list<IUnknown*>{converter, frame, decoder, stream, factory})
    if (object) object->Release();
  return decoded ? pixels : std::vector<Pixel>{};
}

// RT_ICON and RT_GROUP_ICON, for the wide resource functions.
const LPCWSTR kIconResource = MAKEINTRESOURCEW(3);
const LPCWSTR kIconGroupResource = MAKEINTRESOURCEW(14);

// The first, which the system shows.
BOOL CALLBACK firstResourceName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  reinterpret_cast<std::vector<LPWSTR>*>(names)->push_back(name);
  return FALSE;
}

#pragma pack(push, 2)
struct IconGroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bitsPerPixel;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// The installer's and the uninstaller's icon: the full meter's pointer at 16,
// 32, 48 and 256 pixels in full colour, 256 as PNG. Wherever a pixel covers
// pointer pixels of one colour alone, or transparent ones alone, it is that
// colour, opaque, or transparent.
TEST_F(InstallerTest, TheIconIsTheFullMetersPointerFrom16To256PixelsInFullColour) {
  ASSERT_EQ(setup("/S").exitCode, 0u);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const quillet::PointerImage fullMeter = quillet::pointerImage(quillet::kPointerCount - 1);
  for (const std::string& program : {setupPath, uninstaller()}) {
    const HMODULE file =
        LoadLibraryExW(wide(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(file) << program;
    std::vector<LPWSTR> groups;
    EnumResourceNamesW(file, kIconGroupResource, firstResourceName, reinterpret_cast<LONG_PTR>(&groups));
    ASSERT_EQ(groups.size(), 1u) << program;
    ASSERT_TRUE(IS_INTRESOURCE(groups[0])) << program;  // a name would not outlive the enumeration
    auto resource = [file](LPCWSTR name, LPCWSTR type) {
      const HRSRC found = FindResourceW(file, name, type);
      const HGLOBAL loaded = found ? LoadResource(file, found) : nullptr;
      return loaded ? std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(file, found)) : std::string();
    };
    const std::string group = resource(groups[0], kIconGroupResource);
    ASSERT_GE(group.size(), 6u) << program;
    const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    ASSERT_EQ(group.size(), 6 + count * sizeof(IconGroupEntry)) << program;
    std::vector<int> sizes;
    for (WORD i = 0; i < count; ++i) {
      IconGroupEntry entry;
      std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
      const int size = entry.width ? entry.width : 256;
      sizes.push_back(size);
      EXPECT_EQ(entry.bitsPerPixel, 32) << program << ", " << size;
      const std::string image = resource(MAKEINTRESOURCEW(entry.id), kIconResource);
      EXPECT_EQ(image.compare(0, 4, "\x89PNG") == 0, size == 256) << program << ", " << size;
      const std::vector<Pixel> pixels = iconPixels(image, size);
      ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size) * size) << program << ", " << size;
      int mismatches = 0;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          const int firstX = x * quillet::kPointerSize / size, lastX = ((x + 1) * quillet::kPointerSize - 1) / size;
          const int firstY = y * quillet::kPointerSize / size, lastY = ((y + 1) * quillet::kPointerSize - 1) / size;
          bool uniform = true;
          for (int sourceY = firstY; sourceY <= lastY; ++sourceY)
            for (int sourceX = firstX; sourceX <= lastX; ++sourceX)
              uniform = uniform && fullMeter.at(sourceX, sourceY) == fullMeter.at(firstX, firstY);
          if (!uniform) continue;
          const Pixel& pixel = pixels[static_cast<std::size_t>(y) * size + x];
          const quillet::Rgb colour = fullMeter.colour(firstX, firstY);
          const bool expected = fullMeter.opaque(firstX, firstY)
                                    ? pixel.alpha == 255 && pixel.red == colour.red && pixel.green == colour.green &&
                                          pixel.blue == colour.blue
                                    : pixel.alpha == 0;
          if (!expected) ++mismatches;
        }
      EXPECT_EQ(mismatches, 0) << program << ", " << size;
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 256})) << program;
    FreeLibrary(file);
  }
  CoUninitialize();
}

// Without winamp.exe in the folder, whether named with /D= or found in the
// player's record, a silent installation is refused and changes nothing.
TEST_F(InstallerTest, SilentInstallRefusesAFolderWithoutThePlayer) {
  ASSERT_TRUE(DeleteFileW(wide(player_ + "\\winamp.exe").c_str()));
  for (const std::string arguments : {"/S /D=" + player_, std::string("/S")}) {
    const ProcessRun run = setup(arguments);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 2u) << arguments;
    EXPECT_FALSE(exists(plugins())) << arguments;
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey)) << arguments;
    EXPECT_FALSE(exists(uninstallerFolder_)) << arguments;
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
