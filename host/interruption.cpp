#include "interruption.h"

#include <windows.h>

namespace host {
namespace {

volatile LONG interruptRequested = 0;
const HANDLE cleanUpDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);

BOOL WINAPI onConsoleEvent(DWORD event) {
  InterlockedExchange(&interruptRequested, 1);
  // After a close, logoff or shutdown the system ends the process once this
  // returns: give the work time to remove its files first.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) WaitForSingleObject(cleanUpDone, 4000);
  return TRUE;
}

}  // namespace

void watchForInterrupts() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void stopIfInterrupted() {
  if (InterlockedCompareExchange(&interruptRequested, 0, 0)) throw Interrupted{};
}

void cleanedUp() { SetEvent(cleanUpDone); }

}  // namespace host
