// The records the player receives and the slots it calls. The player calls
// configure, start, render and finish on one thread of its own, which owns
// the hidden window; some players finish from another, even while start or
// a render is under way there, and start the next run on yet another (see
// "The run's guard" below).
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

// Library lifetime. Written by the start that holds the run in its Starting
// phase, and by the slot that ends the run once no render of it is under way
// (or the one under way was left behind); read by the renders between.
struct MeterRun {
  HWND hiddenWindow = nullptr;
  // A copy of the pointer current at start: installing a pointer rewrites the
  // system's own pointer in place, so its handle alone would not keep the old
  // image. Null when there was none to copy.
  HCURSOR savedCursor = nullptr;
  HandOver handOver = HandOver::TakenBySystem;
  HCURSOR cursorSet[quillet::kPointerCount] = {};  // shared handles: never destroyed
  PointerBits cursorBits[quillet::kPointerCount] = {};
};

MeterRun run;
quillet::PointerMeter meter;

// --- The run's guard ---
// start, render and finish meet at three words, each changed only with
// Interlocked functions.
//
// `meterState`: the run's number and its phase, so that a slot acts only on
// the run it saw:
//   start:  Stopped -> Starting -> Running (back to Stopped when it fails)
//   finish: Running -> Stopping -> Stopped; or Starting -> Stopping, and the
//           start under way, seeing that at its end, stops what it made
//           itself, on the window's own thread.
// A start waits for a finish under way; a finish while Stopped or Stopping
// has nothing to stop.
enum Phase : LONG { kStopped, kStarting, kRunning, kStopping };
constexpr LONG kPhaseMask = 3;  // the run's number counts above
volatile LONG meterState = kStopped;

// `renderingFor`: the state (Running, with the run's number) of the run that
// a render under way hands an image over for, 0 when none. A render claims
// it before it looks at the state again, and finish leaves Running before it
// looks at the claim: so either finish sees the render and waits for it, or
// the render sees its run stopping and hands over nothing.
volatile LONG renderingFor = 0;

// `rendersLeftBehind`: renders still under way that their run's finish left
// behind, kRenderPatienceMs after it began (their thread held: suspended,
// stopped in a debugger). That finish returns, and later runs neither wait
// for them nor take them for theirs. Such a render may yet put its image in
// place, so it gives the user's pointer back itself after its hand-over, and
// only then counts itself gone; the finish that left it gives nothing back.
// While any is out, the pointer in place may be the meter's: a start saves
// none, and its run's end reloads the user's scheme.
volatile LONG rendersLeftBehind = 0;

// A render installs one pointer: far less than this (a finish racing renders
// returned within 78 ms at most in 1600 rounds under Wine 8, half of them
// with every core busy), unless its thread is held, when finish must still
// return.
constexpr DWORD kRenderPatienceMs = 2000;

LONG currentState() { return InterlockedCompareExchange(&meterState, 0, 0); }
Phase phaseOf(LONG state) { return static_cast<Phase>(state & kPhaseMask); }
LONG inPhase(LONG state, Phase phase) { return (state & ~kPhaseMask) | phase; }
bool changeState(LONG from, LONG to) { return InterlockedCompareExchange(&meterState, to, from) == from; }
LONG nextRun(LONG state) { return static_cast<LONG>((static_cast<ULONG>(state) | kPhaseMask) + 1); }

// Polls `done` every millisecond; false when it still fails after `patienceMs`.
template <class Condition>
bool waitUntil(Condition done, DWORD patienceMs) {
  const DWORD began = GetTickCount();
  while (!done()) {
    if (GetTickCount() - began > patienceMs) return false;
    Sleep(1);
  }
  return true;
}

// A new run's state, in its Starting phase; 0 when the meter is starting or
// running already, or still stopping. A finish under way on another thread
// ends first: within its patience with a render and its own few platform
// calls.
LONG beginStarting() {
  waitUntil([] { return phaseOf(currentState()) != kStopping; }, 2 * kRenderPatienceMs);
  const LONG seen = currentState();
  const LONG starting = inPhase(nextRun(seen), kStarting);
  return phaseOf(seen) == kStopped && changeState(seen, starting) ? starting : 0;
}

// Moves the run to Stopping; false when there was nothing to stop. `seen`:
// the state it was in.
bool beginStopping(LONG& seen) {
  for (;;) {
    seen = currentState();
    if (phaseOf(seen) == kStopped || phaseOf(seen) == kStopping) return false;
    if (changeState(seen, inPhase(seen, kStopping))) return true;
  }
}

// Returns once no render of `running` is under way; false when it left
// behind one that still was after kRenderPatienceMs.
bool waitForRenderOf(LONG running) {
  if (waitUntil([running] { return InterlockedCompareExchange(&renderingFor, 0, 0) != running; },
                kRenderPatienceMs))
    return true;
  InterlockedIncrement(&rendersLeftBehind);
  // Released for the next run's renders; this one sees that as it leaves.
  if (InterlockedCompareExchange(&renderingFor, 0, running) == running) return false;
  InterlockedDecrement(&rendersLeftBehind);  // it left just now
  return true;
}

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
  // Read first: the run may end while a render is held in the hand-over.
  const HandOver handOver = run.handOver;
  const bool installed = SetSystemCursor(pointer, kNormalPointer);
  if (!installed || handOver == HandOver::StaysOurs) DestroyCursor(pointer);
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

