// A progress line on a terminal, redrawn in place, with the time left; it
// stands in for the table's scrolling on long files. Of audio whose length
// is not known it tells the seconds done.
#pragma once

#include <cstdint>
#include <cstdio>

#include "stopwatch.h"

namespace host {

class ProgressLine {
 public:
  // `audioSeconds`: the audio's length as known or expected; 0 where unknown.
  ProgressLine(std::FILE* terminal, double audioSeconds) : terminal_(terminal), audioSeconds_(audioSeconds) {}
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool shown() const { return terminal_ != nullptr; }
  // Redrawn at most a few times a second.
  void update(double secondsDone);
  void clear();

 private:
  std::FILE* terminal_;
  double audioSeconds_;
  Stopwatch watch_;
  double drawnAt_ = -1;
  bool drawn_ = false;
};

}  // namespace host
