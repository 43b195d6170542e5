// The library's entry point, in place of a C runtime's start-up: the meter's
// state needs no constructor or destructor (it is all initialised in the
// file, and start and finish acquire and release what it holds), so loading
// and unloading have nothing to do.
#include <windows.h>

// Called by the loader, which may keep the stack only 4-byte aligned.
extern "C" BOOL WINAPI __attribute__((force_align_arg_pointer)) libraryEntry(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
