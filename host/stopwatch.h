// Wall-clock time from the performance counter.
#pragma once

#include <windows.h>

namespace host {

class Stopwatch {
 public:
  Stopwatch() {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
  }
  // Ticks since construction over ticks per second: 30,000 at 10,000,000 a second give 0.003. The
  // start stays, so later calls give longer times.
  double seconds() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start_.QuadPart) / static_cast<double>(frequency_.QuadPart);
  }

 private:
  LARGE_INTEGER frequency_, start_;
};

}  // namespace host
