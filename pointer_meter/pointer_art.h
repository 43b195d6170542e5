// The 21 pointer images as pixels: one arrow shared by all, and a wedge of
// bars below it that grows by one row per image. Portable, so that a build
// tool can turn the images into pointer files and the tests can check them.
#pragma once

#include <array>
#include <cstdint>

#include "pointer_meter.h"

namespace quillet {

inline constexpr int kPointerSize = 32;

struct Rgb {
  std::uint8_t red, green, blue;
  friend bool operator==(Rgb a, Rgb b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }
  friend bool operator!=(Rgb a, Rgb b) { return !(a == b); }
};

using PointerPalette = std::array<Rgb, 256>;

// Entry 0 is black: the colour under a transparent pixel. The arrow's inks
// and the bars' colours follow; the rest of the 256 entries stay black.
const PointerPalette& pointerPalette();

inline constexpr std::uint8_t kTransparent = 0;

struct PointerImage {
  std::array<std::uint8_t, kPointerSize * kPointerSize> pixels{};  // palette indices, top row first

  std::uint8_t at(int x, int y) const { return pixels[y * kPointerSize + x]; }
  bool opaque(int x, int y) const { return at(x, y) != kTransparent; }
  Rgb colour(int x, int y) const { return pointerPalette()[at(x, y)]; }
};

// `index` from 0 to kPointerCount - 1.
PointerImage pointerImage(int index);

}  // namespace quillet
