// The records the player receives and the slots it calls. The player calls
// configure, start, render and finish on one thread of its own, which owns
// the hidden window; some players finish from another, while a render may be
// under way (removeHiddenWindow, finish).
// Every entry point is reached from foreign code, which may keep the stack
// only 4-byte aligned while this compiler assumes 16: the entry attributes
// realign it.
#include "library_reference.h"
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

// Where the system takes over what it is given (it destroys the pointer
// handed to SetSystemCursor, as Windows does), each hand-over needs a fresh
// pointer of the image; where it does not (Wine, whose SetSystemCursor
// changes nothing and destroys nothing), a fresh one would leak, and the
// image itself is handed over. Which one holds is seen at the first hand-over
// of each run.
enum class HandOver { TakenBySystem, StaysOurs };

// One image's pointer as the resource holds it, to make fresh pointers from:
// the cheapest of the ways to make one (the render benchmark compares them).
struct PointerBits {
  BYTE* bits = nullptr;
  DWORD size = 0;
};

// Library lifetime. Written by start before it lets renders in and by finish
// once none is under way.
struct MeterRun {
  HWND hiddenWindow = nullptr;
  // A copy of the pointer current at start: installing a pointer rewrites the
  // system's own pointer in place, so its handle alone would not keep the old
  // image. Null when there was no current pointer.
  HCURSOR savedCursor = nullptr;
  HandOver handOver = HandOver::TakenBySystem;
  HCURSOR cursorSet[quillet::kPointerCount] = {};  // shared handles: never destroyed
  PointerBits cursorBits[quillet::kPointerCount] = {};
};

MeterRun run;
quillet::PointerMeter meter;

// Crossing threads, accessed only through Interlocked functions. A render
// counts itself under way before it looks whether the meter runs, and finish
// stops the meter before it looks whether a render is under way: so either
// finish sees the render and waits for it to leave, or the render sees the
// meter stopped and installs nothing.
volatile LONG meterRunning = 0;     // set only by a start that got all the way through
volatile LONG rendersUnderWay = 0;
volatile LONG finishGaveUpWaiting = 0;  // a render was still under way when finish restored

// A render installs one pointer: far less than this (a finish racing renders
// returned within 78 ms at most in 1600 rounds under Wine 8, half of them
// with every core busy), unless its thread is held (suspended, stopped in a
// debugger), when finish must still return.
constexpr DWORD kRenderPatienceMs = 2000;

bool meterRuns() { return InterlockedCompareExchange(&meterRunning, 0, 0) != 0; }

PointerBits pointerBits(HINSTANCE instance, int resourceId) {
  const HRSRC group = FindResourceA(instance, MAKEINTRESOURCEA(resourceId), RT_GROUP_CURSOR);
  const auto directory = group ? static_cast<BYTE*>(LockResource(LoadResource(instance, group))) : nullptr;
  const int imageId = directory ? LookupIconIdFromDirectoryEx(directory, FALSE, 0, 0, LR_DEFAULTCOLOR) : 0;
  const HRSRC image = imageId ? FindResourceA(instance, MAKEINTRESOURCEA(imageId), RT_CURSOR) : nullptr;
  if (!image) return {};
  return {static_cast<BYTE*>(LockResource(LoadResource(instance, image))), SizeofResource(instance, image)};
}

HCURSOR freshPointer(const PointerBits& image) {
  constexpr DWORD kFormatVersion = 0x00030000;
  if (!image.bits) return nullptr;
  return reinterpret_cast<HCURSOR>(
      CreateIconFromResourceEx(image.bits, image.size, FALSE, kFormatVersion, 0, 0, LR_DEFAULTCOLOR));
}

// Hands `pointer`, a pointer of our own, to the system; what it did not take
// over stays ours and is destroyed. False when the system refused it.
bool installOwnPointer(HCURSOR pointer) {
  if (!pointer) return false;
  const bool installed = SetSystemCursor(pointer, kNormalPointer);
  if (!installed || run.handOver == HandOver::StaysOurs) DestroyCursor(pointer);
  return installed;
}

// Shows image `index` as the normal pointer.
void installImage(int index) {
  if (run.handOver == HandOver::StaysOurs) {
    SetSystemCursor(run.cursorSet[index], kNormalPointer);
  } else {
    installOwnPointer(freshPointer(run.cursorBits[index]));
  }
}

