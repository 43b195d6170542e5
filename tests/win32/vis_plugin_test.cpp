// The shipped vis_quillet.dll driven through the host as the player drives it,
// with the host standing in for the system's pointer table.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cursor_recorder.h"
#include "plugin_host.h"
#include "pointer_art.h"
#include "pointer_meter.h"
#include "quitting_player.h"
#include "vis_host.h"

namespace {

constexpr DWORD kNormalPointer = 32512;  // OCR_NORMAL
constexpr const char* kClassName = "Quillet";

// The quit message the hidden window posts when destroyed, removed from this
// thread's queue so that it cannot end a later message box at once.
bool takeQuitMessage(WPARAM* exitCode = nullptr) {
  MSG message;
  if (!PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return false;
  if (exitCode) *exitCode = message.wParam;
  return true;
}

// The player's main window, owner of the plug-in's windows; never shown.
class OwnerWindow {
 public:
  OwnerWindow()
      : handle_(CreateWindowExA(0, "STATIC", "player", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                nullptr, nullptr)) {}
  ~OwnerWindow() { DestroyWindow(handle_); }
  HWND handle() const { return handle_; }

 private:
  HWND handle_;
};

// Waits, on a thread of its own, for a message box with `caption` shown by
// the thread that made this; notes its text and owner and presses OK.
class MessageBoxCloser {
 public:
  explicit MessageBoxCloser(const char* caption)
      : caption_(caption), boxThread_(GetCurrentThreadId()), thread_([this] { watch(); }) {}

  // After the box was closed, or 10 seconds without one.
  bool found() { return thread_.join(INFINITE) && found_; }
  const std::string& text() const { return text_; }
  HWND owner() const { return owner_; }

 private:
  void watch() {
    HWND box = nullptr;
    if (!host::eventually([&] { return (box = host::findThreadWindow(boxThread_, caption_)) != nullptr; }, 10000))
      return;
    EnumChildWindows(box, collectText, reinterpret_cast<LPARAM>(this));
    owner_ = GetWindow(box, GW_OWNER);
    found_ = true;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  }
  static BOOL CALLBACK collectText(HWND child, LPARAM self) {
    char className[32], text[256];
    GetClassNameA(child, className, sizeof className);
    GetWindowTextA(child, text, sizeof text);
    if (lstrcmpiA(className, "Static") == 0 && text[0]) reinterpret_cast<MessageBoxCloser*>(self)->text_ = text;
    return TRUE;
  }

  const char* caption_;
  DWORD boxThread_;
  bool found_ = false;
  std::string text_;
  HWND owner_ = nullptr;
  host::HostThread thread_;
};

// Acts on every creation of a window of class "Quillet" on `thread`: refuses
// it, or holds the thread inside the creation until release().
class WindowCreationHook {
 public:
  enum class Action { Refuse, Hold };
  explicit WindowCreationHook(Action action, DWORD thread = GetCurrentThreadId())
      : action_(action),
        held_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        hook_(SetWindowsHookExA(WH_CBT, onCreation, nullptr, thread)) {
    active_ = this;
  }
  ~WindowCreationHook() {
    release();
    UnhookWindowsHookEx(hook_);
    active_ = nullptr;
    CloseHandle(held_);
    CloseHandle(release_);
  }

  // From any thread.
  bool holding() const { return WaitForSingleObject(held_, 10000) == WAIT_OBJECT_0; }
  void release() { SetEvent(release_); }

 private:
  static LRESULT CALLBACK onCreation(int code, WPARAM wParam, LPARAM lParam) {
    char className[32];
    if (code == HCBT_CREATEWND && GetClassNameA(reinterpret_cast<HWND>(wParam), className, sizeof className) &&
        lstrcmpA(className, kClassName) == 0) {
      if (active_->action_ == Action::Refuse) return 1;
      SetEvent(active_->held_);
      WaitForSingleObject(active_->release_, INFINITE);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }

  static WindowCreationHook* active_;
  Action action_;
  HANDLE held_, release_;
  HHOOK hook_;
};

WindowCreationHook* WindowCreationHook::active_ = nullptr;

// A pointer of the player's own, unlike any the system or the meter has:
// destroyed by the "system" if handed over itself.
HCURSOR makePlayersPointer() {
  std::array<BYTE, 128> andMask, xorMask;
  for (std::size_t i = 0; i < andMask.size(); ++i) andMask[i] = static_cast<BYTE>(i * 37), xorMask[i] = 0x0F;
  return CreateCursor(GetModuleHandleA(nullptr), 5, 7, 32, 32, andMask.data(), xorMask.data());
}

using Bins = std::array<std::uint8_t, quillet::PointerMeter::kBinsRead>;
constexpr Bins kFullScale = {255, 255, 255, 255, 255, 255, 255};
constexpr Bins kSilence = {};

// One library lifetime in a folder of its own, its pointer calls recorded.
class VisPluginTest : public ::testing::Test {
 protected:
  VisPluginTest() { takeQuitMessage(); }
  ~VisPluginTest() override {
    plugin.finish();  // a test that left the meter running must not leave its window behind
    takeQuitMessage();
  }

  // Bins 0 to 6 of row 0; everything else the plug-in must not read is at full scale.
  void setSpectrum(const Bins& bins) {
    VisModule& module = plugin.module();
    std::fill(&module.spectrum[0][0], &module.spectrum[0][0] + sizeof module.spectrum, 255);
    std::fill(&module.wave[0][0], &module.wave[0][0] + sizeof module.wave, 255);
    std::copy(bins.begin(), bins.end(), module.spectrum[0]);
  }
  std::int32_t renderWith(const Bins& bins) {
    setSpectrum(bins);
    return plugin.render();
  }

  // The shared handle of image `index`, as the library's resources give it.
  HCURSOR image(int index) const {
    return LoadCursorA(plugin.instance(), MAKEINTRESOURCEA(quillet::pointerResourceId(index)));
  }
  host::PointerPicture picture(int index) const { return host::capturePointer(image(index)); }

  // The last pointer handed to the system: a fresh copy of image `index`.
  void expectLastInstalled(int index) const {
    ASSERT_FALSE(recorder.installations().empty());
    const host::CursorRecorder::Installation& last = recorder.installations().back();
    EXPECT_EQ(last.id, kNormalPointer);
    ASSERT_TRUE(last.valid) << "not a live pointer";
    EXPECT_NE(last.handle, image(index)) << "the library's own image, not a copy";
    EXPECT_TRUE(last.picture == picture(index)) << "expected image " << index;
  }

  bool classRegistered() const {
    WNDCLASSA windowClass;
    return GetClassInfoA(plugin.instance(), kClassName, &windowClass) != 0;
  }

  OwnerWindow owner;
  host::PluginFolder folder{host::besideThisProgram("vis_quillet.dll")};
  host::VisPlugin plugin{folder.dllPath(), owner.handle()};
  host::CursorRecorder recorder{plugin.instance()};
};

TEST_F(VisPluginTest, RecordsAsThePlayerReadsThem) {
  EXPECT_EQ(plugin.header().version, 0x101);
  EXPECT_STREQ(plugin.header().label, "Quillet");
  EXPECT_EQ(plugin.header().moduleAt(0), &plugin.module());
  EXPECT_EQ(plugin.header().moduleAt(1), nullptr);
  EXPECT_EQ(plugin.header().moduleAt(-1), nullptr);
  const VisModule& module = plugin.module();
  EXPECT_STREQ(module.label, "QUILLET");
  EXPECT_EQ(module.leadTime, 0);
  EXPECT_EQ(module.renderInterval, 15);
  EXPECT_EQ(module.spectrumChannels, 1);
  EXPECT_EQ(module.waveChannels, 0);
  EXPECT_EQ(module.pluginData, nullptr);
}

TEST_F(VisPluginTest, StartShowsImageZeroAndMakesTheHiddenWindow) {
  ASSERT_EQ(plugin.start(), 0);
  ASSERT_EQ(recorder.installations().size(), 1u);
  expectLastInstalled(0);

  WNDCLASSA windowClass;
  ASSERT_TRUE(GetClassInfoA(plugin.instance(), kClassName, &windowClass));
  EXPECT_EQ(windowClass.hCursor, LoadCursorA(nullptr, IDC_ARROW));
  EXPECT_EQ(windowClass.hIcon, nullptr);
  EXPECT_EQ(windowClass.hbrBackground, nullptr);
  EXPECT_EQ(windowClass.style, 0u);

  // This thread's only: other programs may run the meter meanwhile.
  const HWND window = host::findThreadWindow(GetCurrentThreadId(), "QUILLET");
  ASSERT_NE(window, nullptr);
  char className[32];
  GetClassNameA(window, className, sizeof className);
  EXPECT_STREQ(className, kClassName);
  EXPECT_EQ(GetWindow(window, GW_OWNER), owner.handle());
  EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetWindowLongA(window, GWL_EXSTYLE) & 0x00040080, 0x00040080);
  EXPECT_TRUE(GetWindowLongA(window, GWL_STYLE) & WS_SYSMENU);
}

// Every render hands the system a fresh copy of the image the meter picks from
// bins 0 to 6 of row 0; the copies before it were destroyed by the "system".
TEST_F(VisPluginTest, RenderShowsTheMetersImage) {
  ASSERT_EQ(plugin.start(), 0);
  ASSERT_EQ(renderWith(kFullScale), 0);
  expectLastInstalled(20);

  int silentRenders = 0;
  do {
    ASSERT_EQ(renderWith(kSilence), 0);
    ++silentRenders;
  } while (recorder.installations().back().picture != picture(0) && silentRenders < 20);
  EXPECT_LE(silentRenders, 14);

  quillet::PointerMeter reference(0);
  unsigned seed = 12345;
  for (int call = 0; call < 40; ++call) {
    Bins bins;
    for (std::uint8_t& bin : bins) bin = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    const std::size_t before = recorder.installations().size();
    renderWith(bins);
    ASSERT_EQ(recorder.installations().size(), before + 1);
    expectLastInstalled(reference.pickCursor(plugin.module().spectrum[0]));
  }
}

// Where the system takes nothing over, as Wine's does, the meter hands over
// its own images after the first: the very handles the library's resources
// give anyone who loads them, so the host knows each without reading pixels.
TEST(VisPluginWhereNothingIsTaken, HandsOverTheLibrarysOwnHandles) {
  host::PluginFolder folder{host::besideThisProgram("vis_quillet.dll")};
  host::VisPlugin plugin{folder.dllPath()};
  std::vector<HCURSOR> images;
  for (int index = 0; index < quillet::kPointerCount; ++index)
    images.push_back(LoadCursorA(plugin.instance(), MAKEINTRESOURCEA(quillet::pointerResourceId(index))));
  host::CursorRecorder recorder{plugin.instance(), host::HandOver::Kept, images};
  ASSERT_EQ(plugin.start(), 0);
  quillet::PointerMeter reference(0);
  unsigned seed = 99;
  for (int call = 0; call < 40; ++call) {
    for (int bin = 0; bin < quillet::PointerMeter::kBinsRead; ++bin)
      plugin.module().spectrum[0][bin] = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    plugin.render();
    const host::CursorRecorder::Installation& last = recorder.installations().back();
    ASSERT_EQ(last.knownIndex, reference.pickCursor(plugin.module().spectrum[0])) << "render " << call;
    EXPECT_TRUE(last.picture.colours.empty()) << "a known handle needs no picture";
  }
  plugin.finish();
  takeQuitMessage();
  const host::CursorRecorder::Installation& first = recorder.installations().front();
  EXPECT_EQ(first.knownIndex, -1) << "the first hand-over is a fresh pointer, to learn what the system does";
  EXPECT_TRUE(first.valid && first.picture == host::capturePointer(images[0]));
  for (const HCURSOR image : images) EXPECT_NO_THROW(host::capturePointer(image)) << "nothing handed over was destroyed";
}

TEST_F(VisPluginTest, FinishRestoresThePreviousPointerAndRemovesTheWindow) {
  const HCURSOR previous = makePlayersPointer();
  ASSERT_NE(previous, nullptr);
  const host::PointerPicture previousPicture = host::capturePointer(previous);
  SetCursor(previous);

  ASSERT_EQ(plugin.start(), 0);
  EXPECT_EQ(GetCursor(), previous);
  renderWith(kFullScale);
  plugin.finish();

  ASSERT_EQ(recorder.installations().size(), 3u);
  const host::CursorRecorder::Installation& restored = recorder.installations().back();
  EXPECT_EQ(restored.id, kNormalPointer);
  EXPECT_NE(restored.handle, previous);
  EXPECT_TRUE(restored.valid && restored.picture == previousPicture);
  EXPECT_TRUE(host::capturePointer(previous) == previousPicture) << "the player's pointer must stay intact";
  EXPECT_EQ(recorder.defaultRestores(), 0);

  EXPECT_EQ(host::findThreadWindow(GetCurrentThreadId(), "QUILLET"), nullptr);
  EXPECT_FALSE(classRegistered());
  WPARAM exitCode = 99;
  EXPECT_TRUE(takeQuitMessage(&exitCode));
  EXPECT_EQ(exitCode, 0u);
  SetCursor(nullptr);
  DestroyCursor(previous);
}

TEST_F(VisPluginTest, FinishWithoutAPreviousPointerRestoresTheDefaults) {
  SetCursor(nullptr);
  ASSERT_EQ(plugin.start(), 0);
  plugin.finish();
  EXPECT_EQ(recorder.installations().size(), 1u);
  EXPECT_EQ(recorder.defaultRestores(), 1);
}

// The system refusing the saved pointer: the user's pointer scheme comes back
// instead, and the refused copy is not left alive.
TEST_F(VisPluginTest, FinishFallsBackToTheDefaultsWhenTheSavedPointerIsRefused) {
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  ASSERT_EQ(plugin.start(), 0);
  renderWith(kFullScale);
  recorder.refuseHandOvers();
  plugin.finish();
  ASSERT_EQ(recorder.installations().size(), 3u);
  EXPECT_EQ(recorder.defaultRestores(), 1);
  EXPECT_FALSE(DestroyCursor(recorder.installations().back().handle)) << "the refused copy is still alive";
}

TEST_F(VisPluginTest, ShownLevelCarriesOverToTheNextStart) {
  ASSERT_EQ(plugin.start(), 0);
  renderWith(kFullScale);  // level 265
  plugin.finish();
  takeQuitMessage();
  ASSERT_EQ(plugin.start(), 0);
  expectLastInstalled(0);
  renderWith(kSilence);  // 245: image 18
  expectLastInstalled(18);
}

TEST_F(VisPluginTest, RenderAndFinishWithoutStartTouchNothing) {
  EXPECT_EQ(renderWith(kFullScale), 0);
  plugin.finish();
  EXPECT_TRUE(recorder.installations().empty());
  EXPECT_EQ(recorder.defaultRestores(), 0);
  EXPECT_FALSE(takeQuitMessage());
}

TEST_F(VisPluginTest, StartReportsAClassAlreadyRegistered) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = plugin.instance();
  windowClass.lpszClassName = kClassName;
  ASSERT_TRUE(RegisterClassA(&windowClass));

  MessageBoxCloser closer("blah");
  EXPECT_EQ(plugin.start(), 1);
  ASSERT_TRUE(closer.found());
  EXPECT_EQ(closer.text(), "Error registering window class");
  EXPECT_EQ(closer.owner(), owner.handle());
  EXPECT_TRUE(recorder.installations().empty());

  // The failed start left nothing for finish or render to act on.
  renderWith(kFullScale);
  plugin.finish();
  EXPECT_TRUE(recorder.installations().empty());
  EXPECT_EQ(recorder.defaultRestores(), 0);
  EXPECT_TRUE(classRegistered()) << "finish removed a class that it did not register";
  UnregisterClassA(kClassName, plugin.instance());
}

TEST_F(VisPluginTest, StartReportsAFailedWindowAndCanStartLater) {
  {
    WindowCreationHook refusal(WindowCreationHook::Action::Refuse);
    MessageBoxCloser closer("blah");
    EXPECT_EQ(plugin.start(), 1);
    ASSERT_TRUE(closer.found());
    EXPECT_EQ(closer.text(), "Error creating window");
    EXPECT_EQ(closer.owner(), owner.handle());
  }
  EXPECT_TRUE(recorder.installations().empty());
  ASSERT_FALSE(classRegistered()) << "a later start would fail to register it";

  ASSERT_EQ(plugin.start(), 0);
  expectLastInstalled(0);
}

TEST_F(VisPluginTest, ConfigureShowsTheCredit) {
  MessageBoxCloser closer("Config");
  plugin.configure();
  ASSERT_TRUE(closer.found());
  EXPECT_NE(closer.text().find("Quillet"), std::string::npos) << closer.text();
  EXPECT_EQ(closer.owner(), owner.handle());
}

TEST_F(VisPluginTest, SlotsWorkWithAMisalignedStack) {
  VisModule* module = &plugin.module();
  ASSERT_EQ(host::callWithMisalignedStack(reinterpret_cast<const void*>(module->start), module, nullptr), 0);
  setSpectrum(kFullScale);
  ASSERT_EQ(host::callWithMisalignedStack(reinterpret_cast<const void*>(module->render), module, nullptr), 0);
  expectLastInstalled(20);
  host::callWithMisalignedStack(reinterpret_cast<const void*>(module->finish), module, nullptr);
  EXPECT_EQ(recorder.installations().size(), 3u);
  EXPECT_FALSE(classRegistered());
}

// --- Threads and the real system ---

// A thread of the player's that runs what it is given, reading its messages
// meanwhile or not, as the player's threads may.
class PlayerThread {
 public:
  explicit PlayerThread(bool readsMessages)
      : readsMessages_(readsMessages),
        wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        done_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        thread_([this] { loop(); }) {}
  ~PlayerThread() { stop(); }

