// The slowest blocks, which are what audio cares about: times every 1152-sample
// stereo block of a long run, from a fresh engine whose magnitude store has
// never been touched (first-touch page faults on the first pass), with runs of
// denormal samples among ordinary audio, and compares the worst against the
// 26.1 ms that such a block lasts at 44.1 kHz.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "leveler_engine.h"

namespace {

using leveler::BlockLength;
using Clock = std::chrono::steady_clock;

constexpr int kChannels = 2;
constexpr std::size_t kSamples = kChannels * 1152;
constexpr double kBlockDurationNs = 1152 / 44100.0 * 1e9;

struct Percentiles {
  double median, p999, max;
};

Percentiles summarise(std::vector<double> ns) {
  std::sort(ns.begin(), ns.end());
  const auto at = [&](double q) { return ns[std::min(ns.size() - 1, static_cast<std::size_t>(q * ns.size()))]; };
  return {at(0.5), at(0.999), ns.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::atoi(argv[1]) : 200000;
  auto engine = std::make_unique<leveler::LevelerEngine>();  // fresh, untouched pages
  leveler::LevelerSettings settings;
  settings.Frames = leveler::kMaxFrames;  // the whole store is touched on the first pass
  engine->restart(settings);

  std::mt19937 random(11);
  std::normal_distribution<float> noise;
  std::vector<float> block(kSamples);
  std::vector<double> firstPass, denormal, ordinary;
  for (int b = 0; b < blocks; ++b) {
    // Every 50th block, and a long stretch in the middle, hold only denormals.
    const bool subnormal = b % 50 == 25 || (b > blocks / 2 && b < blocks / 2 + 2000);
    const float level = subnormal ? 1e-39f : 0.2f;
    for (float& x : block) x = level * noise(random);
    const auto t0 = Clock::now();
    engine->processBlock(BlockLength::Long, block.data(), kChannels);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    (b < static_cast<int>(settings.Frames) ? firstPass : subnormal ? denormal : ordinary).push_back(ns);
  }

  std::printf("%d blocks of 1152 x 2 samples; one lasts %.1f ms at 44.1 kHz\n", blocks, kBlockDurationNs / 1e6);
  std::printf("%-34s %8s %10s %10s %10s %12s\n", "blocks", "count", "median us", "p99.9 us", "max us",
              "max / 26 ms");
  const struct {
    const char* name;
    const std::vector<double>& ns;
  } groups[] = {{"first pass (fresh store)", firstPass}, {"denormal samples", denormal}, {"ordinary", ordinary}};
  std::vector<double> all;
  for (const auto& g : groups) {
    if (g.ns.empty()) continue;
    const Percentiles p = summarise(g.ns);
    std::printf("%-34s %8zu %10.1f %10.1f %10.1f %12.5f\n", g.name, g.ns.size(), p.median / 1e3, p.p999 / 1e3,
                p.max / 1e3, p.max / kBlockDurationNs);
    all.insert(all.end(), g.ns.begin(), g.ns.end());
  }
  const Percentiles p = summarise(all);
  std::printf("%-34s %8zu %10.1f %10.1f %10.1f %12.5f\n", "all", all.size(), p.median / 1e3, p.p999 / 1e3,
              p.max / 1e3, p.max / kBlockDurationNs);
}
