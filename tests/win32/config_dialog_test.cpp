// The configuration dialog of the shipped dsp_orlix.dll, driven as a user
// would while another thread delivers blocks: the host calls configure on a
// thread of its own, finds the dialog, sends trackbar and button messages and
// reads the fields back. Every wait has a timeout, so that a deadlock fails a
// test instead of hanging it.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "control_ids.h"
#include "plugin_host.h"
#include "quitting_player.h"
#include "test_files.h"

namespace {

constexpr const char* kCaption = "Quindle Configuration";
constexpr DWORD kPatienceMs = 10000;

template <class Condition>
bool eventually(Condition done, DWORD timeoutMs = kPatienceMs) {
  return host::eventually(done, timeoutMs);
}

std::string windowText(HWND window) {
  char text[64] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

BOOL CALLBACK countDialogs(HWND window, LPARAM context) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() && windowText(window) == kCaption) ++*reinterpret_cast<int*>(context);
  return TRUE;
}

int dialogsInThisProcess() {
  int count = 0;
  EnumWindows(countDialogs, reinterpret_cast<LPARAM>(&count));
  return count;
}

// A message to another thread's window that fails the test after a timeout
// instead of waiting for ever.
LRESULT sendOrFail(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, kPatienceMs, &result))
    ADD_FAILURE() << "window " << window << " did not answer message " << message;
  return static_cast<LRESULT>(result);
}

// The dialog opened by `configure` on a thread of its own, closed with OK at
// the latest when this goes out of scope.
class OpenDialog {
 public:
  explicit OpenDialog(const host::DspPlugin& plugin) : OpenDialog([&plugin] { plugin.configure(); }) {}
  // `configureThread` calls configure, after whatever the host's thread does first.
  explicit OpenDialog(std::function<void()> configureThread)
      : thread_(std::make_unique<host::HostThread>(std::move(configureThread))) {
    const DWORD threadId = GetThreadId(thread_->handle());
    // Shown once the dialog has initialised.
    HWND found = nullptr;
    if (eventually([&] {
          found = host::findThreadWindow(threadId, kCaption);
          return found && IsWindowVisible(found);
        }))
      window_ = found;
  }

  ~OpenDialog() {
    const DWORD threadId = GetThreadId(thread_->handle());
    for (int attempt = 0; attempt < 3 && !closed(); ++attempt)
      if (HWND open = host::findThreadWindow(threadId, kCaption))
        SendMessageTimeoutA(open, WM_COMMAND, IDOK, 0, SMTO_NORMAL, kPatienceMs, nullptr);
    if (!thread_->join(kPatienceMs)) {
      ADD_FAILURE() << "configure did not return";
      TerminateThread(thread_->handle(), 1);  // a hung thread would hang the whole test program
    }
  }

  bool opened() const { return window_ != nullptr; }
  HWND window() const { return window_; }
  HANDLE thread() const { return thread_->handle(); }
  bool closed() const { return thread_->join(0); }

  HWND control(int id) const { return GetDlgItem(window_, id); }
  std::string text(int id) const {
    char text[64] = "";
    sendOrFail(control(id), WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
  }
  bool showsEventually(int id, const std::string& expected) const {
    return eventually([&] { return text(id) == expected; });
  }
  LRESULT slider(int id, UINT message) const { return sendOrFail(control(id), message, 0, 0); }

  // What a user's drag does: the trackbar moves, then tells its owner.
  void moveSlider(int id, int position) const {
    sendOrFail(control(id), TBM_SETPOS, TRUE, position);
    sendOrFail(window_, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position), reinterpret_cast<LPARAM>(control(id)));
  }
  void setSliding(bool on) const {
    sendOrFail(control(IDC_SLIDING_CHECK), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    press(IDC_SLIDING_CHECK);
  }
  void press(int id) const {
    sendOrFail(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control(id)));
  }
  bool pressOk() const {
    press(IDOK);
    return thread_->join(kPatienceMs);
  }

 private:
  std::unique_ptr<host::HostThread> thread_;
  HWND window_ = nullptr;
};

// Sets a flag when the scope ends, so that a worker loop ends even when an
// assertion leaves the test early.
struct StopOnExit {
  std::atomic<bool>& stop;
  ~StopOnExit() { stop = true; }
};

class ConfigDialogTest : public ::testing::Test {
 protected:
  host::PluginFolder folder{test::shippedLeveler()};
  std::unique_ptr<host::DspPlugin> plugin;

  host::DspPlugin& load(std::int32_t channels = 1) {
    plugin = std::make_unique<host::DspPlugin>(folder.dllPath(), channels);
    plugin->start();
    return *plugin;
  }
  // The gain the plug-in applies to a block of `value` in every sample.
  double gainOfLong(float value, std::int32_t* returned = nullptr) {
    std::vector<float> samples(plugin->module().channelCount * 1152, value);
    const std::int32_t result = plugin->processLong(samples.data());
    if (returned) *returned = result;
    return samples[0] / value;
  }
  void processSilence(int blocks = 1) {
    std::vector<float> silence(plugin->module().channelCount * 1152);
    for (int i = 0; i < blocks; ++i) {
      silence.assign(silence.size(), 0.0f);
      plugin->processLong(silence.data());
    }
  }
};

