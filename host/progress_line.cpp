/*
 * Redraws one terminal line in place through printNow, estimating the time left from the share
 * done and the time run so far.
 */
#include "progress_line.h"

#include <algorithm>
#include <string>

#include "print_now.h"

namespace host {
namespace {

// Rounds to the nearest second before splitting, so 59.6 becomes 1:00 and 3725 becomes 1:02:05.
std::string clockText(double seconds) {
  const long whole = static_cast<long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

}  // namespace

void ProgressLine::update(double secondsDone) {
  if (!terminal_) return;
  const double now = watch_.seconds();
  if (drawn_ && now - drawnAt_ < 0.25) return;
  drawnAt_ = now;
  drawn_ = true;
  if (audioSeconds_ <= 0) {
    printNow(terminal_, "\r%s of audio leveled   ", clockText(secondsDone).c_str());
    return;
  }
  const double fraction = std::min(secondsDone / audioSeconds_, 1.0);  // an expected length may fall short
  const int filled = static_cast<int>(fraction * 30);
  // Assumes a steady pace: 10 s spent on a fraction of 0.25 gives 10 / 0.25 * 0.75 = 30 s left. Up
  // to 1% no time is told, which also keeps a zero fraction out of the division.
  const std::string left = fraction > 0.01 ? ", about " + clockText(now / fraction * (1 - fraction)) + " left" : "";
  printNow(terminal_, "\r[%.*s%*s] %3d%% of %s%s   ", filled, "##############################", 30 - filled, "",
           static_cast<int>(fraction * 100), clockText(audioSeconds_).c_str(), left.c_str());
}

void ProgressLine::clear() {
  if (!terminal_ || !drawn_) return;
  printNow(terminal_, "\r%75s\r", "");
  drawn_ = false;
}

}  // namespace host
