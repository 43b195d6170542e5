#include "levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio {

void LevelMeter::add(const float* block, std::size_t length, std::size_t begin, std::size_t end, int channels) {
  // Four sums side by side: one chained sum waits for each addition to finish.
  for (int c = 0; c < channels; ++c) {
    const float* samples = block + c * length;
    double sums[4] = {0, 0, 0, 0};
    std::size_t i = begin;
    for (; i + 4 <= end; i += 4)
      for (int k = 0; k < 4; ++k) sums[k] += static_cast<double>(samples[i + k]) * samples[i + k];
    for (; i < end; ++i) sums[0] += static_cast<double>(samples[i]) * samples[i];
    sumOfSquares_ += (sums[0] + sums[1]) + (sums[2] + sums[3]);
  }
  samples_ += (end - begin) * static_cast<std::size_t>(channels);
}

double LevelMeter::decibels() const {
  if (samples_ == 0 || !(sumOfSquares_ > 0)) return -std::numeric_limits<double>::infinity();
  return 10 * std::log10(sumOfSquares_ / static_cast<double>(samples_));
}

LevelSpread spreadOf(const std::vector<double>& decibels, const std::vector<double>& inputDecibels) {
  std::vector<double> audible;
  for (std::size_t i = 0; i < decibels.size() && i < inputDecibels.size(); ++i)
    if (inputDecibels[i] > kSilenceDecibels) audible.push_back(decibels[i]);
  LevelSpread result;
  result.audible = audible.size();
  if (audible.empty()) return result;
  std::sort(audible.begin(), audible.end());
  // Nearest rank: the smallest value with at least `percent` of them at or
  // below it. In integers, as p / 100 * n in floating point lands just above
  // a whole rank (0.9 * 550 is 495 and a bit), which the x87 unit's wider
  // registers keep and ceil then takes one rank further.
  auto percentile = [&](std::size_t percent) {
    const std::size_t rank = (percent * audible.size() + 99) / 100;
    return audible[std::max<std::size_t>(rank, 1) - 1];
  };
  result.quiet = percentile(10);
  result.loud = percentile(90);
  return result;
}

void SecondLevels::measureInput(const float* block, std::size_t length, std::size_t frames, int channels,
                                bool last) {
  parts_.clear();
  inputs_.clear();
  for (std::size_t i = 0; i < frames;) {
    const std::uint64_t secondEnd = ((done_ + i) / rate_ + 1) * rate_;
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(frames, secondEnd - done_));
    parts_.push_back({i, end, done_ + end == secondEnd || (last && end == frames)});
    i = end;
  }
  for (const Part& part : parts_) {
    input_.add(block, length, part.begin, part.end, channels);
    if (part.endsSecond) inputs_.push_back(input_.decibels()), input_.clear();
  }
}

}  // namespace audio