// --- The template as the library holds it ---

// Reads a classic DLGTEMPLATE and its items.
class TemplateReader {
 public:
  explicit TemplateReader(const BYTE* data) : start_(data), at_(data) {}

  WORD word() { return take<WORD>(); }
  DWORD dword() { return take<DWORD>(); }
  short coordinate() { return take<short>(); }
  std::string text() {
    std::string s;
    for (WORD c; (c = word()) != 0;) s += static_cast<char>(c);
    return s;
  }
  // A name or an ordinal; the system control classes' ordinals by name.
  std::string nameOrOrdinal() {
    if (peekWord() != 0xFFFF) return text();
    word();
    const WORD ordinal = word();
    static const char* const kClasses[] = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"};
    if (ordinal >= 0x80 && ordinal < 0x86) return kClasses[ordinal - 0x80];
    return "#" + std::to_string(ordinal);
  }
  void alignToDword() { at_ = start_ + ((at_ - start_ + 3) & ~3); }
  void skip(std::size_t bytes) { at_ += bytes; }

 private:
  template <class T>
  T take() {
    T value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  WORD peekWord() const {
    WORD value;
    std::memcpy(&value, at_, sizeof value);
    return value;
  }
  const BYTE* start_;
  const BYTE* at_;
};

struct ControlRow {
  WORD id;
  const char* className;
  const char* text;
  DWORD style;
  short x, y, cx, cy;
};

constexpr WORD kLabel = 0xFFFF;
const ControlRow kControls[] = {
    {101, "msctls_trackbar32", "TrackBar2", 0x50010000, 8, 40, 144, 12},
    {102, "msctls_trackbar32", "TrackBar2", 0x50010000, 8, 8, 144, 12},
    {103, "msctls_trackbar32", "TrackBar3", 0x50010000, 8, 72, 144, 12},
    {1, "Button", "OK", 0x50010300, 20, 188, 50, 14},
    {112, "Button", "Restart", 0x50010300, 80, 188, 50, 14},
    {9, "Button", "Help", 0x50010300, 140, 188, 50, 14},
    {kLabel, "Static", "Cutoff Samples", 0x50000001, 20, 56, 120, 12},
    {kLabel, "Static", "Volume Scaling Factor", 0x50000001, 20, 24, 120, 12},
    {kLabel, "Static", "Sample Window Frames", 0x50000001, 20, 88, 120, 12},
    {kLabel, "Static", "Sample Window Filled", 0x50010001, 20, 112, 120, 12},
    {kLabel, "Static", "Percentage Samples Used", 0x50010001, 20, 132, 120, 12},
    {110, "Static", "", 0x50001001, 156, 112, 40, 12},
    {109, "Static", "", 0x50001001, 156, 152, 40, 12},
    {105, "Static", "", 0x50001001, 156, 40, 40, 12},
    {106, "Static", "", 0x50001001, 156, 8, 40, 12},
    {104, "Static", "", 0x50001001, 156, 72, 40, 12},
    {kLabel, "Static", "Effective Scaling Factor", 0x50010001, 20, 152, 120, 12},
    {111, "Static", "", 0x50001001, 156, 132, 40, 12},
    {108, "Button", "", 0x50010003, 20, 172, 8, 8},
    {kLabel, "Static", "Sliding Window", 0x50000000, 32, 172, 116, 12},
};

TEST_F(ConfigDialogTest, TemplateInTheLibraryMatchesTheTable) {
  host::LoadedLibrary library(folder.dllPath());
  const HRSRC resource = FindResourceA(library.handle(), MAKEINTRESOURCEA(2000), RT_DIALOG);
  ASSERT_NE(resource, nullptr);
  TemplateReader reader(static_cast<const BYTE*>(LockResource(LoadResource(library.handle(), resource))));

  EXPECT_EQ(reader.dword(), 0x90C800C4u) << "style";
  EXPECT_EQ(reader.dword(), 0u) << "extended style";
  const WORD controls = reader.word();
  const short x = reader.coordinate(), y = reader.coordinate(), cx = reader.coordinate(), cy = reader.coordinate();
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(cx, 207);
  EXPECT_EQ(cy, 210);
  EXPECT_EQ(reader.nameOrOrdinal(), "") << "menu";
  EXPECT_EQ(reader.nameOrOrdinal(), "") << "window class";
  EXPECT_EQ(reader.text(), kCaption);
  EXPECT_EQ(reader.word(), 8) << "font size";
  EXPECT_EQ(reader.text(), "MS Sans Serif");

  ASSERT_EQ(controls, std::size(kControls));
  for (const ControlRow& expected : kControls) {
    SCOPED_TRACE("control " + std::to_string(&expected - kControls + 1) + " \"" + expected.text + "\"");
    reader.alignToDword();
    EXPECT_EQ(reader.dword(), expected.style);
    EXPECT_EQ(reader.dword(), 0u) << "extended style";
    const short ix = reader.coordinate(), iy = reader.coordinate(), icx = reader.coordinate(),
                icy = reader.coordinate();
    EXPECT_EQ((std::vector<short>{ix, iy, icx, icy}),
              (std::vector<short>{expected.x, expected.y, expected.cx, expected.cy}));
    EXPECT_EQ(reader.word(), expected.id);
    // windres stores class names upper-cased; the window system matches them regardless of case.
    EXPECT_STRCASEEQ(reader.nameOrOrdinal().c_str(), expected.className);
    EXPECT_EQ(reader.nameOrOrdinal(), expected.text);
    reader.skip(reader.word());  // creation data
  }
}

// --- Opening ---

TEST_F(ConfigDialogTest, OpeningShowsTheSettingsAndRestarts) {
  folder.writeIni("[Quindle v1.0]\r\nFrames=500\r\nScale=20\r\nInitial=5\r\nSliding=0\r\n");
  load();
  processSilence(3);
  OpenDialog dialog(*plugin);
  ASSERT_TRUE(dialog.opened());

  struct SliderCase {
    int slider, field;
    LRESULT min, max, position;
    const char* shown;
  };
  for (const SliderCase& c : {SliderCase{IDC_CUTOFF_SLIDER, IDC_CUTOFF_VALUE, 1, 100, 5, "5"},
                              SliderCase{IDC_TARGET_SLIDER, IDC_TARGET_VALUE, 0, 50, 20, "20"},
                              SliderCase{IDC_FRAMES_SLIDER, IDC_FRAMES_VALUE, 0, 2000, 500, "500"}}) {
    SCOPED_TRACE("slider " + std::to_string(c.slider));
    EXPECT_EQ(dialog.slider(c.slider, TBM_GETRANGEMIN), c.min);
    EXPECT_EQ(dialog.slider(c.slider, TBM_GETRANGEMAX), c.max);
    EXPECT_EQ(dialog.slider(c.slider, TBM_GETPOS), c.position);
    EXPECT_EQ(dialog.text(c.field), c.shown);
  }
  EXPECT_EQ(sendOrFail(dialog.control(IDC_SLIDING_CHECK), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  HWND child = GetWindow(dialog.window(), GW_CHILD);
  for (const ControlRow& expected : kControls) {
    ASSERT_NE(child, nullptr) << "missing control \"" << expected.text << "\"";
    char className[64] = "";
    GetClassNameA(child, className, sizeof className);
    EXPECT_STREQ(className, expected.className);
    EXPECT_EQ(static_cast<WORD>(GetDlgCtrlID(child)), expected.id);
    child = GetWindow(child, GW_HWNDNEXT);
  }
  for (int field : {IDC_GAIN_VALUE, IDC_USED_VALUE, IDC_FILLED_VALUE}) EXPECT_EQ(dialog.text(field), "");

  // The first block after opening is measured from the seed and itself alone.
  std::int32_t returned = 0;
  EXPECT_NEAR(gainOfLong(0.5f, &returned), 0.02 * 1153 / (0.005 + 576), 1e-7);
  EXPECT_NE(returned, 0) << "the hand-over to the open dialog succeeded";
  EXPECT_TRUE(dialog.showsEventually(IDC_FILLED_VALUE, "1"));
  EXPECT_EQ(dialog.text(IDC_USED_VALUE), "100.1%");
}

TEST_F(ConfigDialogTest, SecondConfigureOpensNoSecondDialog) {
  load();
  OpenDialog dialog(*plugin);
  ASSERT_TRUE(dialog.opened());
  host::HostThread second([&] { plugin->configure(); });
  EXPECT_TRUE(second.join(kPatienceMs)) << "the second configure stayed in a dialog";
  EXPECT_EQ(dialogsInThisProcess(), 1);
}

// --- Sliders, check box and Restart ---

TEST_F(ConfigDialogTest, TargetSliderActsOnTheNextBlockWithoutRestart) {
  load();
  OpenDialog dialog(*plugin);
  ASSERT_TRUE(dialog.opened());
  EXPECT_EQ(sendOrFail(dialog.control(IDC_SLIDING_CHECK), BM_GETCHECK, 0, 0), BST_CHECKED);

  // Silence counts nothing, so the gain is target / cutoff and follows the slider.
  processSilence();
  EXPECT_TRUE(dialog.showsEventually(IDC_GAIN_VALUE, "300.0%"));
  struct TargetCase {
    int position;
    const char* shown;
    const char* gain;
  };
  int blocks = 1;
  for (const TargetCase& c : {TargetCase{15, "15", "150.0%"}, TargetCase{50, "50", "500.0%"},
                              TargetCase{0, "0", "0.0%"}, TargetCase{30, "30", "300.0%"}}) {
    dialog.moveSlider(IDC_TARGET_SLIDER, c.position);
    EXPECT_EQ(dialog.text(IDC_TARGET_VALUE), c.shown);
    processSilence();
    ++blocks;
    EXPECT_TRUE(dialog.showsEventually(IDC_GAIN_VALUE, c.gain)) << "target " << c.position;
  }
  EXPECT_TRUE(dialog.showsEventually(IDC_FILLED_VALUE, std::to_string(blocks))) << "no restart";

  // With signal: the new target applies to the measurement running since opening.
  gainOfLong(0.5f);
  dialog.moveSlider(IDC_TARGET_SLIDER, 15);
  EXPECT_NEAR(gainOfLong(0.25f), 0.015 * (1 + 2 * 1152) / (0.01 + 576 + 288), 1e-7);
}

TEST_F(ConfigDialogTest, CutoffAndWindowSlidersActAtRestart) {
  load();
  OpenDialog dialog(*plugin);
  ASSERT_TRUE(dialog.opened());
  dialog.moveSlider(IDC_CUTOFF_SLIDER, 50);
  dialog.moveSlider(IDC_FRAMES_SLIDER, 3);
  EXPECT_EQ(dialog.text(IDC_CUTOFF_VALUE), "50");
  EXPECT_EQ(dialog.text(IDC_FRAMES_VALUE), "3");

  // A probe below either cutoff is raised by target / cutoff.
  EXPECT_NEAR(gainOfLong(0.001f), 3.0, 1e-6);
  processSilence(4);
  EXPECT_TRUE(dialog.showsEventually(IDC_FILLED_VALUE, "5")) << "still the window of 1000";

  dialog.press(IDC_RESTART);
  EXPECT_NEAR(gainOfLong(0.001f), 0.6, 1e-6);
  EXPECT_TRUE(dialog.showsEventually(IDC_FILLED_VALUE, "1"));
  processSilence(4);
  EXPECT_TRUE(dialog.showsEventually(IDC_FILLED_VALUE, "3")) << "the window of 3";
}

TEST_F(ConfigDialogTest, SlidingCheckBoxActsAtRestart) {
  load();
  OpenDialog dialog(*plugin);
  ASSERT_TRUE(dialog.opened());
  dialog.moveSlider(IDC_FRAMES_SLIDER, 1);
  dialog.press(IDC_RESTART);
  dialog.setSliding(false);

  // With a window of one block, a sliding window measures the second block
  // alone; a fixed one keeps the first block's measurement.
  const double sliding = 0.03 * 1153 / (0.01 + 1152 * 0.5);
  const double fixed = 0.03 * 1153 / (0.01 + 1152 * 0.25);
  gainOfLong(0.25f);
  EXPECT_NEAR(gainOfLong(0.5f), sliding, 1e-7);
  dialog.press(IDC_RESTART);
  gainOfLong(0.25f);
  EXPECT_NEAR(gainOfLong(0.5f), fixed, 1e-7);
}

// --- Closing ---

TEST_F(ConfigDialogTest, OnlyOkClosesTheDialog) {
  load();
  OpenDialog dialog(*plugin);
  ASSERT_TRUE(dialog.opened());
  HWND window = dialog.window();
  PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageA(window, WM_KEYUP, VK_ESCAPE, 0xC0000001);
  PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);  // the close box
  PostMessageA(window, WM_CLOSE, 0, 0);
  dialog.press(IDCANCEL);
  // Each refresh is posted behind what came before it, including what the
  // dialog posted itself while handling those.
  for (const char* filled : {"1", "2", "3"}) {
    processSilence();
    ASSERT_TRUE(dialog.showsEventually(IDC_FILLED_VALUE, filled));
  }
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_FALSE(dialog.closed());
  EXPECT_TRUE(dialog.pressOk());
}

TEST_F(ConfigDialogTest, OkSavesWhatTheDialogShowsAndReturns) {
  load();
  {
    OpenDialog dialog(*plugin);
    ASSERT_TRUE(dialog.opened());
    dialog.moveSlider(IDC_CUTOFF_SLIDER, 55);
    dialog.moveSlider(IDC_TARGET_SLIDER, 12);
    dialog.moveSlider(IDC_FRAMES_SLIDER, 123);
    dialog.setSliding(false);
    ASSERT_TRUE(dialog.pressOk());
  }
  EXPECT_EQ(folder.readIni(), "[Quindle v1.0]\r\nFrames=123\r\nScale=12\r\nInitial=55\r\nSliding=0\r\n");
  // Saved is not in force: only the target acted at once.
  std::int32_t returned = 1;
  EXPECT_NEAR(gainOfLong(0.001f, &returned), 0.012 / 0.01, 1e-6);
  EXPECT_EQ(returned, 0) << "no dialog to hand statistics to";
}

TEST_F(ConfigDialogTest, HelpShowsTheAboutBoxWhileBlocksStillRefresh) {
  load();
  OpenDialog dialog(*plugin);
  ASSERT_TRUE(dialog.opened());
  PostMessageA(dialog.window(), WM_COMMAND, IDHELP, 0);  // the box is modal: do not wait for it
  HWND box = nullptr;
  ASSERT_TRUE(eventually([&] { return (box = host::findThreadWindow(GetThreadId(dialog.thread()), "Orlix v1.0")) != nullptr; }));
  EXPECT_EQ(GetWindow(box, GW_OWNER), dialog.window());
  char text[256] = "";
  SendMessageTimeoutA(GetDlgItem(box, 0xFFFF), WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                      SMTO_NORMAL, kPatienceMs, nullptr);
  EXPECT_STREQ(text, "Quindle v1.0 for WinAMP\n\nOrlix Audio Team\norlix@example.org\n");

  processSilence();
  EXPECT_TRUE(dialog.showsEventually(IDC_GAIN_VALUE, "300.0%")) << "refreshed from the about box's loop";
  sendOrFail(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(eventually([&] { return !IsWindow(box); }));
}

// --- Threads ---

// Holds the dialog's thread inside the handling of one message until released,
// as a long handler would. (Suspending the thread instead can catch it inside
// the platform's own window-system locks, which under Wine PostMessage takes
// too: that would stall any program, not show what the leveler does.)
class StuckDialogThread {
 public:
  StuckDialogThread(const OpenDialog& dialog)
      : stuck_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    active_ = this;
    hook_ = SetWindowsHookExA(WH_GETMESSAGE, onMessage, nullptr, GetThreadId(dialog.thread()));
    PostMessageA(dialog.window(), kStick, 0, 0);
  }
  ~StuckDialogThread() {
    release();
    UnhookWindowsHookEx(hook_);
    CloseHandle(stuck_);
    CloseHandle(release_);
    active_ = nullptr;
  }
  bool stuck() const { return hook_ && WaitForSingleObject(stuck_, kPatienceMs) == WAIT_OBJECT_0; }
  void release() const { SetEvent(release_); }

 private:
  static constexpr UINT kStick = WM_APP + 77;
  static LRESULT CALLBACK onMessage(int code, WPARAM removal, LPARAM message) {
    const MSG* m = reinterpret_cast<const MSG*>(message);
    if (code == HC_ACTION && removal == PM_REMOVE && m->message == kStick && active_) {
      SetEvent(active_->stuck_);
      WaitForSingleObject(active_->release_, INFINITE);
    }
    return CallNextHookEx(nullptr, code, removal, message);
  }

  static StuckDialogThread* active_;
  HANDLE stuck_;
  HANDLE release_;
  HHOOK hook_ = nullptr;
};

StuckDialogThread* StuckDialogThread::active_ = nullptr;

TEST_F(ConfigDialogTest, StuckDialogThreadDoesNotStallBlocks) {
  load();
  OpenDialog dialog(*plugin);
  ASSERT_TRUE(dialog.opened());
  processSilence();
  ASSERT_TRUE(dialog.showsEventually(IDC_FILLED_VALUE, "1"));

  StuckDialogThread stuck(dialog);
  ASSERT_TRUE(stuck.stuck());
  constexpr int kBlocks = 500;
  std::atomic<int> handedOver{0};
  host::HostThread audio([&] {
    std::vector<float> samples(1152);
    for (int i = 0; i < kBlocks; ++i) {
      samples.assign(samples.size(), 0.25f);
      handedOver += plugin->processLong(samples.data()) != 0;
    }
  });
  const bool flowed = audio.join(kPatienceMs);
  stuck.release();
  ASSERT_TRUE(flowed) << "blocks waited for the stuck dialog thread";
  EXPECT_EQ(handedOver.load(), kBlocks);
  EXPECT_TRUE(dialog.showsEventually(IDC_FILLED_VALUE, std::to_string(1 + kBlocks)));
}

// A refresh request still queued when OK closed the dialog must not keep the
// next dialog from refreshing.
TEST_F(ConfigDialogTest, ReopenedDialogRefreshesAfterARequestDiedWithTheOld) {
  load();
  {
    OpenDialog dialog(*plugin);
    ASSERT_TRUE(dialog.opened());
    StuckDialogThread stuck(dialog);
    ASSERT_TRUE(stuck.stuck());
    processSilence();  // queues a refresh
    // A sent message is handled before posted ones once the thread goes on.
    SendNotifyMessageA(dialog.window(), WM_COMMAND, IDOK, 0);
    stuck.release();
    ASSERT_TRUE(eventually([&] { return dialog.closed(); }));
  }
  OpenDialog reopened(*plugin);
  ASSERT_TRUE(reopened.opened());
  std::int32_t returned = 0;
  gainOfLong(0.5f, &returned);
  EXPECT_NE(returned, 0);
  EXPECT_TRUE(reopened.showsEventually(IDC_FILLED_VALUE, "1"));
}

// Blocks flow flat out on one thread while the dialog's thread moves sliders
// (the target slider reaching the engine at once), toggles the window mode
// and restarts, round after round, each round overlapping blocks, then closes
// with OK. Nothing may deadlock, every block of a constant signal must carry
// one gain, and no action may be lost: the fields show each round's settings
// and OK saves the last.
TEST_F(ConfigDialogTest, BlocksFlowWhileTheDialogIsWorkedHard) {
  load(2);
  OpenDialog dialog(*plugin);
  ASSERT_TRUE(dialog.opened());

  std::atomic<bool> stop{false};
  std::atomic<long> blocks{0}, tornBlocks{0}, badGains{0};
  host::HostThread audio([&] {
    std::vector<float> samples(2 * 1152);
    for (long n = 0; !stop; ++n) {
      const std::size_t length = n % 3 ? 1152 : 576;
      samples.assign(2 * length, n % 2 ? 0.25f : -0.25f);
      length == 1152 ? plugin->processLong(samples.data()) : plugin->processShort(samples.data());
      for (std::size_t i = 1; i < 2 * length; ++i)
        if (samples[i] != samples[0]) {
          ++tornBlocks;
          break;
        }
      const double gain = samples[0] / (n % 2 ? 0.25 : -0.25);
      if (!(gain >= 0 && gain <= 50)) ++badGains;
      ++blocks;
    }
  });
  StopOnExit stopAudio{stop};

  constexpr int kRounds = 100;
  int target = 0, cutoff = 0, frames = 0;
  bool sliding = true;
  for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const long blocksBefore = blocks;
    target = round % 51, cutoff = 1 + round * 7 % 100, frames = round * 37 % 2001;
    dialog.moveSlider(IDC_TARGET_SLIDER, target);
    dialog.moveSlider(IDC_CUTOFF_SLIDER, cutoff);
    dialog.moveSlider(IDC_FRAMES_SLIDER, frames);
    if (round % 5 == 0) dialog.setSliding(sliding = round % 10 == 0);
    if (round % 3 == 0) dialog.press(IDC_RESTART);
    if (round % 4 == 0) plugin->restart();
    EXPECT_EQ(dialog.text(IDC_TARGET_VALUE), std::to_string(target));
    EXPECT_EQ(dialog.text(IDC_CUTOFF_VALUE), std::to_string(cutoff));
    EXPECT_EQ(dialog.text(IDC_FRAMES_VALUE), std::to_string(frames));
    ASSERT_TRUE(eventually([&] { return blocks > blocksBefore; })) << "blocks stopped flowing";
  }
  EXPECT_TRUE(dialog.pressOk()) << "OK while blocks flow";
  stop = true;
  EXPECT_TRUE(audio.join(kPatienceMs)) << "the audio thread hung";
  EXPECT_EQ(tornBlocks.load(), 0);
  EXPECT_EQ(badGains.load(), 0);
  EXPECT_EQ(folder.readIni(), "[Quindle v1.0]\r\nFrames=" + std::to_string(frames) + "\r\nScale=" +
                                  std::to_string(target) + "\r\nInitial=" + std::to_string(cutoff) +
                                  "\r\nSliding=" + (sliding ? "1" : "0") + "\r\n");
}

// --- The settings in force ---

// A file locked when the dialog opened shows the defaults; the restart that
// then reads it shows the file's values at once, whichever restart it is.
TEST_F(ConfigDialogTest, DialogShowsSettingsReadAfterItOpened) {
  struct RestartCase {
    const char* name;
    std::function<void(const OpenDialog&, const host::DspPlugin&)> restart;
  };
  const RestartCase cases[] = {
      {"the dialog's Restart", [](const OpenDialog& dialog, const host::DspPlugin&) { dialog.press(IDC_RESTART); }},
      {"the host's restart", [](const OpenDialog&, const host::DspPlugin& p) { p.restart(); }},
  };
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.name);
    host::PluginFolder lockedFolder{test::shippedLeveler()};
    lockedFolder.writeIni("[Quindle v1.0]\r\nFrames=500\r\nScale=20\r\nInitial=5\r\nSliding=0\r\n");
    HANDLE lock = CreateFileA(lockedFolder.iniPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    host::DspPlugin locked(lockedFolder.dllPath(), 1);
    locked.start();
    OpenDialog dialog(locked);
    ASSERT_TRUE(dialog.opened());
    EXPECT_EQ(dialog.text(IDC_TARGET_VALUE), "30") << "the defaults, while the file is locked";
    CloseHandle(lock);
    c.restart(dialog, locked);
    EXPECT_TRUE(dialog.showsEventually(IDC_TARGET_VALUE, "20"));
    EXPECT_EQ(dialog.text(IDC_CUTOFF_VALUE), "5");
    EXPECT_EQ(dialog.text(IDC_FRAMES_VALUE), "500");
    EXPECT_EQ(dialog.slider(IDC_TARGET_SLIDER, TBM_GETPOS), 20);
    EXPECT_EQ(dialog.slider(IDC_CUTOFF_SLIDER, TBM_GETPOS), 5);
    EXPECT_EQ(dialog.slider(IDC_FRAMES_SLIDER, TBM_GETPOS), 500);
    EXPECT_EQ(sendOrFail(dialog.control(IDC_SLIDING_CHECK), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(dialog.pressOk());
    EXPECT_EQ(lockedFolder.readIni(), "[Quindle v1.0]\r\nFrames=500\r\nScale=20\r\nInitial=5\r\nSliding=0\r\n");
  }
}

// Any module of the player may set the C runtime's process-wide locale; the
// statistics keep their '.'.
TEST_F(ConfigDialogTest, StatisticsReadTheSameInAGermanLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "German"), nullptr);
  struct RestoreLocale {
    ~RestoreLocale() { std::setlocale(LC_ALL, "C"); }
  } restore;
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the locale the player set";
  load();
  OpenDialog dialog(*plugin);
  ASSERT_TRUE(dialog.opened());
  processSilence();
  EXPECT_TRUE(dialog.showsEventually(IDC_GAIN_VALUE, "300.0%"));
  EXPECT_EQ(dialog.text(IDC_USED_VALUE), "0.1%");
}

