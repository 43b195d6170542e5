/*
 * Checks the pointer images pixel by pixel against the bar table and pixel counts held here. The
 * plain arrow is not stored: arrow() takes the last image, which shows the complete wedge, and
 * clears the bars from it. The tests then use that result as the common background of the images
 * and check its own size and outline.
 */
#include "pointer_art.h"

#include <gtest/gtest.h>

namespace {

using quillet::kPointerCount;
using quillet::kPointerSize;
using quillet::PointerImage;
using quillet::Rgb;

// The last column is not stored, as it equals the row. Bar 0 on row 11 runs from column 7 to 11,
// which makes 5 pixels and takes image 0 from the arrow's 105 to 110.
struct ExpectedBar {
  int row;
  int firstColumn;
  Rgb colour;
};

// Bar k of the wedge, shown from image k on; it ends at the column equal to its row.
constexpr ExpectedBar kExpectedWedge[kPointerCount] = {
    {11, 7, {0, 0, 255}},    {12, 8, {0, 0, 255}},    {13, 8, {0, 0, 204}},   {14, 9, {51, 0, 204}},
    {15, 9, {51, 0, 204}},   {16, 10, {51, 0, 204}},  {17, 10, {51, 0, 204}}, {18, 10, {102, 0, 153}},
    {19, 8, {102, 0, 153}},  {20, 9, {128, 0, 128}},  {21, 9, {128, 0, 128}}, {22, 10, {153, 0, 102}},
    {23, 10, {153, 0, 102}}, {24, 11, {153, 0, 102}}, {25, 12, {204, 0, 51}}, {26, 12, {204, 0, 51}},
    {27, 13, {204, 0, 51}},  {28, 14, {204, 0, 51}},  {29, 14, {204, 0, 0}},  {30, 15, {255, 0, 0}},
    {31, 15, {255, 0, 0}},
};

// Image 3 has 127: the arrow's 105 and bars of 5, 5, 6 and 6 pixels.
constexpr int kExpectedOpaque[kPointerCount] = {110, 115, 121, 127, 134, 141, 149, 158, 170, 182, 195,
                                                208, 222, 236, 250, 265, 280, 295, 311, 327, 344};

// Not pure black: an edge pixel of {0, 0, 0} would fail the outline test.
constexpr Rgb kOutline = {4, 4, 4};

bool inBar(int bar, int x, int y) {
  const ExpectedBar& b = kExpectedWedge[bar];
  return y == b.row && x >= b.firstColumn && x <= b.row;
}

bool inWedge(int x, int y) {
  for (int bar = 0; bar < kPointerCount; ++bar)
    if (inBar(bar, x, y)) return true;
  return false;
}

int opaqueCount(const PointerImage& image) {
  int count = 0;
  for (int y = 0; y < kPointerSize; ++y)
    for (int x = 0; x < kPointerSize; ++x) count += image.opaque(x, y);
  return count;
}

// The full image without its wedge.
PointerImage arrow() {
  // A local copy, so clearing its pixels leaves what later pointerImage calls return untouched.
  PointerImage image = quillet::pointerImage(kPointerCount - 1);
  for (int y = 0; y < kPointerSize; ++y)
    for (int x = 0; x < kPointerSize; ++x)
      if (inWedge(x, y)) image.pixels[y * kPointerSize + x] = quillet::kTransparent;
  return image;
}

TEST(PointerArtTest, OpaquePixelsPerImage) {
  for (int index = 0; index < kPointerCount; ++index)
    EXPECT_EQ(opaqueCount(quillet::pointerImage(index)), kExpectedOpaque[index]) << "image " << index;
}

TEST(PointerArtTest, EveryImageIsTheArrowPlusItsBars) {
  const PointerImage shared = arrow();
  for (int index = 0; index < kPointerCount; ++index) {
    const PointerImage image = quillet::pointerImage(index);
    for (int y = 0; y < kPointerSize; ++y) {
      for (int x = 0; x < kPointerSize; ++x) {
        // Bars lie on consecutive rows from 11 on, so the row gives the bar: y = 14 is bar 3. The
        // range test below must precede inBar, which indexes the table with this number.
        const int bar = y - kExpectedWedge[0].row;
        if (bar >= 0 && bar <= index && inBar(bar, x, y)) {
          ASSERT_TRUE(image.opaque(x, y)) << "image " << index << " at " << x << "," << y;
          ASSERT_EQ(image.colour(x, y), kExpectedWedge[bar].colour) << "image " << index << " at " << x << "," << y;
        } else {
          // Also reached for bars this image does not show yet. arrow() made those pixels
          // transparent, so a bar that appears too early fails here.
          ASSERT_EQ(image.at(x, y), shared.at(x, y)) << "image " << index << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(PointerArtTest, ArrowIsNineteenRowsFromTheTipWithAClosedOutline) {
  const PointerImage shared = arrow();
  EXPECT_TRUE(shared.opaque(0, 0));
  EXPECT_EQ(opaqueCount(shared), 105);
  for (int y = 0; y < kPointerSize; ++y) {
    bool rowUsed = false;
    for (int x = 0; x < kPointerSize; ++x) rowUsed |= shared.opaque(x, y);
    // Works both ways: rows 0 to 18 must hold a pixel, and the rows below must be empty once the
    // wedge is gone.
    EXPECT_EQ(rowUsed, y < 19) << "row " << y;
  }
  // Every arrow pixel that touches the outside is drawn in the outline colour.
  const auto outside = [&](int x, int y) {
    // The bounds come first so that opaque is never asked about a pixel off the image, such as x =
    // -1 beside the tip at (0, 0).
    return x < 0 || y < 0 || x >= kPointerSize || y >= kPointerSize || !shared.opaque(x, y);
  };
  // Only the four side neighbours count; a pixel that meets the outside just at a corner may have
  // another colour.
  for (int y = 0; y < kPointerSize; ++y)
    for (int x = 0; x < kPointerSize; ++x)
      if (shared.opaque(x, y) && (outside(x - 1, y) || outside(x + 1, y) || outside(x, y - 1) || outside(x, y + 1)))
        EXPECT_EQ(shared.colour(x, y), kOutline) << "at " << x << "," << y;
}

}  // namespace
