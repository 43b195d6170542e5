// Cost of the leveling engine per sample, side by side with a floor: the least
// that any leveler of this kind must do per sample (read it, take its
// magnitude, compare, add the stored magnitude to a long double sum, store the
// magnitude, scale it; once the sliding window is full, also subtract the
// evicted magnitude). After the run, a table gives engine / floor per row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "leveler_engine.h"

namespace {

using leveler::BlockLength;
using leveler::LevelerEngine;
using leveler::LevelerSettings;

constexpr int kChannels = 2;
constexpr std::uint32_t kFrames = 1000;
constexpr int kPoolBlocks = 64;

// Random audio whose level wanders from far below the cutoff to full scale.
std::vector<float> audioPool(std::size_t samplesPerBlock) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise;
  std::uniform_real_distribution<float> decades(-3.0f, 0.0f);
  std::vector<float> pool(kPoolBlocks * samplesPerBlock);
  for (int b = 0; b < kPoolBlocks; ++b) {
    const float level = std::pow(10.0f, decades(random));
    for (std::size_t i = 0; i < samplesPerBlock; ++i) pool[b * samplesPerBlock + i] = level * noise(random);
  }
  return pool;
}

class FloorLeveler {
 public:
  FloorLeveler(std::uint32_t length, bool sliding)
      : length_(length), sliding_(sliding), store_(std::size_t{kChannels} * kFrames * length) {}

  void process(float* x) {
    long double sum = sum_;
    std::int64_t count = count_;
    if (sliding_) {
      float* slot = &store_[std::size_t{frames_ % kFrames} * kChannels * length_];
      const bool full = frames_ >= kFrames;
      for (std::size_t i = 0; i < std::size_t{kChannels} * length_; ++i) {
        if (full && slot[i] >= kThreshold) {
          sum -= slot[i];
          --count;
        }
        const float m = std::fabs(x[i]);
        slot[i] = m;
        if (m >= kThreshold) {
          sum += m;
          ++count;
        }
      }
    } else if (frames_ < kFrames) {
      for (std::size_t i = 0; i < std::size_t{kChannels} * length_; ++i) {
        const float m = std::fabs(x[i]);
        if (m >= kThreshold) {
          sum += m;
          ++count;
        }
      }
    }
    sum_ = sum;
    count_ = count;
    ++frames_;
    const long double gain = kTarget / sum * count;
    for (std::size_t i = 0; i < std::size_t{kChannels} * length_; ++i) x[i] = static_cast<float>(x[i] * gain);
  }

 private:
  static constexpr float kThreshold = 0.01f;
  static constexpr long double kTarget = 0.03L;
  std::uint32_t length_;
  bool sliding_;
  std::vector<float> store_;
  long double sum_ = 0.01L;
  std::int64_t count_ = 1;
  std::uint32_t frames_ = 0;
};

// Both run past the first window so that sliding rows measure eviction and
// fixed rows the frozen phase, as in steady playback; each block is copied in
// fresh from the pool in both.
template <class Process>
void runBlocks(benchmark::State& state, std::uint32_t length, Process process) {
  const std::size_t samples = std::size_t{kChannels} * length;
  const std::vector<float> pool = audioPool(samples);
  std::vector<float> block(samples);
  std::size_t next = 0;
  auto step = [&] {
    std::copy_n(&pool[(next++ % kPoolBlocks) * samples], samples, block.begin());
    process(block.data());
  };
  for (std::uint32_t i = 0; i < 2 * kFrames; ++i) step();
  for (auto _ : state) {
    step();
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void engineBlocks(benchmark::State& state) {
  const auto length = static_cast<std::uint32_t>(state.range(0));
  const bool sliding = state.range(1) != 0;
  auto engine = std::make_unique<LevelerEngine>();
  LevelerSettings settings;
  settings.Frames = kFrames;
  settings.Sliding = sliding;
  engine->restart(settings);
  runBlocks(state, length, [&](float* x) { engine->processBlock(static_cast<BlockLength>(length), x, kChannels); });
}

void floorBlocks(benchmark::State& state) {
  const auto length = static_cast<std::uint32_t>(state.range(0));
  FloorLeveler floor(length, state.range(1) != 0);
  runBlocks(state, length, [&](float* x) { floor.process(x); });
}

void rows(benchmark::internal::Benchmark* b) {
  b->ArgNames({"length", "sliding"});
  for (int length : {576, 1152})
    for (int sliding : {1, 0}) b->Args({length, sliding});
}

BENCHMARK(engineBlocks)->Apply(rows);
BENCHMARK(floorBlocks)->Apply(rows);

// Prints the usual table, then engine / floor for each row.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const std::size_t slash = name.find('/');
      const auto counter = run.counters.find("ns_per_sample");
      if (slash == std::string::npos || counter == run.counters.end() || run.run_type != Run::RT_Iteration) continue;
      perSample_[name.substr(slash)][name.substr(0, slash)] = counter->second.value * 1e9;  // seconds to ns
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %12s %12s %8s\n", "row", "engine ns", "floor ns", "ratio");
    for (const auto& [row, byName] : perSample_) {
      const auto engine = byName.find("engineBlocks");
      const auto floor = byName.find("floorBlocks");
      if (engine == byName.end() || floor == byName.end()) continue;
      std::printf("%-28s %12.3f %12.3f %8.3f\n", row.c_str(), engine->second, floor->second,
                  engine->second / floor->second);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> perSample_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
