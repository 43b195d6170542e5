// Turns spectrum rows into the index of the pointer image to show: the first
// seven bins condensed into one level that rises at once and falls in steps.
#pragma once

#include <cstdint>

namespace quillet {

// The images the meter chooses among. Everything that counts or numbers them
// (the meter's scale, the DLL's resources, the tests, the host's plot) takes
// it from here.
inline constexpr int kPointerCount = 21;

// Image 0 is resource 101; image k from 1 on is resource 104 + k.
constexpr int pointerResourceId(int index) { return index == 0 ? 101 : 104 + index; }

class PointerMeter {
 public:
  static constexpr int kBinsRead = 7;

  // `shownLevel` lets a meter resume where another one stood.
  constexpr explicit PointerMeter(std::int32_t shownLevel = 0) : shownLevel_(shownLevel) {}

  // Reads bins 0 to 6 of `spectrumRow` and returns an image index, 0 to
  // kPointerCount - 1.
  int pickCursor(const std::uint8_t* spectrumRow);

  std::int32_t shownLevel() const { return shownLevel_; }

 private:
  std::int32_t shownLevel_;
};

}  // namespace quillet
