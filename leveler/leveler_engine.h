// The leveling engine: running statistics of the magnitudes at or above a
// cutoff, one gain per block, applied in place. Pure computation over memory
// the caller owns; no platform headers, no allocation, no locks (the caller
// serialises restart, setTarget and processBlock).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "leveler_settings.h"

namespace leveler {

// The block lengths the host delivers, in samples per channel. Each keeps
// statistics and a magnitude store of its own; a new length is one more entry
// here and one more row of kBlockLengths.
enum class BlockLength : std::uint32_t { Short = 576, Long = 1152 };

inline constexpr std::array<BlockLength, 2> kBlockLengths{BlockLength::Short, BlockLength::Long};

constexpr std::uint32_t samplesPerChannel(BlockLength length) { return static_cast<std::uint32_t>(length); }

constexpr std::uint32_t longestBlock() {
  std::uint32_t longest = 0;
  for (BlockLength length : kBlockLengths) longest = std::max(longest, samplesPerChannel(length));
  return longest;
}

struct LevelerStats {
  double effectivePercent;     // 100 x the block's gain
  std::uint32_t windowFilled;  // blocks in the window, at most windowFrames
  double usedPercent;          // share of the window's samples that counted, seed included
};

struct BlockStats {
  long double sum;    // counted magnitudes plus the seed
  long double count;  // counted magnitudes plus one for the seed
  std::uint32_t framesSeen;
};

inline constexpr std::uint32_t kMaxFrames = 2000;
// Channels beyond these are scaled with the gain but not measured.
inline constexpr int kMeasuredChannels = 2;

// The row of a length in kBlockLengths, which indexes its statistics and store.
constexpr std::size_t rowOf(BlockLength length) {
  std::size_t row = 0;
  while (kBlockLengths[row] != length) ++row;
  return row;
}

// The magnitude store holds the lengths' stores one after another in table
// order; each is a region per measured channel, with a slot of that length for
// every window frame.
constexpr std::size_t regionSize(BlockLength length) { return std::size_t{kMaxFrames} * samplesPerChannel(length); }

constexpr std::size_t storeBegin(std::size_t row) {
  std::size_t begin = 0;
  for (std::size_t r = 0; r < row; ++r) begin += kMeasuredChannels * regionSize(kBlockLengths[r]);
  return begin;
}

inline constexpr std::size_t kStoreSize = storeBegin(kBlockLengths.size());

class LevelerEngine {
 public:
  // Magnitudes above this (48 dB over full scale) come only from a broken
  // decoder. Like Inf and NaN they are scaled but never counted: with every
  // counted value in [2^-10, 2^8] the running sum of a full window stays below
  // 2^31 on a 2^-33 grid, so the 64-bit mantissa adds and later subtracts each
  // value exactly, and one absurd sample cannot absorb the others.
  static constexpr float kMaxCountedMagnitude = 256.0f;

  constexpr LevelerEngine() = default;

  // Puts the settings in force, each clamped into its valid range, and empties
  // every length's statistics; the magnitude stores are kept (slots are read back only
  // after being rewritten).
  void restart(const LevelerSettings& settings);
  bool hasRestarted() const { return restarted_; }

  // The target takes effect from the next block; statistics are kept.
  void setTarget(std::uint32_t targetThousandths);

  // Levels `channels` x `length` planar samples in place. A channel count of
  // zero or less leaves block and statistics untouched and yields nothing.
  std::optional<LevelerStats> processBlock(BlockLength length, float* samples, int channels);

  const BlockStats& statsFor(BlockLength length) const;
  float threshold() const { return threshold_; }
  std::uint32_t windowFrames() const { return windowFrames_; }
  bool slidingActive() const { return slidingActive_; }
  // The stored magnitudes of one channel's slot, `length` values.
  const float* storedSlot(BlockLength length, int channel, std::uint32_t slot) const;

 private:
  float* slotStart(BlockLength length, int channel, std::uint32_t slot);

  float threshold_ = 0.0f;
  long double targetLevel_ = 0.0L;
  std::uint32_t windowFrames_ = 0;
  bool slidingActive_ = false;
  bool restarted_ = false;
  // Per block length, in the rows of kBlockLengths. Every member is zero at
  // first, so that a static engine costs no space in the library file.
  std::array<BlockStats, kBlockLengths.size()> stats_{};
  // One store per block length, so that a host switching lengths without a
  // restart never evicts magnitudes that another length wrote.
  float magnitudes_[kStoreSize]{};
};

}  // namespace leveler