// The first hand-over of a run: shows image 0 and learns whether the system
// takes over what it is given.
void installFirstImage() {
  const HCURSOR pointer = freshPointer(run.cursorBits[0]);
  if (!pointer) return;
  if (!SetSystemCursor(pointer, kNormalPointer)) {
    DestroyCursor(pointer);
    return;
  }
  // A pointer the system took over is gone (destroying it fails); one that
  // is still alive was not taken and is ours to destroy.
  if (DestroyCursor(pointer)) run.handOver = HandOver::StaysOurs;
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

// A hidden window can be destroyed only by its own thread. When finish comes
// from another one, the window is left to its thread: it gets the default
// window procedure, so that nothing of this library runs for it once the host
// unloads the library, and a close request, which the default procedure
// carries out if the thread reads its messages (the system destroys it at the
// latest when the thread ends). No quit message goes to that thread: it did
// not finish the meter. The class stays registered until the window is gone;
// the next start removes it.
void removeHiddenWindow(HWND window, HINSTANCE instance) {
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
    DestroyWindow(window);
  } else {
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
    PostMessageA(window, WM_CLOSE, 0, 0);
  }
  UnregisterClassA(kWindowClass, instance);
}

// Registers the hidden window's class. A registration of ours left by a
// finish on another thread is replaced, or used as it is while a window of it
// is still alive; any other registration of the name fails, as it should.
bool registerWindowClass(const WNDCLASSA& windowClass) {
  if (RegisterClassA(&windowClass)) return true;
  WNDCLASSA existing;
  if (!GetClassInfoA(windowClass.hInstance, kWindowClass, &existing) || existing.lpfnWndProc != hiddenWindowProc)
    return false;
  return !UnregisterClassA(kWindowClass, windowClass.hInstance) || RegisterClassA(&windowClass);
}

// Player's visualization thread, which then owns the hidden window.
std::int32_t VIS_ENTRY start(VisModule* module) {
  const HINSTANCE instance = module->moduleInstance;
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = hiddenWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kWindowClass;
  if (meterRuns() || !registerWindowClass(windowClass)) {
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
  for (int index = 0; index < quillet::kPointerCount; ++index) {
    const int resourceId = quillet::pointerResourceId(index);
    run.cursorSet[index] = LoadCursorA(instance, MAKEINTRESOURCEA(resourceId));
    run.cursorBits[index] = pointerBits(instance, resourceId);
  }
  installFirstImage();
  InterlockedExchange(&finishGaveUpWaiting, 0);
  InterlockedExchange(&meterRunning, 1);
  return 0;
}

// The user's own pointer scheme: the best guess when there is nothing of
// theirs to put back, or the system refuses it.
void restoreUserScheme() { SystemParametersInfoA(SPI_SETCURSORS, 0, nullptr, 0); }

// Player's visualization thread, every 15 ms after start; the spectrum row is fresh.
std::int32_t VIS_ENTRY render(VisModule* module) {
  InterlockedIncrement(&rendersUnderWay);
  if (meterRuns()) {
    installImage(meter.pickCursor(module->spectrum[0]));
    // Finish restored while this thread was held: put the user's pointer back.
    if (InterlockedCompareExchange(&finishGaveUpWaiting, 0, 0)) restoreUserScheme();
  }
  InterlockedDecrement(&rendersUnderWay);
  return 0;
}

// Finish from another thread than the renders': true once no render is under
// way, false when one still is after kRenderPatienceMs.
bool waitForRendersToLeave() {
  const DWORD began = GetTickCount();
  while (InterlockedCompareExchange(&rendersUnderWay, 0, 0) != 0) {
    if (GetTickCount() - began > kRenderPatienceMs) return false;
    Sleep(1);
  }
  return true;
}

// Player's visualization thread, the last call of a run; the quit message
// goes to its queue. From another thread, a render under way ends first (see
// removeHiddenWindow for the window).
void VIS_ENTRY finish(VisModule* module) {
  if (!InterlockedExchange(&meterRunning, 0)) return;
  if (!waitForRendersToLeave()) InterlockedExchange(&finishGaveUpWaiting, 1);
  if (!installOwnPointer(run.savedCursor)) restoreUserScheme();
  removeHiddenWindow(run.hiddenWindow, module->moduleInstance);
  run = MeterRun{};
}

}  // namespace

// Player's thread, at any time; modal until the user presses OK. Returns the
// reference to this library that the box held, for `configure` to drop.
extern "C" HMODULE VIS_ENTRY showCreditHoldingLibrary(VisModule* module) {
  const HMODULE self = referenceThisLibrary();
  MessageBoxA(module->parentWindow, "Quillet pointer level meter v1.0, by the Quillet developers, 2026", "Config",
              MB_OK);
  return self;
}

// The configure slot. The player may finish and unload the library from a
// window procedure of its own that the box's modal loop dispatches; the box's
// reference keeps the code mapped until the slot drops it on its way back.
extern "C" void VIS_CALL configure(VisModule* module);
DEFINE_SLOT_DROPPING_LIBRARY(configure, showCreditHoldingLibrary);

namespace {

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