// A folder name outside the ANSI code page, as many users' profile folders
// have: the file there is read, and what the dialog sets is saved there.
TEST_F(ConfigDialogTest, SettingsLiveInAFolderOfAnyName) {
  for (const char* tail : {u8"-\u041d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0438", u8"-\u8a2d\u5b9a\u6587\u4ef6"}) {
    host::PluginFolder named(test::shippedLeveler(), tail);
    SCOPED_TRACE(named.directory());
    BOOL lossy = FALSE;
    WideCharToMultiByte(CP_ACP, 0, named.wideDllPath().c_str(), -1, nullptr, 0, nullptr, &lossy);
    ASSERT_TRUE(lossy) << "the name fits the ANSI code page";
    named.writeIni("[Quindle v1.0]\r\nScale=20\r\n");
    {
      plugin = std::make_unique<host::DspPlugin>(named.dllPath(), 1);
      plugin->start();
      EXPECT_NEAR(gainOfLong(0.001f), 0.020 / 0.01, 1e-6) << "the file's target";
      OpenDialog dialog(*plugin);
      ASSERT_TRUE(dialog.opened());
      dialog.moveSlider(IDC_TARGET_SLIDER, 12);
      ASSERT_TRUE(dialog.pressOk());
    }
    plugin.reset();
    EXPECT_EQ(named.readIni(), "[Quindle v1.0]\r\nScale=12\r\nFrames=1000\r\nInitial=10\r\nSliding=1\r\n");
    plugin = std::make_unique<host::DspPlugin>(named.dllPath(), 1);
    plugin->start();
    EXPECT_NEAR(gainOfLong(0.001f), 0.012 / 0.01, 1e-6) << "the dialog's target, after a reload";
    plugin.reset();
  }
}