// The user's own pointer scheme: the best guess when there is nothing of
// theirs to put back, or the system refuses it.
void restoreUserScheme() { SystemParametersInfoA(SPI_SETCURSORS, 0, nullptr, 0); }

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

// Who ends a run: the quit message that the window's destruction posts goes
// to its thread only when that thread's own finish ends it.
enum class RunEnder { Finish, StartStoppedMeanwhile };

// A hidden window can be destroyed only by its own thread. When finish comes
// from another one, the window is left to its thread: it gets the default
// window procedure, so that nothing of this library runs for it once the host
// unloads the library, and a close request, which the default procedure
// carries out if the thread reads its messages (the system destroys it at the
// latest when the thread ends). No quit message goes to a thread that did not
// finish the meter. The class stays registered until the window is gone; the
// next start removes it.
void removeHiddenWindow(HWND window, HINSTANCE instance, RunEnder ender) {
  const bool ownThread = GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
  if (!ownThread || ender != RunEnder::Finish)
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
  if (ownThread) {
    DestroyWindow(window);
  } else {
    PostMessageA(window, WM_CLOSE, 0, 0);
  }
  UnregisterClassA(kWindowClass, instance);
}

// Ends the run of `state`, stopping with no render of it under way but one
// left behind, if `renderLeftBehind`, which gives the user's pointer back.
void endRun(HINSTANCE instance, LONG state, RunEnder ender, bool renderLeftBehind) {
  if (renderLeftBehind) {
    if (run.savedCursor) DestroyCursor(run.savedCursor);
  } else if (!installOwnPointer(run.savedCursor)) {
    restoreUserScheme();
  }
  removeHiddenWindow(run.hiddenWindow, instance, ender);
  run = MeterRun{};
  InterlockedExchange(&meterState, inPhase(state, kStopped));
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
  const LONG starting = beginStarting();
  if (!starting || !registerWindowClass(windowClass)) {
    if (starting) InterlockedExchange(&meterState, inPhase(starting, kStopped));
    MessageBoxA(module->parentWindow, "Error registering window class", kErrorCaption, MB_OK);
    return 1;
  }

  const HWND window = CreateWindowExA(kHiddenWindowExStyle, kWindowClass, module->label, kHiddenWindowStyle, 0, 0, 0,
                                      0, module->parentWindow, nullptr, instance, nullptr);
  if (!window) {
    // Leaving the class registered would make every later start fail.
    UnregisterClassA(kWindowClass, instance);
    InterlockedExchange(&meterState, inPhase(starting, kStopped));
    MessageBoxA(module->parentWindow, "Error creating window", kErrorCaption, MB_OK);
    return 1;
  }

  run.hiddenWindow = window;
  const HCURSOR current = GetCursor();
  SetCursor(current);
  const bool currentMayBeMeterImage = InterlockedCompareExchange(&rendersLeftBehind, 0, 0) != 0;
  run.savedCursor = current && !currentMayBeMeterImage ? CopyCursor(current) : nullptr;
  for (int index = 0; index < quillet::kPointerCount; ++index) {
    const int resourceId = quillet::pointerResourceId(index);
    run.cursorSet[index] = LoadCursorA(instance, MAKEINTRESOURCEA(resourceId));
    run.cursorBits[index] = pointerBits(instance, resourceId);
  }
  installFirstImage();
  // A finish that came meanwhile left the stop to this thread.
  if (!changeState(starting, inPhase(starting, kRunning)))
    endRun(instance, starting, RunEnder::StartStoppedMeanwhile, false);
  return 0;
}

// Player's visualization thread, every 15 ms after start; the spectrum row is fresh.
std::int32_t VIS_ENTRY render(VisModule* module) {
  const LONG running = currentState();
  if (phaseOf(running) != kRunning) return 0;
  if (InterlockedCompareExchange(&renderingFor, running, 0) != 0) return 0;  // another render is under way
  if (currentState() == running) installImage(meter.pickCursor(module->spectrum[0]));
  // Left behind by its run's finish meanwhile.
  if (InterlockedCompareExchange(&renderingFor, 0, running) != running) {
    restoreUserScheme();
    InterlockedDecrement(&rendersLeftBehind);
  }
  return 0;
}

// Player's visualization thread, the last call of a run; the quit message
// goes to its queue. From another thread, a render under way ends first (see
// removeHiddenWindow for the window); during start, the start stops its run.
void VIS_ENTRY finish(VisModule* module) {
  LONG seen;
  if (!beginStopping(seen) || phaseOf(seen) == kStarting) return;
  const bool renderLeftBehind = !waitForRenderOf(seen);
  endRun(module->moduleInstance, seen, RunEnder::Finish, renderLeftBehind);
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
