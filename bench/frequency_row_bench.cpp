// The spectrum rows of host.exe side by side in one run: the faster
// computation alone, the rows the host makes (the faster one, and the
// reference computation where the faster one cannot prove the bins the meter
// reads), and the reference alone, on the rows of ten minutes of three
// signals at 44.1 kHz; and how many rows the host took from the reference.
// Usage: frequency_row_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "frequency_row.h"
#include "test_signal.h"

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kFrames = 600 * kRate;
constexpr std::size_t kRowEvery = 658;  // 67 rows a second, as the meter asks
constexpr double kPi = 3.14159265358979323846;
using audio::SpectrumAnalyzer;

// Planar stereo, both channels alike except for the test signal's own.
using Signal = std::vector<float>;

Signal testSignal() {
  Signal block(2 * kFrames);
  audio::TestSignal(kRate).next(block.data(), kFrames, kFrames);
  return block;
}

Signal noise() {
  Signal block(2 * kFrames);
  std::mt19937 random(1);
  std::normal_distribution<float> gaussian(0, 0.125f);
  for (float& sample : block) sample = gaussian(random);
  return block;
}

// A bass line of half-second notes with two harmonics, a chord above it,
// and a drum's noise bursts every quarter second, decaying.
Signal musicLike() {
  Signal block(2 * kFrames);
  std::mt19937 random(2);
  std::normal_distribution<float> gaussian(0, 1);
  const double bassNotes[] = {41.2, 55.0, 49.0, 61.7, 73.4, 65.4, 82.4, 98.0};
  double bassPhase = 0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double bass = bassNotes[static_cast<std::size_t>(t * 2) % 8];
    bassPhase += 2 * kPi * bass / kRate;
    const double beat = std::fmod(t, 0.25);
    double value = 0.3 * std::sin(bassPhase) + 0.1 * std::sin(2 * bassPhase) + 0.05 * std::sin(3 * bassPhase);
    for (const double chord : {261.6, 329.6, 392.0}) value += 0.06 * std::sin(2 * kPi * chord * t);
    value += 0.2 * std::exp(-beat * 40) * gaussian(random);
    value *= 0.6 + 0.4 * std::sin(2 * kPi * t / 7);
    block[i] = block[kFrames + i] = static_cast<float>(value);
  }
  return block;
}

struct Windows {
  std::vector<float> samples;  // one window after another
  std::size_t count;
};

Windows windowsOf(const Signal& stereo) {
  audio::MonoHistory history(audio::monoMixWeights(2, 0));
  Windows windows{{}, 0};
  for (std::size_t done = 0; done + kRowEvery <= kFrames; done += kRowEvery) {
    history.append(&stereo[done], kFrames, kRowEvery);
    windows.samples.resize((windows.count + 1) * SpectrumAnalyzer::kWindow);
    history.windowEndingAt(done + kRowEvery, &windows.samples[windows.count++ * SpectrumAnalyzer::kWindow]);
  }
  return windows;
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  struct Named {
    const char* name;
    Signal (*make)();
  } const signals[] = {{"test signal", testSignal}, {"noise at -18 dBFS", noise}, {"music-like", musicLike}};
  std::printf("%-18s %8s %9s %12s %12s %12s %9s %9s\n", "signal", "rows", "reference", "fast rows/s",
              "host rows/s", "ref. rows/s", "host/fast", "ref./host");
  for (const Named& signal : signals) {
    const Windows windows = windowsOf(signal.make());
    std::vector<std::uint8_t> row(SpectrumAnalyzer::kBins);
    std::vector<float> powers(SpectrumAnalyzer::kBins);
    std::vector<double> fast, host, reference;
    std::uint64_t referenceRows = 0;
    for (int round = 0; round < rounds; ++round) {
      SpectrumAnalyzer analyzer;
      audio::reference::SpectrumAnalyzer exact;
      auto each = [&](auto&& make) {
        for (std::size_t w = 0; w < windows.count; ++w) make(&windows.samples[w * SpectrumAnalyzer::kWindow]);
      };
      fast.push_back(secondsOf([&] {
        each([&](const float* window) {
          analyzer.powersOf(window, powers.data());
          for (std::size_t k = 0; k < powers.size(); ++k) row[k] = analyzer.valueOf(powers[k]);
        });
      }));
      host.push_back(secondsOf([&] { each([&](const float* window) { analyzer.rowOf(window, row.data()); }); }));
      reference.push_back(secondsOf([&] { each([&](const float* window) { exact.rowOf(window, row.data()); }); }));
      referenceRows = analyzer.referenceRows();
    }
    const double rows = static_cast<double>(windows.count);
    std::printf("%-18s %8zu %8.2f%% %12.0f %12.0f %12.0f %9.2f %9.2f\n", signal.name, windows.count,
                100.0 * static_cast<double>(referenceRows) / rows, rows / median(fast), rows / median(host),
                rows / median(reference), median(host) / median(fast), median(reference) / median(host));
    std::fflush(stdout);
  }
}