  // Runs `task` there; false (after closing what blocks it) when it did not
  // end in time, as when a message box waits for a user.
  bool run(std::function<void()> task) {
    begin(std::move(task));
    for (int waited = 0; waited < 10000; waited += 20) {
      if (WaitForSingleObject(done_, 20) == WAIT_OBJECT_0) return true;
      if (HWND box = messageBox()) {
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        WaitForSingleObject(done_, 10000);
        return false;
      }
    }
    return false;
  }
  // Starts `task` there and returns; ended() then waits for it.
  void begin(std::function<void()> task) {
    task_ = std::move(task);
    SetEvent(wake_);
  }
  bool ended() const { return WaitForSingleObject(done_, 10000) == WAIT_OBJECT_0; }
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    run(nullptr);
    thread_.join(10000);
  }
  DWORD id() const { return GetThreadId(thread_.handle()); }
  bool sawQuit() const { return sawQuit_; }
  // Asked on the thread itself: reading the caption of another thread's
  // window waits for that thread to answer, and this one may read no messages.
  HWND hiddenWindow() {
    HWND found = nullptr;
    run([&] { found = host::findThreadWindow(GetCurrentThreadId(), "QUILLET"); });
    return found;
  }

 private:
  void loop() {
    for (;;) {
      if (readsMessages_) {
        const DWORD woken = MsgWaitForMultipleObjects(1, &wake_, FALSE, INFINITE, QS_ALLINPUT);
        for (MSG message; PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);) {
          if (message.message == WM_QUIT) sawQuit_ = true;
          DispatchMessageA(&message);
        }
        if (woken != WAIT_OBJECT_0) continue;
      } else {
        WaitForSingleObject(wake_, INFINITE);
      }
      const bool last = !task_;
      if (task_) task_();
      SetEvent(done_);
      if (last) return;
    }
  }

  // A message box of the thread's, found without sending it anything: a
  // thread that reads no messages could not answer.
  HWND messageBox() const {
    HWND found = nullptr;
    EnumThreadWindows(id(), matchDialogClass, reinterpret_cast<LPARAM>(&found));
    return found;
  }
  static BOOL CALLBACK matchDialogClass(HWND window, LPARAM result) {
    char className[16] = "";
    GetClassNameA(window, className, sizeof className);
    if (std::string(className) != "#32770") return TRUE;
    *reinterpret_cast<HWND*>(result) = window;
    return FALSE;
  }

  bool readsMessages_;
  HANDLE wake_, done_;
  std::function<void()> task_;
  bool sawQuit_ = false;
  bool stopped_ = false;
  host::HostThread thread_;
};

