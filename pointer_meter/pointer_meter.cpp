#include "pointer_meter.h"

#include <algorithm>

namespace quillet {
namespace {

constexpr std::int32_t kFallPerCall = 20;
constexpr std::int32_t kLevelPerImage = 13;
// The highest level, from seven bins at 255: (6 x 255 / 5 + 4 x 255) / 5.
constexpr std::int32_t kTopLevel = 265;
static_assert(kTopLevel / kLevelPerImage == kPointerCount - 1, "the top level shows the last image");

}  // namespace

int PointerMeter::pickCursor(const std::uint8_t* spectrumRow) {
  std::int32_t peak = 0;
  for (int bin = 0; bin < kBinsRead; ++bin)
    if (spectrumRow[bin] > peak) peak = spectrumRow[bin];
  std::int32_t firstSixSum = 0;
  for (int bin = 0; bin < 6; ++bin) firstSixSum += spectrumRow[bin];
  // Dividing six bins by five weights the average up a little; the images'
  // scale of 13 per step was drawn for exactly this level.
  const std::int32_t average = firstSixSum / 5;
  const std::int32_t level = (average + 4 * peak) / 5;

  if (shownLevel_ < level) {
    shownLevel_ = level;
  } else {
    shownLevel_ -= kFallPerCall;
    if (shownLevel_ < 0) shownLevel_ = 0;
  }
  // The arithmetic above keeps the level at kTopLevel at most; the bound is
  // what keeps every caller's image table in range.
  return std::min(shownLevel_ / kLevelPerImage, kPointerCount - 1);
}

}  // namespace quillet
