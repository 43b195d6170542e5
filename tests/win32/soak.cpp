// Long runs of both plug-ins in the host, as a user leaves them for hours:
//   soak [AUDIO_SECONDS] [RENDERS]
// - dsp_orlix.dll: AUDIO_SECONDS of 44.1 kHz stereo, processed as fast as it
//   goes on one thread, while a scripted user moves the sliders, toggles the
//   window mode, presses Restart, and closes and reopens the dialog;
// - vis_quillet.dll: RENDERS renders, with a stop and a start every 1,000.
// Prints the figures as "name: value" lines and exits non-zero if any
// expectation failed (a hang, a leaked pointer, memory growth, a settings file
// other than the one last saved).
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control_ids.h"
#include "cursor_recorder.h"
#include "plugin_host.h"
#include "process_usage.h"
#include "vis_host.h"

namespace {

constexpr DWORD kHungAfterMs = 5000;
int failures = 0;

void figure(const char* name, const std::string& value) { std::printf("%s: %s\n", name, value.c_str()); }
void figure(const char* name, double value) { std::printf("%s: %.0f\n", name, value); }
// A thread that does not come back leaves nothing sane to measure.
[[noreturn]] void abandon(const char* what) {
  std::printf("FAILED: %s\n", what);
  std::fflush(stdout);
  ExitProcess(2);
}

void expect(bool condition, const char* what) {
  if (condition) return;
  std::printf("FAILED: %s\n", what);
  ++failures;
}

// What a long run may keep beyond its start: Wine sets up some things once,
// at the first scripted actions (9 heap blocks and 140 KiB, the same after 5
// and after 20 dialog openings), and commits in steps of 64 KiB; a leak per
// block, dialog opening or render shows in thousands.
constexpr std::int64_t kHeapNoiseBlocks = 50;
constexpr std::int64_t kCommittedNoiseBytes = 4 * 64 * 1024;

// Figures and expectations on what the run kept: heap blocks and bytes,
// committed private memory, kernel handles.
void reportGrowth(const char* who, const test::ProcessUsage& before, const test::ProcessUsage& after) {
  const std::string name = who;
  figure((name + " busy heap blocks growth").c_str(), static_cast<double>(after.busyHeapBlocks - before.busyHeapBlocks));
  figure((name + " busy heap bytes growth").c_str(), static_cast<double>(after.busyHeapBytes - before.busyHeapBytes));
  figure((name + " committed private bytes growth").c_str(),
         static_cast<double>(after.committedPrivateBytes - before.committedPrivateBytes));
  figure((name + " handles kept").c_str(), static_cast<double>(after.lowestFreeHandle - before.lowestFreeHandle) / 4);
  expect(after.busyHeapBlocks - before.busyHeapBlocks < kHeapNoiseBlocks, "no heap growth");
  expect(after.committedPrivateBytes - before.committedPrivateBytes < kCommittedNoiseBytes, "no memory growth");
  expect(after.lowestFreeHandle <= before.lowestFreeHandle, "no handle kept");
}

HWND waitForDialog(const host::HostThread& dialogThread) {
  HWND dialog = nullptr;
  // Visible only once initialised: its controls exist from then on.
  const bool shown = host::eventually(
      [&] {
        dialog = host::findThreadWindow(GetThreadId(dialogThread.handle()), "Quindle Configuration");
        return dialog && IsWindowVisible(dialog);
      },
      kHungAfterMs);
  return shown ? dialog : nullptr;
}

// The user's side of the dialog; every message gives up after kHungAfterMs
// and counts as a hang.
class ScriptedUser {
 public:
  explicit ScriptedUser(HWND dialog) : dialog_(dialog) {}