// Some players finish from another thread than the one that started: the
// window and class of that run go as soon as they can, and every later start
// works, on any thread, without a message box.
TEST(VisPluginThreads, FinishFromAnotherThreadLeavesLaterStartsWorking) {
  for (const bool startThreadReadsMessages : {true, false}) {
    SCOPED_TRACE(startThreadReadsMessages ? "the start thread reads messages" : "the start thread reads none");
    host::PluginFolder folder{host::besideThisProgram("vis_quillet.dll")};
    host::VisPlugin plugin{folder.dllPath()};
    const auto classRegistered = [&] {
      WNDCLASSA windowClass;
      return GetClassInfoA(plugin.instance(), kClassName, &windowClass) != 0;
    };
    std::int32_t result = -1;
    const auto start = [&] { result = plugin.start(); };
    const auto finish = [&] { plugin.finish(); };

    PlayerThread a(startThreadReadsMessages), b(true);
    ASSERT_TRUE(a.run(start));
    ASSERT_EQ(result, 0);
    const HWND first = a.hiddenWindow();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(b.run(finish));
    if (startThreadReadsMessages) {
      // Closed by its own thread as soon as that reads its messages; the
      // class goes at the next start.
      EXPECT_TRUE(host::eventually([&] { return !IsWindow(first); }, 10000));
    }

    ASSERT_TRUE(b.run(start)) << "a message box on B";
    EXPECT_EQ(result, 0);
    EXPECT_NE(b.hiddenWindow(), nullptr);
    result = -1;
    EXPECT_FALSE(b.run(start)) << "a start while running shows its message box";
    EXPECT_EQ(result, 1) << "a start while running fails";
    ASSERT_TRUE(b.run(finish));
    EXPECT_EQ(b.hiddenWindow(), nullptr);

    a.stop();  // the system destroys the windows of a thread that ends
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(a.sawQuit()) << "the start thread was told to quit by another's finish";
    PlayerThread c(true);
    ASSERT_TRUE(c.run(start)) << "a message box on C";
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(c.run(finish));
    EXPECT_EQ(c.hiddenWindow(), nullptr);
    EXPECT_FALSE(classRegistered());
  }
}

