// Ctrl-C and a closing console: the work stops at the next block and unwinds,
// removing what it had begun.
#pragma once

namespace host {

// Thrown at the next check after an interrupt.
struct Interrupted {};

// The shell's code for a program stopped by Ctrl-C (128 + SIGINT).
constexpr int kInterruptedExit = 130;

void watchForInterrupts();
void stopIfInterrupted();
// Tells a closing console's handler that the files are gone and the process may end.
void cleanedUp();

}  // namespace host