  void moveSlider(int id, int position) {
    HWND slider = GetDlgItem(dialog_, id);
    send(slider, TBM_SETPOS, TRUE, position);
    send(dialog_, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position), reinterpret_cast<LPARAM>(slider));
  }
  void click(int id) { send(GetDlgItem(dialog_, id), BM_CLICK, 0, 0); }
  bool checked(int id) { return send(GetDlgItem(dialog_, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  void pressOk() { send(dialog_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }
  int hangs() const { return hangs_; }

 private:
  LRESULT send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SetLastError(ERROR_SUCCESS);
    // A call can also fail when its window closes meanwhile (OK); only the timeout is a hang.
    if (!SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, kHungAfterMs, &result) &&
        GetLastError() == ERROR_TIMEOUT)
      ++hangs_;
    return static_cast<LRESULT>(result);
  }
  HWND dialog_;
  int hangs_ = 0;
};

void soakLeveler(double audioSeconds) {
  constexpr int kChannels = 2, kLength = 1152;
  host::PluginFolder folder(host::besideThisProgram("dsp_orlix.dll"));
  host::DspPlugin plugin(folder.dllPath(), kChannels);
  plugin.start();

  std::vector<float> block(kChannels * kLength);
  std::size_t sample = 0;
  auto nextBlock = [&] {
    for (float& x : block) {
      x = static_cast<float>(0.3 * std::sin(sample * 0.0137) * (0.5 + 0.5 * std::sin(sample * 1e-5)));
      ++sample;
    }
    plugin.processLong(block.data());
  };
  for (int i = 0; i < 3000; ++i) nextBlock();  // past the first window, so the store is touched
  // A first dialog, so that what the window system sets up once is there
  // before the measuring starts.
  {
    host::HostThread dialogThread([&] { plugin.configure(); });
    HWND dialog = waitForDialog(dialogThread);
    if (!dialog) abandon("the dialog did not open");
    ScriptedUser(dialog).pressOk();
    if (!dialogThread.join(kHungAfterMs)) abandon("the dialog did not close after OK");
  }
  const test::ProcessUsage before = test::measureProcess();

  const long totalBlocks = static_cast<long>(audioSeconds * 44100 / kLength);
  std::atomic<long> processed{0};
  std::atomic<bool> done{false};
  long actions = 0, openings = 0, hangs = 0;
  std::string lastSaved;
  DWORD began = GetTickCount();
  {  // the scripted user's thread, ended and its handle closed before measuring
    host::HostThread user([&] {
      std::uint32_t random = 1;
      auto next = [&](int range) {
        random = random * 1664525u + 1013904223u;
        return static_cast<int>((random >> 8) % range);
      };
      while (!done) {
        host::HostThread dialogThread([&] { plugin.configure(); });
        HWND dialog = waitForDialog(dialogThread);
        if (!dialog) abandon("the dialog did not open");
        ++openings;
        ScriptedUser script(dialog);
        for (int i = 0; i < 200 && !done; ++i, ++actions) {
          switch (next(5)) {
            case 0: script.moveSlider(IDC_TARGET_SLIDER, next(51)); break;
            case 1: script.moveSlider(IDC_CUTOFF_SLIDER, 1 + next(100)); break;
            case 2: script.moveSlider(IDC_FRAMES_SLIDER, next(2001)); break;
            case 3: script.click(IDC_SLIDING_CHECK); break;
            default: script.click(IDC_RESTART); break;
          }
          Sleep(next(3));
        }
        script.pressOk();
        ++actions;
        hangs += script.hangs();
        if (!dialogThread.join(kHungAfterMs)) abandon("the dialog did not close after OK");
        lastSaved = folder.readIni();
      }
    });
    while (processed < totalBlocks) {
      nextBlock();
      ++processed;
    }
    done = true;
    if (!user.join(60000)) abandon("the scripted user hung");
  }
  const double seconds = (GetTickCount() - began) / 1000.0;
  const test::ProcessUsage after = test::measureProcess();
  plugin.finish();

  figure("leveler audio seconds", audioSeconds);
  figure("leveler blocks processed", static_cast<double>(processed));
  char wall[32];
  std::snprintf(wall, sizeof wall, "%.1f", seconds);
  figure("leveler wall seconds", wall);
  figure("leveler dialog openings", static_cast<double>(openings));
  figure("leveler dialog actions", static_cast<double>(actions));
  figure("leveler hangs", static_cast<double>(hangs));
  const bool sameFile = !lastSaved.empty() && folder.readIni() == lastSaved;
  figure("leveler settings file as last saved", sameFile ? "yes" : "no");
  expect(hangs == 0, "no hangs in the leveler");
  expect(openings > 0, "the dialog opened");
  reportGrowth("leveler", before, after);
  expect(sameFile, "the settings file holds what was saved last");
}

void soakMeter(long renders) {
  host::PluginFolder folder(host::besideThisProgram("vis_quillet.dll"));
  host::VisPlugin plugin(folder.dllPath());
  // Each pointer handed over is counted and destroyed, as the system does.
  static long received = 0, destroyed = 0;
  struct Counter {
    static BOOL WINAPI setSystemCursor(HCURSOR pointer, DWORD) {
      ++received;
      if (DestroyCursor(pointer)) ++destroyed;
      return TRUE;
    }
  };
  host::ImportPatch patch(plugin.instance(), "user32.dll", "SetSystemCursor",
                          reinterpret_cast<const void*>(&Counter::setSystemCursor));
  auto cycle = [&](long count) {
    if (plugin.start() != 0) return false;
    std::uint32_t random = 7;
    for (long i = 0; i < count; ++i) {
      random = random * 1664525u + 1013904223u;
      for (int bin = 0; bin < 7; ++bin) plugin.module().spectrum[0][bin] = static_cast<std::uint8_t>(random >> (bin * 3));
      plugin.render();
    }
    plugin.finish();
    return true;
  };
  expect(cycle(1000), "the meter starts");  // warm-up: images loaded once, window class known
  const test::ProcessUsage before = test::measureProcess();
  long cycles = 0, done = 0;
  while (done < renders) {
    const long count = std::min(1000L, renders - done);
    if (!cycle(count)) break;
    done += count;
    ++cycles;
  }
  const test::ProcessUsage after = test::measureProcess();
  figure("meter renders", static_cast<double>(done));
  figure("meter start and finish cycles", static_cast<double>(cycles));
  figure("meter pointers received", static_cast<double>(received));
  figure("meter pointers destroyed", static_cast<double>(destroyed));
  expect(done == renders, "every render ran");
  expect(received == destroyed, "every pointer handed over was a live one");
  reportGrowth("meter", before, after);
}

}  // namespace

int main(int argc, char** argv) {
  const double audioSeconds = argc > 1 ? std::atof(argv[1]) : 3600;
  const long renders = argc > 2 ? std::atol(argv[2]) : 100000;
  try {
    soakLeveler(audioSeconds);
    soakMeter(renders);
  } catch (const std::exception& e) {
    std::printf("FAILED: %s\n", e.what());
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
