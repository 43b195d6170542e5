// Drives the leveling engine with arbitrary settings (in and out of range),
// channel counts from -1 to 8, both block lengths, restarts and target changes
// interleaved, and samples including NaN, infinities, denormals and huge
// values. Checks on every input:
// - no access outside the block or the engine (AddressSanitizer);
// - every gain is finite and non-negative;
// - the first block after a restart has the gain of the seed and that block alone;
// - at the end, `sum` and `count` agree with a recomputation: from the
//   magnitude store in sliding mode, from the counted samples in fixed mode.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "leveler_engine.h"

namespace {

using leveler::BlockLength;
using leveler::BlockStats;
using leveler::LevelerEngine;
using leveler::LevelerSettings;

LevelerEngine engine;  // static, like the plug-in's; the store outlives each input as it outlives restarts

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool nearlyEqual(long double a, long double b) { return std::fabs(a - b) <= 1e-12L * std::max(std::fabs(a), std::fabs(b)); }

std::uint32_t settingValue(FuzzedDataProvider& data, std::uint32_t max) {
  const std::uint32_t raw = data.ConsumeIntegral<std::uint32_t>();
  return data.ConsumeIntegralInRange(0, 3) ? raw % (max + 1) : raw;  // mostly in range
}

LevelerSettings settingsFrom(FuzzedDataProvider& data) {
  LevelerSettings s;
  s.Frames = settingValue(data, 12);  // small windows, so that they fill and slide within one input
  s.Scale = settingValue(data, 50);
  s.Initial = settingValue(data, 100);
  s.Sliding = static_cast<std::uint8_t>(data.ConsumeIntegral<std::uint8_t>() & 1 ? 1 : 0);
  return s;
}

// A palette of sixteen values from the input, scattered over the block by a
// generator seeded from the input: exotic values land anywhere for few bytes.
std::vector<float> samplesFrom(FuzzedDataProvider& data, std::size_t count) {
  float palette[16];
  for (float& value : palette) {
    switch (data.ConsumeIntegralInRange(0, 9)) {
      case 0: value = 0.0f; break;
      case 1: value = -0.0f; break;
      case 2: value = std::numeric_limits<float>::quiet_NaN(); break;
      case 3: value = std::numeric_limits<float>::infinity(); break;
      case 4: value = -std::numeric_limits<float>::infinity(); break;
      case 5: value = std::numeric_limits<float>::denorm_min() * data.ConsumeIntegral<std::uint16_t>(); break;
      case 6: {
        const std::uint32_t bits = data.ConsumeIntegral<std::uint32_t>();
        std::memcpy(&value, &bits, sizeof value);
        break;
      }
      default: value = data.ConsumeIntegral<std::int16_t>() / 32768.0f * 1.5f; break;
    }
  }
  std::uint32_t state = data.ConsumeIntegral<std::uint32_t>() | 1;
  std::vector<float> samples(count);
  for (float& x : samples) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    x = palette[state & 15];
  }
  return samples;
}

bool counts(float magnitude, float threshold) {
  return magnitude >= threshold && magnitude <= LevelerEngine::kMaxCountedMagnitude;
}

// What the statistics of one block length must add up to.
struct Expected {
  long double fixedSum = 0, fixedCount = 0;  // counted samples of the fixed window
  bool freshRestart = true;
};

void checkAgainstStore(BlockLength length, const Expected& expected, long double seed) {
  const BlockStats& stats = engine.statsFor(length);
  long double sum = seed, count = 1;
  if (engine.slidingActive()) {
    const std::uint32_t slots = std::min(stats.framesSeen, engine.windowFrames());
    for (int c = 0; c < leveler::kMeasuredChannels; ++c)
      for (std::uint32_t s = 0; s < slots; ++s) {
        const float* slot = engine.storedSlot(length, c, s);
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(length); ++i)
          if (counts(slot[i], engine.threshold())) {
            sum += slot[i];
            count += 1;
          }
      }
  } else {
    sum += expected.fixedSum;
    count += expected.fixedCount;
  }
  require(stats.count == count, "count equals a recomputation");
  require(nearlyEqual(stats.sum, sum), "sum equals a recomputation");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  LevelerSettings settings = settingsFrom(data);
  engine.restart(settings);
  long double target = leveler::clampedToRange(settings).Scale / 1000.0L;
  long double seed = leveler::clampedToRange(settings).Initial * 0.001L;
  Expected expected[2];

  for (int steps = 0; steps < 64 && data.remaining_bytes() > 0; ++steps) {
    switch (data.ConsumeIntegralInRange(0, 5)) {
      case 0:
        settings = settingsFrom(data);
        engine.restart(settings);
        target = leveler::clampedToRange(settings).Scale / 1000.0L;
        seed = leveler::clampedToRange(settings).Initial * 0.001L;
        expected[0] = expected[1] = Expected{};
        break;
      case 1: {
        const std::uint32_t scale = data.ConsumeIntegral<std::uint32_t>() % 200;
        engine.setTarget(scale);
        target = scale / 1000.0L;
        break;
      }
      default: {
        const bool isLong = data.ConsumeBool();
        const BlockLength length = isLong ? BlockLength::Long : BlockLength::Short;
        const int channels = data.ConsumeIntegralInRange(-1, 8);
        const std::size_t perChannel = static_cast<std::size_t>(length);
        std::vector<float> block = samplesFrom(data, std::max(channels, 0) * perChannel);
        const std::vector<float> input = block;
        const std::uint32_t n = engine.statsFor(length).framesSeen;

        const auto stats = engine.processBlock(length, channels > 0 ? block.data() : nullptr, channels);
        if (channels <= 0) {
          require(!stats, "no channels, no statistics");
          break;
        }
        require(stats.has_value(), "a block yields statistics");
        require(std::isfinite(stats->effectivePercent) && stats->effectivePercent >= 0, "gain finite, non-negative");
        require(std::isfinite(stats->usedPercent), "share used finite");

        // The counted samples of this block, in the engine's order.
        long double blockSum = 0, blockCount = 0;
        for (int c = 0; c < std::min(channels, leveler::kMeasuredChannels); ++c)
          for (std::size_t i = 0; i < perChannel; ++i) {
            const float m = std::fabs(input[c * perChannel + i]);
            if (counts(m, engine.threshold())) {
              blockSum += m;
              blockCount += 1;
            }
          }
        Expected& e = expected[isLong];
        if (!engine.slidingActive() && n < engine.windowFrames()) {
          e.fixedSum += blockSum;
          e.fixedCount += blockCount;
        }
        if (e.freshRestart) {
          const long double gain = target / (seed + blockSum) * (1 + blockCount);
          require(nearlyEqual(gain, static_cast<long double>(stats->effectivePercent) / 100) ||
                      std::fabs(gain - stats->effectivePercent / 100) < 1e-15L,
                  "a restart's first gain comes from the seed and that block");
          e.freshRestart = false;
        }
        break;
      }
    }
  }
  checkAgainstStore(BlockLength::Short, expected[0], seed);
  checkAgainstStore(BlockLength::Long, expected[1], seed);
  return 0;
}
