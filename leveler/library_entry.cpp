// The library's entry point, in place of a C runtime's start-up: the state
// needs no constructor (it is all initialised in the file), so loading does
// nothing, and the one thing to give back at unload is the state lock.
#include <windows.h>

#include "plugin_state.h"

// Called by the loader, under its lock, which may keep the stack only 4-byte
// aligned. Unloaded at the process's end (reserved non-null), the library
// leaves everything to the system: the other threads have been stopped
// wherever they were, perhaps inside the lock.
extern "C" BOOL WINAPI __attribute__((force_align_arg_pointer))
libraryEntry(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && !reserved) leveler::releaseStateLock();
  return TRUE;
}