// --- Quitting the player while the dialog is open ---

bool libraryLoaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

// The player finishes and unloads the plug-in from another thread while the
// dialog runs: the dialog closes, the settings are saved, blocks in between
// do no harm, and the library goes once the dialog's thread has left it.
TEST_F(ConfigDialogTest, FinishAndUnloadFromAnotherThreadCloseTheDialog) {
  load();
  OpenDialog dialog(*plugin);
  ASSERT_TRUE(dialog.opened());
  dialog.moveSlider(IDC_TARGET_SLIDER, 17);
  plugin->finish();
  processSilence(3);
  plugin->unload();
  ASSERT_TRUE(eventually([&] { return dialog.closed(); })) << "the dialog stayed open after finish";
  EXPECT_FALSE(libraryLoaded(folder.wideDllPath()));
  EXPECT_EQ(folder.readIni(), "[Quindle v1.0]\r\nFrames=1000\r\nScale=17\r\nInitial=10\r\nSliding=1\r\n");
}

// Stops the thread that arms it before the library's `stopAt`-th instruction,
// as a scheduler may preempt it anywhere, by stepping it one instruction at a
// time from there: through this program and the library only, so stepping
// ends where the library first calls out of itself (into the system).
class InstructionStop {
 public:
  InstructionStop(HMODULE library, int stopAt)
      : library_(library),
        stopAt_(stopAt),
        reached_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        resume_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        handler_(AddVectoredExceptionHandler(1, onStep)) {
    active_ = this;
  }
  ~InstructionStop() {
    resume();
    RemoveVectoredExceptionHandler(handler_);
    active_ = nullptr;
    CloseHandle(reached_);
    CloseHandle(resume_);
  }