// The player's own window procedure, dispatched by the Config box's modal
// loop (a tray icon's exit, a hot key, a second instance), finishes and
// unloads the meter on the box's own thread: the box's code stays mapped
// until configure returns, and the library goes then.
TEST(VisPluginThreads, FinishAndUnloadFromTheConfigBoxsLoop) {
  host::PluginFolder folder{host::besideThisProgram("vis_quillet.dll")};
  auto plugin = std::make_unique<host::VisPlugin>(folder.dllPath());
  const std::wstring dllPath = folder.wideDllPath();
  std::atomic<bool> unloaded{false};
  bool loadedAfterUnload = false;
  std::atomic<const QuittingPlayerWindow*> playerWindow{nullptr};
  host::HostThread thread([&] {
    const QuittingPlayerWindow window([&] {
      plugin->finish();
      plugin.reset();
      loadedAfterUnload = GetModuleHandleW(dllPath.c_str()) != nullptr;
      unloaded = true;
    });
    playerWindow = &window;
    if (plugin->start() == 0) plugin->configure();
  });
  const DWORD threadId = GetThreadId(thread.handle());
  ASSERT_TRUE(host::eventually([&] { return host::findThreadWindow(threadId, "Config") != nullptr; }, 10000));
  playerWindow.load()->quit();
  EXPECT_TRUE(host::eventually([&] { return unloaded.load(); }, 10000));
  // The quit message that finish posts on the box's thread may have ended the box already.
  if (const HWND box = host::findThreadWindow(threadId, "Config")) PostMessageA(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(thread.join(10000)) << "configure did not return";
  EXPECT_TRUE(loadedAfterUnload) << "unmapped under the box";
  EXPECT_EQ(GetModuleHandleW(dllPath.c_str()), nullptr);
}

// Stands in for the system's pointer table for one loaded module, on any
// thread: notes each hand-over (a pointer, or the user's scheme back) with the
// thread that made it, in the order they happened, and takes over what it is
// given, as Windows does. It can hold a thread inside its next hand-over, the
// image not yet in place. Given the user's pointer, it also stands in for the
// current pointer as GetCursor shows it where installing rewrites the
// system's own pointer: the user's at first and after each reload of the
// user's scheme, else what was handed over last.
class SharedPointerTable {
 public:
  enum class Kind { Pointer, UserScheme };
  struct HandOver {
    DWORD thread;
    Kind kind;
    bool showsUsersPointer;  // the scheme always; a pointer only where the table knows the user's
  };

  explicit SharedPointerTable(HMODULE module, HCURSOR usersPointer = nullptr)
      : setSystemCursor_(module, "user32.dll", "SetSystemCursor", reinterpret_cast<const void*>(&setSystemCursor)),
        systemParametersInfo_(module, "user32.dll", "SystemParametersInfoA",
                              reinterpret_cast<const void*>(&systemParametersInfo)),
        usersPointer_(usersPointer),
        current_(usersPointer),
        held_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        release_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    if (usersPointer) {
      usersPicture_ = host::capturePointer(usersPointer);
      getCursor_.emplace(module, "user32.dll", "GetCursor", reinterpret_cast<const void*>(&getCursor));
    }
    active_ = this;
  }
  ~SharedPointerTable() {
    releaseAll();
    active_ = nullptr;
    CloseHandle(held_);
    CloseHandle(release_);
    for (long i = 0; i < std::min<long>(copyCount_, kCapacity); ++i) DestroyCursor(copies_[i]);
  }

  // While no slot runs.
  void clear() { count_ = 0; }
  long count() const { return count_; }
  HandOver at(long index) const { return handOvers_[index]; }
  HandOver last() const { return handOvers_[std::min<long>(count_, kCapacity) - 1]; }
  // Whether a meter image came after the user's pointer among hand-overs
  // `from` to `to` (excluded).
  bool imageAfterUsersPointer(long from, long to) const {
    bool usersBack = false;
    for (long i = from; i < to; ++i) {
      if (usersBack && !handOvers_[i].showsUsersPointer) return true;
      usersBack = usersBack || handOvers_[i].showsUsersPointer;
    }
    return false;
  }

  // The next hand-over on `thread` waits inside the table until release();
  // from any thread, also while another hand-over of `thread` is held.
  void holdNextOn(DWORD thread) {
    ResetEvent(held_);
    holdThread_ = thread;
  }
  bool holding() const { return WaitForSingleObject(held_, 10000) == WAIT_OBJECT_0; }
  void release() { SetEvent(release_); }
  // Releases a held thread and holds none from now on.
  void releaseAll() {
    holdThread_ = 0;
    SetEvent(release_);
  }

 private:
  static constexpr long kCapacity = 1 << 16;

  void note(Kind kind, HCURSOR pointer) {
    const DWORD thread = GetCurrentThreadId();
    DWORD held = thread;
    if (holdThread_.compare_exchange_strong(held, 0)) {
      SetEvent(held_);
      WaitForSingleObject(release_, INFINITE);
    }
    bool showsUsersPointer = kind == Kind::UserScheme;
    if (usersPointer_) {
      if (kind == Kind::Pointer) {
        showsUsersPointer = host::capturePointer(pointer) == usersPicture_;
        const long copy = copyCount_++;
        if (copy < kCapacity) current_ = copies_[copy] = CopyIcon(pointer);
      } else {
        current_ = usersPointer_;
      }
    }
    const long slot = count_++;
    if (slot < kCapacity) handOvers_[slot] = {thread, kind, showsUsersPointer};
  }
  static BOOL WINAPI setSystemCursor(HCURSOR pointer, DWORD) {
    active_->note(Kind::Pointer, pointer);
    DestroyCursor(pointer);
    return TRUE;
  }
  static BOOL WINAPI systemParametersInfo(UINT action, UINT uiParam, void* pvParam, UINT winIni) {
    if (action == SPI_SETCURSORS) {
      active_->note(Kind::UserScheme, nullptr);
      return TRUE;
    }
    using Original = BOOL(WINAPI*)(UINT, UINT, void*, UINT);
    return reinterpret_cast<Original>(active_->systemParametersInfo_.original())(action, uiParam, pvParam, winIni);
  }
  static HCURSOR WINAPI getCursor() { return active_->current_; }

  static SharedPointerTable* active_;
  host::ImportPatch setSystemCursor_;
  host::ImportPatch systemParametersInfo_;
  std::optional<host::ImportPatch> getCursor_;
  HCURSOR usersPointer_;
  host::PointerPicture usersPicture_;
  std::atomic<HCURSOR> current_;
  std::atomic<long> count_{0};
  std::vector<HandOver> handOvers_ = std::vector<HandOver>(kCapacity);
  std::atomic<long> copyCount_{0};
  std::vector<HCURSOR> copies_ = std::vector<HCURSOR>(kCapacity);
  std::atomic<DWORD> holdThread_{0};
  HANDLE held_, release_;
};

