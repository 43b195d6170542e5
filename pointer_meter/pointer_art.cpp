/*
 * Draws a pointer image as palette indices, from a text drawing and a table of coloured bars. The
 * palette is built once, on first use, by collecting the colours of both tables; drawing then
 * looks its colours up there, so palette and pixels agree. Pixels that nothing draws keep index 0,
 * the transparent one.
 */
#include "pointer_art.h"

namespace quillet {
namespace {

// The arrow, tip at the top-left corner: '#' outline, 'o' orange, 'b' brown.
constexpr const char* kArrowDrawing[] = {
    "#",
    "##",
    "#o#",
    "#oo#",
    "#ooo#",
    "#oooo#",
    "#ooooo#",
    "#oooooo#",
    "#ooooobb#",
    "#oooobbbb#",
    "#oobbb#####",
    "#ob#bb#",
    "#b# #ob#",
    "##  #ob#",
    "#    #ob#",
    "     #ob#",
    "      #ob#",
    "      #bb#",
    "       ##",
};

struct Ink {
  char symbol;
  Rgb colour;
};

constexpr Ink kArrowInks[] = {
    {'#', {4, 4, 4}},
    {'o', {255, 140, 0}},
    {'b', {139, 69, 19}},
};

// One bar per pixel row; each ends on the diagonal, at the column equal to its row.
struct Bar {
  int row;
  int firstColumn;
  Rgb colour;
};

constexpr Bar kWedge[] = {
    {11, 7, {0, 0, 255}},     {12, 8, {0, 0, 255}},     {13, 8, {0, 0, 204}},
    {14, 9, {51, 0, 204}},    {15, 9, {51, 0, 204}},    {16, 10, {51, 0, 204}},
    {17, 10, {51, 0, 204}},   {18, 10, {102, 0, 153}},  {19, 8, {102, 0, 153}},
    {20, 9, {128, 0, 128}},   {21, 9, {128, 0, 128}},   {22, 10, {153, 0, 102}},
    {23, 10, {153, 0, 102}},  {24, 11, {153, 0, 102}},  {25, 12, {204, 0, 51}},
    {26, 12, {204, 0, 51}},   {27, 13, {204, 0, 51}},   {28, 14, {204, 0, 51}},
    {29, 14, {204, 0, 0}},    {30, 15, {255, 0, 0}},    {31, 15, {255, 0, 0}},
};
static_assert(sizeof kWedge / sizeof kWedge[0] == kPointerCount, "image k shows bars 0 to k");

// The palette holds black for the transparent pixel, then the arrow's inks
// and the bars' colours, each once.
class Art {
 public:
  Art() {
    for (const Ink& ink : kArrowInks) add(ink.colour);
    for (const Bar& bar : kWedge) add(bar.colour);
  }

  const PointerPalette& palette() const { return palette_; }

  // The search skips entry 0, so an opaque black would get an entry of its own. A result of 0
  // means not found, which add relies on to store a colour once.
  std::uint8_t entryOf(Rgb colour) const {
    for (int entry = 1; entry < colourCount_; ++entry)
      if (palette_[entry] == colour) return static_cast<std::uint8_t>(entry);
    return kTransparent;
  }

  // A space in the drawing matches no ink and so stays transparent.
  std::uint8_t inkEntry(char symbol) const {
    for (const Ink& ink : kArrowInks)
      if (ink.symbol == symbol) return entryOf(ink.colour);
    return kTransparent;
  }

 private:
  void add(Rgb colour) {
    if (entryOf(colour) == kTransparent) palette_[colourCount_++] = colour;
  }

  PointerPalette palette_{};
  // Also the next free entry: 1 at first, 13 once both tables are in.
  int colourCount_ = 1;
};

const Art& art() {
  static const Art instance;
  return instance;
}

}  // namespace

const PointerPalette& pointerPalette() { return art().palette(); }

PointerImage pointerImage(int index) {
  PointerImage image;
  int y = 0;
  for (const char* line : kArrowDrawing) {
    for (int x = 0; line[x] != '\0'; ++x) image.pixels[y * kPointerSize + x] = art().inkEntry(line[x]);
    ++y;
  }
  // Image 0 gets one bar, row 11 from column 7 to 11; image 20 gets all 21, down to row 31. A
  // larger index would read past the end of kWedge.
  for (int bar = 0; bar <= index; ++bar) {
    const Bar& b = kWedge[bar];
    const std::uint8_t entry = art().entryOf(b.colour);
    for (int x = b.firstColumn; x <= b.row; ++x) image.pixels[b.row * kPointerSize + x] = entry;
  }
  return image;
}

}  // namespace quillet