  // On the thread to stop, right before it calls into the library.
  void arm() {
    thread_ = GetCurrentThreadId();
    asm volatile("pushfl; orl $0x100, (%esp); popfl");  // the trap flag: one step at a time
  }
  // True once the thread stands before that instruction; false when the
  // library called out of itself first.
  bool reached() const { return WaitForSingleObject(reached_, kPatienceMs) == WAIT_OBJECT_0 && !calledOut_; }
  void resume() const { SetEvent(resume_); }

 private:
  static constexpr DWORD kTrapFlag = 0x100;

  static bool inImage(HMODULE module, DWORD address) {
    const auto base = reinterpret_cast<DWORD>(module);
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return address >= base && address - base < nt->OptionalHeader.SizeOfImage;
  }
  static LONG CALLBACK onStep(EXCEPTION_POINTERS* exception) {
    InstructionStop* self = active_;
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_SINGLE_STEP || !self ||
        GetCurrentThreadId() != self->thread_)
      return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT& context = *exception->ContextRecord;
    context.EFlags &= ~kTrapFlag;
    if (inImage(self->library_, context.Eip)) {
      if (++self->executed_ == self->stopAt_) {
        SetEvent(self->reached_);
        WaitForSingleObject(self->resume_, INFINITE);
        return EXCEPTION_CONTINUE_EXECUTION;
      }
    } else if (!inImage(GetModuleHandleA(nullptr), context.Eip)) {
      self->calledOut_ = true;
      SetEvent(self->reached_);
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    context.EFlags |= kTrapFlag;
    return EXCEPTION_CONTINUE_EXECUTION;
  }

