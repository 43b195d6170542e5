// For a plug-in slot during which the host may unload the library: from
// another thread, or from a window procedure of its own that a modal loop of
// the slot dispatches (a tray icon's exit, a hot key). The slot holds a
// reference of its own on the library and drops it as its very last step.
#pragma once

#include <windows.h>

// A reference to the library this code is in; null when none could be taken.
inline HMODULE referenceThisLibrary() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&referenceThisLibrary), &self);
  return self;
}

// Defines `slot`, a slot of the C calling convention with one argument
// (declared extern "C"), which calls `body` (extern "C", the same argument)
// and then drops the library reference that `body` returns, if any.
// Dropping it is the one step that may unmap the library, so no instruction
// of ours may follow it: the slot does not call FreeLibrary but jumps to it,
// with the host's return address on top and the handle where the slot's
// return address was, so that FreeLibrary (stdcall, popping its one argument)
// returns straight into the host with the stack as a cdecl return leaves it.
// Whichever of the two references (the host's, the slot's) is dropped last,
// on whatever thread, no code of the library is running or will run on any
// thread when the image goes: the host's FreeLibrary comes from the host's
// code once its calls have returned, and ours from a FreeLibrary that
// returns to the host.
#define DEFINE_SLOT_DROPPING_LIBRARY(slot, body) \
  asm(".text\n"                                  \
      "_" #slot ":\n"                            \
      "  pushl 4(%esp)\n"                        \
      "  call  _" #body "\n"                     \
      "  addl  $4, %esp\n"                       \
      "  testl %eax, %eax\n"                     \
      "  jz    1f\n"                             \
      "  popl  %ecx\n"                           \
      "  pushl %eax\n"                           \
      "  pushl %ecx\n"                           \
      "  jmp   *__imp__FreeLibrary@4\n"          \
      "1:\n"                                     \
      "  ret\n")