SharedPointerTable* SharedPointerTable::active_ = nullptr;

// The player's visualization thread: starts the meter and renders back to
// back until told that finish has returned elsewhere, then renders once more.
class BusyRenderer {
 public:
  BusyRenderer(const host::VisPlugin& plugin, int rendersBeforeReady)
      : plugin_(plugin),
        rendersBeforeReady_(rendersBeforeReady),
        ready_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        thread_([this] { loop(); }) {}
  ~BusyRenderer() {
    finishReturned();
    thread_.join(INFINITE);
    CloseHandle(ready_);
  }

  // Started, and rendered the given number of times.
  bool ready() const { return WaitForSingleObject(ready_, 10000) == WAIT_OBJECT_0; }
  void finishReturned() { finishReturned_ = true; }
  bool ended() const { return thread_.join(10000); }
  DWORD id() const { return GetThreadId(thread_.handle()); }

 private:
  void loop() {
    if (plugin_.start() != 0) return;
    for (int renders = 0; !finishReturned_; ++renders) {
      if (renders == rendersBeforeReady_) SetEvent(ready_);
      plugin_.render();
    }
    plugin_.render();
  }

  const host::VisPlugin& plugin_;
  int rendersBeforeReady_;
  std::atomic<bool> finishReturned_{false};
  HANDLE ready_;
  host::HostThread thread_;
};