  static InstructionStop* active_;
  HMODULE library_;
  int stopAt_;
  int executed_ = 0;
  bool calledOut_ = false;
  DWORD thread_ = 0;
  HANDLE reached_, resume_;
  PVOID handler_;
};

InstructionStop* InstructionStop::active_ = nullptr;

// Presses OK on the dialog of `thread` until the thread has left configure.
bool pressOkUntilReturned(const host::HostThread& thread) {
  const DWORD threadId = GetThreadId(thread.handle());
  return eventually([&] {
    if (thread.join(0)) return true;
    if (const HWND dialog = host::findThreadWindow(threadId, kCaption))
      SendMessageTimeoutA(dialog, WM_COMMAND, IDOK, 0, SMTO_NORMAL, kPatienceMs, nullptr);
    return false;
  });
}

// Whether the dialog is claimed: a second configure then returns at once
// instead of opening one (which is then closed).
bool secondConfigureReturnsAtOnce(const host::DspPlugin& plugin) {
  host::HostThread second([&] { plugin.configure(); });
  const DWORD threadId = GetThreadId(second.handle());
  EXPECT_TRUE(eventually([&] { return second.join(0) || host::findThreadWindow(threadId, kCaption); }));
  const bool returned = second.join(0);
  if (!returned) EXPECT_TRUE(pressOkUntilReturned(second));
  return returned;
}

