// Loudness figures of the host's report: the RMS level of a stretch of
// audio in dB relative to full scale, and the spread of per-second levels.
#pragma once

#include <cstddef>
#include <cstdint>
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

// How far a series of per-second levels spreads, from the 10th to the 90th
// percentile, so that the few seconds in which a leveler is still catching up
// after a change do not stand for the whole. The seconds whose input is
// silent are left out, of the input's figure and of the output's alike, so
// that both speak of the same seconds.
struct LevelSpread {
  std::size_t audible = 0;  // seconds whose input is above kSilenceDecibels
  double quiet = 0;         // 10th percentile
  double loud = 0;          // 90th percentile
  double spread() const { return loud - quiet; }
};

LevelSpread spreadOf(const std::vector<double>& decibels, const std::vector<double>& inputDecibels);

// Splits audio that comes in blocks into seconds and measures each before and
// after the plug-ins. A block may end a second, or several at low rates; the
// last second may be short. The audio's length need not be known: the last
// block says it is the last.
class SecondLevels {
 public:
  explicit SecondLevels(std::uint64_t rate) : rate_(rate) {}

  // Before leveling: the first `frames` of a planar block of `length`, which
  // ends the audio where `last`.
  void measureInput(const float* block, std::size_t length, std::size_t frames, int channels, bool last);
  bool blockEndsASecond() const { return !inputs_.empty(); }

  // After leveling the same block: row(end frame, input dBFS, output dBFS)
  // for each second it ended.
  template <class Row>
  void measureOutput(const float* block, std::size_t length, int channels, Row row) {
    std::size_t ended = 0;
    for (const Part& part : parts_) {
      output_.add(block, length, part.begin, part.end, channels);
      if (!part.endsSecond) continue;
      row(done_ + part.end, inputs_[ended++], output_.decibels());
      output_.clear();
    }
    if (!parts_.empty()) done_ += parts_.back().end;
  }

 private:
  struct Part {
    std::size_t begin, end;
    bool endsSecond;
  };
  std::uint64_t rate_, done_ = 0;
  std::vector<Part> parts_;
  std::vector<double> inputs_;
  LevelMeter input_, output_;
};

}  // namespace audio
