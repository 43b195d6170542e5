#include "leveler_engine.h"

#include <algorithm>
#include <cmath>

namespace leveler {
namespace {

struct Accumulated {
  long double sum;
  std::int32_t countDelta;  // counts stay far below 2^31 per block; added to `count` exactly
};

bool counts(float magnitude, float threshold) {
  // False for NaN and Inf as well, so nothing a decoder emits can poison the sum.
  return magnitude >= threshold && magnitude <= LevelerEngine::kMaxCountedMagnitude;
}

// The additions and subtractions stay in sample order, as the exact rounding
// of `sum` depends on it; adding zero for a magnitude that does not count
// leaves a long double unchanged, so the loops need no branch. The running
// values live in locals so that they stay in registers.
Accumulated slideIn(const float* samples, float* slot, std::uint32_t length, bool reuse, float threshold,
                    Accumulated acc) {
  long double sum = acc.sum;
  std::int32_t countDelta = acc.countDelta;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (reuse) {
      const float old = slot[i];
      const bool evicted = counts(old, threshold);
      sum -= evicted ? old : 0.0f;
      countDelta -= evicted;
    }
    const float magnitude = std::fabs(samples[i]);
    slot[i] = magnitude;
    const bool counted = counts(magnitude, threshold);
    sum += counted ? magnitude : 0.0f;
    countDelta += counted;
  }
  return {sum, countDelta};
}

Accumulated measure(const float* samples, std::uint32_t length, float threshold, Accumulated acc) {
  long double sum = acc.sum;
  std::int32_t countDelta = acc.countDelta;
  for (std::uint32_t i = 0; i < length; ++i) {
    const float magnitude = std::fabs(samples[i]);
    const bool counted = counts(magnitude, threshold);
    sum += counted ? magnitude : 0.0f;
    countDelta += counted;
  }
  return {sum, countDelta};
}

// Slid into the store for a measured channel the block lacks (a mono block),
// so that every slot's regions hold what the sums counted even when the
// channel count changes without a restart.
constexpr float kSilentChannel[longestBlock()] = {};

}  // namespace

// Settings outside their ranges (the dialog and the file never give them) are
// clamped, so that no cutoff of zero can divide by a zero sum.
void LevelerEngine::restart(const LevelerSettings& requested) {
  const LevelerSettings settings = clampedToRange(requested);
  threshold_ = static_cast<float>(settings.Initial * 0.001L);
  targetLevel_ = settings.Scale / 1000.0L;
  for (BlockStats& stats : stats_) stats = {settings.Initial * 0.001L, 1, 0};
  // A zero window acts as a window of one block.
  windowFrames_ = std::max<std::uint32_t>(settings.Frames, 1);
  slidingActive_ = settings.Sliding != 0;
  restarted_ = true;
}

void LevelerEngine::setTarget(std::uint32_t targetThousandths) { targetLevel_ = targetThousandths / 1000.0L; }

std::optional<LevelerStats> LevelerEngine::processBlock(BlockLength length, float* samples, int channels) {
  if (channels <= 0) return std::nullopt;
  BlockStats& stats = stats_[rowOf(length)];
  const std::uint32_t channelLength = samplesPerChannel(length);
  const int measuredChannels = std::min(channels, kMeasuredChannels);
  const std::uint32_t n = stats.framesSeen;

  Accumulated acc{stats.sum, 0};
  if (slidingActive_) {
    const std::uint32_t slot = n % windowFrames_;
    const bool reuse = n >= windowFrames_;
    for (int c = 0; c < kMeasuredChannels; ++c)
      acc = slideIn(c < channels ? samples + c * channelLength : kSilentChannel, slotStart(length, c, slot),
                    channelLength, reuse, threshold_, acc);
  } else if (n < windowFrames_) {
    for (int c = 0; c < measuredChannels; ++c)
      acc = measure(samples + c * channelLength, channelLength, threshold_, acc);
  }
  stats.sum = acc.sum;
  stats.count += acc.countDelta;

  const long double gain = targetLevel_ / stats.sum * stats.count;
  stats.framesSeen = n + 1;

  const std::size_t total = static_cast<std::size_t>(channels) * channelLength;
  for (std::size_t i = 0; i < total; ++i) samples[i] = static_cast<float>(samples[i] * gain);

  const std::uint32_t windowFilled = std::min(stats.framesSeen, windowFrames_);
  return LevelerStats{
      static_cast<double>(100 * gain),
      windowFilled,
      static_cast<double>(100 * stats.count / channelLength / (measuredChannels * windowFilled)),
  };
}

const BlockStats& LevelerEngine::statsFor(BlockLength length) const { return stats_[rowOf(length)]; }

const float* LevelerEngine::storedSlot(BlockLength length, int channel, std::uint32_t slot) const {
  return const_cast<LevelerEngine*>(this)->slotStart(length, channel, slot);
}

float* LevelerEngine::slotStart(BlockLength length, int channel, std::uint32_t slot) {
  return magnitudes_ + storeBegin(rowOf(length)) + channel * regionSize(length) +
         std::size_t{slot} * samplesPerChannel(length);
}

}  // namespace leveler