// A configure call stopped before each instruction in turn, from its entry
// to its first call out of the library, as the scheduler may stop it
// anywhere. Wherever it has claimed the dialog already (a second configure
// returns at once), a finish from another thread then must close the dialog
// as soon as it opens, without OK: none may be lost between the claim and
// the dialog's window taking requests.
TEST_F(ConfigDialogTest, FinishWhileTheDialogIsClaimedClosesItAtAnyInstruction) {
  load();
  int claimedStops = 0, lostFinishes = 0;
  for (int instruction = 1; instruction < 1000; ++instruction) {
    SCOPED_TRACE("instruction " + std::to_string(instruction));
    InstructionStop stop(plugin->instance(), instruction);
    host::HostThread stepped([&] {
      stop.arm();
      plugin->configure();
    });
    const bool stopped = stop.reached();
    const bool claimed = stopped && secondConfigureReturnsAtOnce(*plugin);
    if (claimed) plugin->finish();
    stop.resume();
    if (claimed) {
      ++claimedStops;
      lostFinishes += !stepped.join(kPatienceMs);
    }
    EXPECT_TRUE(pressOkUntilReturned(stepped));
    if (!stopped) break;
  }
  EXPECT_GT(claimedStops, 0) << "never stopped where the dialog was claimed";
  EXPECT_EQ(lostFinishes, 0) << "of " << claimedStops << " finishes while the dialog was claimed";
}

