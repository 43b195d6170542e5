#include "test_signal.h"

#include <cmath>

namespace audio {

void TestSignal::next(float* block, std::size_t length, std::size_t frames) {
  constexpr double kTwoPi = 2 * 3.14159265358979323846;
  auto white = [&] {  // uniform in [-1, 1)
    noise_ = noise_ * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<std::int32_t>(noise_ >> 8) - (1 << 23)) / (1 << 23);
  };
  for (std::size_t i = 0; i < frames; ++i, ++frame_) {
    const double t = static_cast<double>(frame_) / sampleRate_;
    const double inPattern = std::fmod(t, kTestPatternSeconds);
    double value = 0;
    if (inPattern < 15 || inPattern >= 50) {  // syllables: a voiced tone and breath under a 4 Hz envelope
      const double envelope = std::pow(std::sin(kTwoPi * 2 * t), 2.0);
      value = (inPattern < 15 ? 0.06 : 0.025) * envelope * (0.6 * std::sin(kTwoPi * 180 * t) + 0.4 * white());
    } else if (inPattern < 30) {  // loud, music-like
      value = 0.45 * std::sin(kTwoPi * 220 * t) * (0.7 + 0.3 * std::sin(kTwoPi * 0.5 * t)) + 0.1 * white();
    } else if (inPattern >= 35) {  // tone bursts, half a second on, half off
      value = std::fmod(inPattern, 1.0) < 0.5 ? 0.25 * std::sin(kTwoPi * 440 * t) : 0.0;
    }  // 30 to 35 s: silence
    block[i] = static_cast<float>(value);
    block[length + i] = static_cast<float>(value * 0.9);
  }
}

}  // namespace audio
