#include "pointer_meter.h"

namespace quillet {
namespace {

constexpr std::int32_t kFallPerCall = 20;
constexpr std::int32_t kLevelPerImage = 13;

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
  return shownLevel_ / kLevelPerImage;
}

}  // namespace quillet