// A player that renders on its own thread and stops the meter from another:
// once finish has returned, the last pointer handed over is the user's, put
// back by finish itself; no render may install one after it.
TEST(VisPluginThreads, RenderRacingFinishLeavesTheUsersPointer) {
  host::PluginFolder folder{host::besideThisProgram("vis_quillet.dll")};
  host::VisPlugin plugin{folder.dllPath()};
  SharedPointerTable table(plugin.instance());
  constexpr int kRounds = 100;
  int meterLeftInPlace = 0, handedOverAfterFinish = 0;
  for (int round = 0; round < kRounds; ++round) {
    table.clear();
    BusyRenderer renderer(plugin, 1 + round % 7);
    ASSERT_TRUE(renderer.ready()) << "round " << round;
    plugin.finish();
    const long handOversAtReturn = table.count();
    renderer.finishReturned();
    ASSERT_TRUE(renderer.ended()) << "round " << round;
    meterLeftInPlace += table.last().thread != GetCurrentThreadId();
    handedOverAfterFinish += table.count() != handOversAtReturn;
  }
  EXPECT_EQ(meterLeftInPlace, 0) << "rounds of " << kRounds << " that left a meter image in place";
  EXPECT_EQ(handedOverAfterFinish, 0) << "rounds of " << kRounds << " with a hand-over after finish returned";
}

// Stands in for the clock that the plug-in's waits read, for one loaded
// module: its time stands still until advance(), so that a wait ends only
// when what it waits for happens or the test lets its patience run out. It
// notes each thread that slept, as every wait of the plug-in does.
class StandInClock {
 public:
  explicit StandInClock(HMODULE module)
      : tickCount_(module, "kernel32.dll", "GetTickCount", reinterpret_cast<const void*>(&tickCount)),
        sleep_(module, "kernel32.dll", "Sleep", reinterpret_cast<const void*>(&sleep)) {
    active_ = this;
  }
  ~StandInClock() { active_ = nullptr; }

  void advance(DWORD ms) { now_ += ms; }
  bool sleptOn(DWORD thread) const {
    return std::any_of(sleepers_.begin(), sleepers_.end(),
                       [&](const std::atomic<DWORD>& slot) { return slot == thread; });
  }
  // Whether `thread` waits within 10 seconds.
  bool waits(DWORD thread) const { return host::eventually([&] { return sleptOn(thread); }, 10000); }

 private:
  static DWORD WINAPI tickCount() { return active_->now_; }
  static void WINAPI sleep(DWORD ms) {
    active_->noteSleeper(GetCurrentThreadId());
    Sleep(ms);  // this program's own import: the system's
  }
  void noteSleeper(DWORD thread) {
    if (sleptOn(thread)) return;
    for (std::atomic<DWORD>& slot : sleepers_) {
      DWORD empty = 0;
      if (slot.compare_exchange_strong(empty, thread)) return;
    }
  }

  static StandInClock* active_;
  host::ImportPatch tickCount_;
  host::ImportPatch sleep_;
  std::atomic<DWORD> now_{0};
  std::array<std::atomic<DWORD>, 16> sleepers_{};
};

