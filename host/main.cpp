// The host as a program: levels audio through dsp_orlix.dll as the player
// would and reports what the plug-in did.
//
//   host level-demo [DLL]   levels a generated 60-second test signal
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace {

constexpr int kChannels = 2;
constexpr int kLength = 1152;
constexpr int kRate = 44100;

// 60 s of stereo: quiet speech-like passages, a loud section, silence and tone
// bursts, so the leveler has to raise, lower and hold.
std::vector<float> testSignal() {
  const int seconds = 60;
  std::vector<float> planarLeft(seconds * kRate), planarRight(seconds * kRate);
  unsigned noise = 12345;
  auto white = [&] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int>(noise >> 8) - (1 << 23)) / (1 << 23);
  };
  for (int i = 0; i < seconds * kRate; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double value = 0;
    if (t < 15 || (t >= 50)) {  // syllables: noise and a voiced tone under a 4 Hz envelope
      const double envelope = std::pow(std::fabs(std::sin(3.14159 * 4 * t)), 2.0);
      value = (t < 15 ? 0.06 : 0.025) * envelope * (0.6 * std::sin(2 * 3.14159 * 180 * t) + 0.4 * white());
    } else if (t < 30) {  // loud music-like section
      value = 0.45 * std::sin(2 * 3.14159 * 220 * t) * (0.7 + 0.3 * std::sin(2 * 3.14159 * 0.5 * t)) + 0.1 * white();
    } else if (t >= 35) {  // tone bursts, half a second on, half off
      value = std::fmod(t, 1.0) < 0.5 ? 0.25 * std::sin(2 * 3.14159 * 440 * t) : 0.0;
    }
    planarLeft[i] = static_cast<float>(value);
    planarRight[i] = static_cast<float>(value * 0.9);
  }
  std::vector<float> interleavedChannels;
  interleavedChannels.reserve(2 * planarLeft.size());
  interleavedChannels.insert(interleavedChannels.end(), planarLeft.begin(), planarLeft.end());
  interleavedChannels.insert(interleavedChannels.end(), planarRight.begin(), planarRight.end());
  return interleavedChannels;
}

double meanMagnitude(const float* x, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += std::fabs(x[i]);
  return sum / n;
}

std::string decibels(double level) {
  char text[16];
  if (level <= 0) return "-inf";
  std::snprintf(text, sizeof text, "%.1f", 20 * std::log10(level));
  return text;
}

int levelDemo(const std::string& dll) {
  const std::vector<float> signal = testSignal();
  const std::size_t frames = signal.size() / kChannels;
  host::PluginFolder folder(dll);
  host::DspPlugin plugin(folder.dllPath(), kChannels);
  plugin.start();

  std::printf("Leveling a 60 s test signal (44.1 kHz stereo) through %s, default settings\n", dll.c_str());
  std::printf("%6s %10s %10s %12s\n", "time s", "in dBFS", "gain %", "out dBFS");
  std::vector<float> block(kChannels * kLength);
  double processingSeconds = 0, inLevel = 0, outLevel = 0;
  int blocksThisSecond = 0;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  for (std::size_t start = 0, blockIndex = 0; start + kLength <= frames; start += kLength, ++blockIndex) {
    for (int c = 0; c < kChannels; ++c)
      std::memcpy(&block[c * kLength], &signal[c * frames + start], kLength * sizeof(float));
    inLevel += meanMagnitude(block.data(), block.size());
    // The gain shows in the loudest sample (silence shows none).
    const std::size_t probeAt = static_cast<std::size_t>(
        std::max_element(block.begin(), block.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
        block.begin());
    const float probe = block[probeAt];
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    plugin.processLong(block.data());
    QueryPerformanceCounter(&after);
    processingSeconds += static_cast<double>(after.QuadPart - before.QuadPart) / frequency.QuadPart;
    outLevel += meanMagnitude(block.data(), block.size());
    ++blocksThisSecond;
    const std::size_t end = start + kLength;
    if (end / kRate != start / kRate) {
      char gain[16] = "-";
      if (probe != 0) std::snprintf(gain, sizeof gain, "%.1f", 100.0 * block[probeAt] / probe);
      std::printf("%6zu %10s %10s %12s\n", end / kRate, decibels(inLevel / blocksThisSecond).c_str(), gain,
                  decibels(outLevel / blocksThisSecond).c_str());
      inLevel = outLevel = 0;
      blocksThisSecond = 0;
    }
  }
  plugin.finish();
  const double audioSeconds = static_cast<double>(frames) / kRate;
  std::printf("Leveled %.0f s of audio in %.3f s of processing: %.0fx realtime\n", audioSeconds, processingSeconds,
              audioSeconds / processingSeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "level-demo") return levelDemo(argc > 2 ? argv[2] : "dsp_orlix.dll");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "host: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: host level-demo [DLL]\n");
  return 2;
}
