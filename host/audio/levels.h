// Loudness figures of the host's report: the RMS level of a stretch of
// audio in dB relative to full scale, and the spread of per-second levels.
#pragma once

#include <cstddef>
#include <vector>

namespace audio {

// Levels at or below this count as silence.
inline constexpr double kSilenceDecibels = -60.0;

class LevelMeter {
 public:
  // Adds frames [begin, end) of every channel of a planar block of `length`
  // frames per channel.
  void add(const float* block, std::size_t length, std::size_t begin, std::size_t end, int channels);
  // RMS over everything added, in dBFS (a full-scale square wave reads 0);
  // -infinity for pure silence or nothing added.
  double decibels() const;
  void clear() { sumOfSquares_ = 0, samples_ = 0; }

 private:
  double sumOfSquares_ = 0;
  std::size_t samples_ = 0;
};

// How far a series of levels spreads, silence left out: from the 10th to the
// 90th percentile, so that the few seconds in which a leveler is still
// catching up after a change do not stand for the whole.
struct LevelSpread {
  std::size_t audible = 0;  // levels above kSilenceDecibels
  double quiet = 0;         // 10th percentile
  double loud = 0;          // 90th percentile
  double spread() const { return loud - quiet; }
};

LevelSpread spreadOf(const std::vector<double>& decibels);

}  // namespace audio