StandInClock* StandInClock::active_ = nullptr;

// Lets every wait of the plug-in run out of patience.
constexpr DWORD kPastEveryPatience = 60000;

// One library lifetime driven by three player threads that read their
// messages, with the pointer table and the clock stood in for and a pointer
// of the user's own in place.
class VisPluginThreadsTest : public ::testing::Test {
 protected:
  ~VisPluginThreadsTest() override {
    // A test that stopped early must not leave a thread held.
    table.releaseAll();
    clock.advance(kPastEveryPatience);
  }

  bool classRegistered() const {
    WNDCLASSA windowClass;
    return GetClassInfoA(plugin.instance(), kClassName, &windowClass) != 0;
  }
  long handOversOn(const PlayerThread& thread, long from, long to) const {
    long count = 0;
    for (long i = from; i < to; ++i) count += table.at(i).thread == thread.id();
    return count;
  }

  struct UsersPointer {
    HCURSOR handle = makePlayersPointer();
    ~UsersPointer() { DestroyCursor(handle); }
  } usersPointer;
  host::PluginFolder folder{host::besideThisProgram("vis_quillet.dll")};
  host::VisPlugin plugin{folder.dllPath()};
  SharedPointerTable table{plugin.instance(), usersPointer.handle};
  StandInClock clock{plugin.instance()};
  PlayerThread first{true}, finisher{true}, second{true};
  std::int32_t result = -1;
};

// The player stops the meter from another thread while start is under way
// (it quits during start-up, or toggles the visualization quickly): finish
// returns at once, and once start has returned too, the meter is stopped, its
// window (destroyed by its own thread, which gets no quit message) and class
// are gone, and the user's pointer is back; the next start works as usual.
enum class StartHeld { WhileItsWindowIsMade, AtItsFirstImage };

class FinishDuringStartTest : public VisPluginThreadsTest, public ::testing::WithParamInterface<StartHeld> {};