// OK pressed at the very moment the player finishes and unloads elsewhere:
// whichever reference goes last, no code of the library runs after it.
TEST_F(ConfigDialogTest, OkRacingFinishAndUnloadNeverCrashes) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    load();
    OpenDialog dialog(*plugin);
    ASSERT_TRUE(dialog.opened());
    PostMessageA(dialog.window(), WM_COMMAND, IDOK, 0);
    if (round % 3 == 1) Sleep(round % 5);
    plugin->finish();
    plugin->unload();
    ASSERT_TRUE(eventually([&] { return dialog.closed(); }));
    EXPECT_FALSE(libraryLoaded(folder.wideDllPath()));
  }
}

// The player's own window procedure, dispatched by the dialog's modal loop
// (a tray icon's exit command, a hot key), finishes and unloads on the
// dialog's own thread: the dialog's code stays mapped until configure returns.
TEST_F(ConfigDialogTest, FinishAndUnloadFromTheDialogsOwnLoop) {
  load();
  const std::wstring dllPath = folder.wideDllPath();
  bool loadedAfterUnload = false;
  std::atomic<const QuittingPlayerWindow*> playerWindow{nullptr};
  {
    OpenDialog dialog([&] {
      const QuittingPlayerWindow window([&] {
        plugin->finish();
        plugin->unload();
        loadedAfterUnload = libraryLoaded(dllPath);
      });
      playerWindow = &window;
      plugin->configure();
    });
    ASSERT_TRUE(dialog.opened());
    dialog.moveSlider(IDC_CUTOFF_SLIDER, 44);
    playerWindow.load()->quit();
    ASSERT_TRUE(eventually([&] { return dialog.closed(); })) << "the dialog stayed open after finish";
  }
  EXPECT_TRUE(loadedAfterUnload) << "unmapped under the dialog";
  EXPECT_FALSE(libraryLoaded(dllPath));
  EXPECT_EQ(folder.readIni(), "[Quindle v1.0]\r\nFrames=1000\r\nScale=30\r\nInitial=44\r\nSliding=1\r\n");
}

}  // namespace
