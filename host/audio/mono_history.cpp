// The mono mix the spectrum rows are made of. It keeps the arithmetic of the
// rest of the host (on the 32-bit host the x87 unit, which sums a frame's
// channels in its wider registers): the windows are the samples the pointer
// images have always come from, for the exact rows of reference_row.cpp.
#include "frequency_row.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace audio {
namespace {

constexpr float kMinus3Decibels = 0.70710678f;

// The speakers of WAVE_FORMAT_EXTENSIBLE's channel mask, in channel order.
enum Speaker : std::uint32_t {
  kFrontLeft = 0x1, kFrontRight = 0x2, kFrontCentre = 0x4, kLowFrequency = 0x8,
  kTopCentre = 0x800, kTopFrontCentre = 0x2000, kTopBackCentre = 0x10000, kBackCentre = 0x100,
};

// The layouts files without a mask mean, by channel count.
std::uint32_t usualLayout(int channels) {
  constexpr std::uint32_t kLayouts[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
  return channels < static_cast<int>(std::size(kLayouts)) ? kLayouts[channels] : 0;
}

// What one speaker brings to left plus right in the downmix.
float inLeftPlusRight(std::uint32_t speaker) {
  switch (speaker) {
    case kFrontLeft:
    case kFrontRight:
      return 1;
    case kLowFrequency:
      return 0;
    case kFrontCentre:
    case kBackCentre:
    case kTopCentre:
    case kTopFrontCentre:
    case kTopBackCentre:
      return 2 * kMinus3Decibels;
    default:  // a speaker on one side, or one the mask does not name
      return kMinus3Decibels;
  }
}

}  // namespace

std::vector<float> monoMixWeights(int channels, std::uint32_t channelMask) {
  // One or two channels are the pair itself: each counts alike.
  if (channels <= 2) return std::vector<float>(channels, 1.0f);
  std::uint32_t speakers = channelMask ? channelMask : usualLayout(channels);
  std::vector<float> weights;
  for (int c = 0; c < channels; ++c) {
    const std::uint32_t speaker = speakers & (~speakers + 1);  // the lowest speaker left
    speakers &= ~speaker;
    weights.push_back(inLeftPlusRight(speaker));
  }
  return weights;
}

MonoHistory::MonoHistory(std::vector<float> weights)
    : weights_(std::move(weights)),
      share_(weights_.size() <= 2 ? 1.0f / static_cast<float>(weights_.size()) : 0.5f),
      history_(kHistory) {}

void MonoHistory::append(const float* block, std::size_t length, std::size_t frames) {
  if (weights_.size() != 2) {
    mixByWeights(block, length, 0, frames);
  } else {
    // A stereo pair, most of what is played, in vector operations: the same
    // floats, and those that are not finite mixed again here.
    for (std::size_t done = 0; done < frames;) {
      const std::size_t at = static_cast<std::size_t>((framesAppended_ + done) % kHistory);
      const std::size_t run = std::min(frames - done, kHistory - at);
      if (!mixPairToMono(block + done, block + length + done, run, &history_[at]))
        for (std::size_t i = 0; i < run; ++i)
          if (!std::isfinite(history_[at + i])) mixByWeights(block, length, done + i, 1);
      done += run;
    }
  }
  framesAppended_ += frames;
}

void MonoHistory::mixByWeights(const float* block, std::size_t length, std::size_t first, std::size_t frames) {
  const int channels = static_cast<int>(weights_.size());
  for (std::size_t i = first; i < first + frames; ++i) {
    float mono = 0;
    for (int c = 0; c < channels; ++c) mono += weights_[c] * block[c * length + i];
    history_[(framesAppended_ + i) % kHistory] = mono * share_;
  }
}

void MonoHistory::windowEndingAt(std::uint64_t endFrame, float* window) const {
  const std::size_t silence = endFrame < kWindow ? kWindow - static_cast<std::size_t>(endFrame) : 0;
  std::fill(window, window + silence, 0.0f);
  // The rest in at most two runs: up to the history's end, and from its start.
  std::size_t from = static_cast<std::size_t>((endFrame - (kWindow - silence)) % kHistory);
  for (std::size_t n = silence; n < kWindow;) {
    const std::size_t run = std::min(kWindow - n, kHistory - from);
    std::copy(history_.begin() + from, history_.begin() + from + run, window + n);
    n += run, from = 0;
  }
}

}  // namespace audio