TEST_P(FinishDuringStartTest, LeavesTheMeterStopped) {
  std::optional<WindowCreationHook> creationHold;
  if (GetParam() == StartHeld::WhileItsWindowIsMade) {
    creationHold.emplace(WindowCreationHook::Action::Hold, first.id());
  } else {
    table.holdNextOn(first.id());
  }
  first.begin([&] { result = plugin.start(); });
  ASSERT_TRUE(creationHold ? creationHold->holding() : table.holding());
  plugin.finish();
  if (creationHold) {
    creationHold->release();
  } else {
    table.release();
  }
  ASSERT_TRUE(first.ended());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(first.hiddenWindow(), nullptr);
  EXPECT_FALSE(classRegistered());
  EXPECT_FALSE(first.sawQuit());
  ASSERT_GT(table.count(), 0);
  EXPECT_TRUE(table.last().showsUsersPointer) << "a meter image left in place";

  const long before = table.count();
  ASSERT_TRUE(first.run([&] { result = plugin.start(), plugin.render(), plugin.finish(); }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(table.count(), before + 3) << "start, render and finish each hand one pointer over";
  EXPECT_TRUE(table.last().showsUsersPointer);
  EXPECT_FALSE(classRegistered());
}

INSTANTIATE_TEST_SUITE_P(VisPluginThreads, FinishDuringStartTest,
                         ::testing::Values(StartHeld::WhileItsWindowIsMade, StartHeld::AtItsFirstImage),
                         [](const ::testing::TestParamInfo<StartHeld>& held) -> std::string {
                           return held.param == StartHeld::WhileItsWindowIsMade ? "WhileItsWindowIsMade"
                                                                                 : "AtItsFirstImage";
                         });

// A finish from another thread waits for the render under way; a start on a
// third thread meanwhile waits for that finish, and the run it starts is its
// own: the finish leaves its window, saved pointer and renders alone.
TEST_F(VisPluginThreadsTest, StartWhileAFinishWaitsStartsARunOfItsOwn) {
  ASSERT_TRUE(first.run([&] { result = plugin.start(); }));
  ASSERT_EQ(result, 0);
  const HWND firstWindow = first.hiddenWindow();
  table.holdNextOn(first.id());
  first.begin([&] { plugin.render(); });
  ASSERT_TRUE(table.holding());
  finisher.begin([&] { plugin.finish(); });
  ASSERT_TRUE(clock.waits(finisher.id()));
  second.begin([&] { result = plugin.start(); });
  EXPECT_TRUE(clock.waits(second.id())) << "start did not wait for the finish under way";
  table.release();
  ASSERT_TRUE(first.ended() && finisher.ended() && second.ended());
  ASSERT_EQ(result, 0);
  EXPECT_FALSE(table.last().showsUsersPointer) << "the second run shows no image of its own";
  EXPECT_TRUE(host::eventually([&] { return !IsWindow(firstWindow); }, 10000));
  EXPECT_NE(second.hiddenWindow(), nullptr);

  const long before = table.count();
  ASSERT_TRUE(second.run([&] { plugin.render(); }));
  EXPECT_EQ(table.count(), before + 1) << "the second run's render handed nothing over";
  ASSERT_TRUE(second.run([&] { plugin.finish(); }));
  EXPECT_EQ(table.last().kind, SharedPointerTable::Kind::Pointer) << "not the pointer saved at its start";
  EXPECT_TRUE(table.last().showsUsersPointer);
  EXPECT_EQ(second.hiddenWindow(), nullptr);
  EXPECT_FALSE(classRegistered());
}

// A render held in its hand-over past its finish's patience (its thread
// suspended, say) is left behind: that finish returns and gives nothing back,
// so no meter image follows the user's pointer before the next start, which
// then cannot take one for the user's; the next run, on a thread of its own,
// starts, renders and finishes without waiting for it, and its finish gives
// the user's pointer back; and once the render has left, whenever it
// resumes, the user's pointer is in place.
enum class HeldRenderResumes { BeforeTheNextStart, GivingThePointerBackDuringIt, AfterTheNextFinish };

class RenderLeftBehindTest : public VisPluginThreadsTest, public ::testing::WithParamInterface<HeldRenderResumes> {
 protected:
  void resumeHeldRender() {
    table.release();
    ASSERT_TRUE(first.ended());
  }
};

TEST_P(RenderLeftBehindTest, NeitherDelaysNorSpoilsTheNextRun) {
  ASSERT_TRUE(first.run([&] { result = plugin.start(); }));
  ASSERT_EQ(result, 0);
  table.holdNextOn(first.id());
  first.begin([&] { plugin.render(); });
  ASSERT_TRUE(table.holding());
  const long finishBegan = table.count();
  finisher.begin([&] { plugin.finish(); });
  ASSERT_TRUE(clock.waits(finisher.id()));
  clock.advance(kPastEveryPatience);
  ASSERT_TRUE(finisher.ended());

  if (GetParam() == HeldRenderResumes::BeforeTheNextStart) resumeHeldRender();
  if (GetParam() == HeldRenderResumes::GivingThePointerBackDuringIt) {
    table.holdNextOn(first.id());  // its next hand-over: the user's pointer back
    table.release();
    ASSERT_TRUE(table.holding());
  }
  const long nextStartBegan = table.count();
  ASSERT_TRUE(second.run([&] {
    result = plugin.start();
    for (int i = 0; i < 3; ++i) plugin.render();
  }));
  EXPECT_EQ(result, 0);
  if (GetParam() == HeldRenderResumes::GivingThePointerBackDuringIt) resumeHeldRender();
  const long nextFinishBegan = table.count();
  EXPECT_EQ(handOversOn(second, nextStartBegan, nextFinishBegan), 4) << "start and three renders";
  ASSERT_TRUE(second.run([&] { plugin.finish(); }));
  EXPECT_FALSE(clock.sleptOn(second.id())) << "the next run waited for the render left behind";
  if (GetParam() == HeldRenderResumes::AfterTheNextFinish) resumeHeldRender();

  EXPECT_FALSE(table.imageAfterUsersPointer(finishBegan, nextStartBegan));
  ASSERT_GT(table.count(), nextFinishBegan);
  EXPECT_TRUE(table.at(nextFinishBegan).showsUsersPointer) << "the next run's finish put no pointer of the user's back";
  EXPECT_TRUE(table.last().showsUsersPointer) << "a meter image left in place";
}

INSTANTIATE_TEST_SUITE_P(VisPluginThreads, RenderLeftBehindTest,
                         ::testing::Values(HeldRenderResumes::BeforeTheNextStart,
                                           HeldRenderResumes::GivingThePointerBackDuringIt,
                                           HeldRenderResumes::AfterTheNextFinish),
                         [](const ::testing::TestParamInfo<HeldRenderResumes>& resumes) -> std::string {
                           switch (resumes.param) {
                             case HeldRenderResumes::BeforeTheNextStart: return "BeforeTheNextStart";
                             case HeldRenderResumes::GivingThePointerBackDuringIt:
                               return "GivingThePointerBackDuringIt";
                             case HeldRenderResumes::AfterTheNextFinish: return "AfterTheNextFinish";
                           }
                           return "";
                         });

// The top of the handle table that pointers take their handles from: the
// system hands out freed slots first, so the highest slot among enough fresh
// pointers (more than there are freed slots) lies at the top, which grows
// with every pointer left alive. Wine keeps one table for every process of a
// prefix, windows included: the test runs alone in it (see CMakeLists.txt).
unsigned pointerHandleTop() {
  constexpr int kProbes = 4096;
  static const BYTE andMask[128] = {}, xorMask[128] = {};
  std::vector<HCURSOR> probes;
  unsigned top = 0;
  for (int i = 0; i < kProbes; ++i) {
    const HCURSOR probe = CreateCursor(GetModuleHandleA(nullptr), 0, 0, 32, 32, andMask, xorMask);
    if (!probe) return UINT_MAX;  // the table is full
    probes.push_back(probe);
    top = std::max<unsigned>(top, LOWORD(reinterpret_cast<UINT_PTR>(probe)));
  }
  for (const HCURSOR probe : probes) DestroyCursor(probe);
  return top;
}

TEST(VisPluginOnTheRealSystem, RendersLeaveNoPointerAlive) {
  host::PluginFolder folder{host::besideThisProgram("vis_quillet.dll")};
  host::VisPlugin plugin{folder.dllPath()};
  unsigned seed = 7;
  const auto meterRun = [&](int renders) {
    ASSERT_EQ(plugin.start(), 0);
    for (int i = 0; i < renders; ++i) {
      for (int bin = 0; bin < quillet::PointerMeter::kBinsRead; ++bin)
        plugin.module().spectrum[0][bin] = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
      plugin.render();
    }
    plugin.finish();
    takeQuitMessage();
  };
  meterRun(100);  // the library's shared images, loaded once and kept, are in place before measuring
  const unsigned before = pointerHandleTop();
  ASSERT_NE(before, UINT_MAX);
  for (int run = 0; run < 10; ++run) meterRun(5000);
  const unsigned after = pointerHandleTop();
  // Alone in its prefix the top stays where it was (Wine 8.0: growth 0 in 30
  // runs, 20 of them with every core busy); Wine numbers its handles in steps
  // of 2, so one pointer kept per run would add 20.
  constexpr unsigned kMargin = 8;
  EXPECT_LT(after, before + kMargin) << "pointers left alive: the top grew by " << int(after - before);
}

}  // namespace
