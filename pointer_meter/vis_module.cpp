// The records the player receives and the slots it calls. The player calls
// configure, start, render and finish on one thread of its own; the hidden
// window belongs to that thread. Every entry point is reached from foreign
// code, which may keep the stack only 4-byte aligned while this compiler
// assumes 16: the entry attributes realign it.
#include "pointer_art.h"
#include "pointer_meter.h"
#include "vis_abi.h"

#define VIS_ENTRY VIS_CALL __attribute__((force_align_arg_pointer))
#define WINDOW_ENTRY CALLBACK __attribute__((force_align_arg_pointer))

namespace {

constexpr char kWindowClass[] = "Quillet";
constexpr DWORD kHiddenWindowExStyle = WS_EX_TOOLWINDOW | WS_EX_APPWINDOW;
constexpr DWORD kHiddenWindowStyle = WS_SYSMENU;
constexpr DWORD kNormalPointer = 32512;  // OCR_NORMAL
constexpr char kErrorCaption[] = "blah";

// Library lifetime. `running` is set only by a start that got all the way
// through, so that render and finish never act on a half-made start.
struct MeterRun {
  bool running = false;
  HWND hiddenWindow = nullptr;
  // A copy of the pointer current at start: installing a pointer rewrites the
  // system's own pointer in place, so its handle alone would not keep the old
  // image. Null when there was no current pointer.
  HCURSOR savedCursor = nullptr;
  HCURSOR cursorSet[quillet::kPointerCount] = {};
};

MeterRun run;
quillet::PointerMeter meter;

// The system takes ownership of, and destroys, what it is given; a failed
// hand-over leaves the copy ours to destroy.
void installNormalPointer(HCURSOR copy) {
  if (copy && !SetSystemCursor(copy, kNormalPointer)) DestroyCursor(copy);
}

LRESULT WINDOW_ENTRY hiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
    case WM_PAINT:
    case WM_ERASEBKGND:
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

// Player's thread, at any time; modal until the user presses OK.
void VIS_ENTRY configure(VisModule* module) {
  MessageBoxA(module->parentWindow, "Quillet pointer level meter v1.0, by the Quillet developers, 2026", "Config",
              MB_OK);
}

// Player's visualization thread, which then owns the hidden window.
std::int32_t VIS_ENTRY start(VisModule* module) {
  const HINSTANCE instance = module->moduleInstance;
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = hiddenWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassA(&windowClass)) {
    MessageBoxA(module->parentWindow, "Error registering window class", kErrorCaption, MB_OK);
    return 1;
  }

  const HWND window = CreateWindowExA(kHiddenWindowExStyle, kWindowClass, module->label, kHiddenWindowStyle, 0, 0, 0,
                                      0, module->parentWindow, nullptr, instance, nullptr);
  if (!window) {
    // Leaving the class registered would make every later start fail.
    UnregisterClassA(kWindowClass, instance);
    MessageBoxA(module->parentWindow, "Error creating window", kErrorCaption, MB_OK);
    return 1;
  }

  run.hiddenWindow = window;
  const HCURSOR current = GetCursor();
  SetCursor(current);
  run.savedCursor = current ? CopyCursor(current) : nullptr;
  for (int index = 0; index < quillet::kPointerCount; ++index)
    run.cursorSet[index] = LoadCursorA(instance, MAKEINTRESOURCEA(quillet::pointerResourceId(index)));
  installNormalPointer(CopyCursor(run.cursorSet[0]));
  run.running = true;
  return 0;
}

// Player's visualization thread, every 15 ms after start; the spectrum row is fresh.
std::int32_t VIS_ENTRY render(VisModule* module) {
  if (!run.running) return 0;
  const int index = meter.pickCursor(module->spectrum[0]);
  installNormalPointer(CopyCursor(run.cursorSet[index]));
  return 0;
}

// Player's visualization thread, the last call of a run; the quit message goes to its queue.
void VIS_ENTRY finish(VisModule* module) {
  if (!run.running) return;
  if (run.savedCursor) {
    installNormalPointer(run.savedCursor);  // the copy made at start, handed over once
  } else {
    // Nothing to put back: the user's pointer scheme is the best guess.
    SystemParametersInfoA(SPI_SETCURSORS, 0, nullptr, 0);
  }
  DestroyWindow(run.hiddenWindow);
  UnregisterClassA(kWindowClass, module->moduleInstance);
  run = MeterRun{};
}

VisModule visModule = {
    "QUILLET", nullptr, nullptr, 0, 0,
    /*leadTime*/ 0, /*renderInterval*/ 15, /*spectrumChannels*/ 1, /*waveChannels*/ 0,
    {}, {},
    configure, start, render, finish, nullptr,
};

VisModule* VIS_ENTRY moduleAt(std::int32_t index) { return index == 0 ? &visModule : nullptr; }

const VisHeader visHeader = {kVisHeaderVersion, "Quillet", moduleAt};

}  // namespace

extern "C" const VisHeader* VIS_ENTRY winampVisGetHeader() { return &visHeader; }
