// The 21 pointer images as built into vis_quillet.dll: read back from its
// resources byte by byte, and as the system loads them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cursor_recorder.h"
#include "plugin_host.h"
#include "pointer_art.h"

namespace {

using quillet::kPointerCount;
using quillet::kPointerSize;

// The arrow's 105 pixels and the wedge's bars (image 3: bars of 5, 5, 6 and 6).
constexpr int kExpectedOpaque[kPointerCount] = {110, 115, 121, 127, 134, 141, 149, 158, 170, 182, 195,
                                                208, 222, 236, 250, 265, 280, 295, 311, 327, 344};

#pragma pack(push, 2)
// Packing to 2 bytes matters for the entry that follows: its fields take 14 bytes, which default
// alignment would round up to 16. A group with one entry holds 6 + 14 = 20 bytes and would then
// fail the size check.
struct GroupHeader {
  WORD reserved;
  WORD type;  // 2: pointers
  WORD count;
};
struct GroupEntry {
  WORD width;
  WORD height;  // colour and mask together
  WORD planes;
  WORD bitCount;
  DWORD bytes;
  WORD imageId;
};
#pragma pack(pop)

struct Resource {
  const BYTE* data = nullptr;
  DWORD size = 0;
};

// Returns null data and size 0 when the resource is missing, so callers must check the size before
// reading. The data points into the loaded module: nothing is freed, and it is valid only while
// the module stays loaded.
Resource resource(HMODULE module, int id, LPCSTR type) {
  const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
  if (!found) return {};
  return {static_cast<const BYTE*>(LockResource(LoadResource(module, found))), SizeofResource(module, found)};
}

class PointerImagesTest : public ::testing::Test {
 protected:
  host::LoadedLibrary library{host::besideThisProgram("vis_quillet.dll")};
};

// A pointer image resource: the hotspot, then a bitmap of 8 bits per pixel
// with its 256-colour palette, bottom row first, the colour pixels followed by
// the mask (a set bit is transparent).
TEST_F(PointerImagesTest, ResourcesHoldTheArtAsDrawn) {
  constexpr DWORD kPaletteBytes = 256 * sizeof(RGBQUAD);
  // Bitmap rows are padded to 4 bytes. A mask row of 4 bytes covers up to 32 pixels, and the
  // colour rows need no padding only if kPointerSize is a multiple of 4.
  constexpr DWORD kBitmapBytes = kPointerSize * kPointerSize + kPointerSize * 4;
  for (int index = 0; index < kPointerCount; ++index) {
    SCOPED_TRACE("image " + std::to_string(index));
    const Resource group = resource(library.handle(), quillet::pointerResourceId(index), RT_GROUP_CURSOR);
    // A missing group has size 0 and stops the test here, before the copies below read from a null
    // pointer.
    ASSERT_GE(group.size, sizeof(GroupHeader) + sizeof(GroupEntry));
    GroupHeader header;
    GroupEntry entry;
    std::memcpy(&header, group.data, sizeof header);
    std::memcpy(&entry, group.data + sizeof header, sizeof entry);
    EXPECT_EQ(header.type, 2);
    ASSERT_EQ(header.count, 1);
    EXPECT_EQ(entry.width, kPointerSize);
    EXPECT_EQ(entry.height, 2 * kPointerSize);

    const Resource image = resource(library.handle(), entry.imageId, RT_CURSOR);
    // The leading 4 bytes are the two hotspot words. The exact size keeps the pixel loop's
    // unchecked indexing inside the resource.
    ASSERT_EQ(image.size, 4 + sizeof(BITMAPINFOHEADER) + kPaletteBytes + kBitmapBytes);
    WORD hotspot[2];
    BITMAPINFOHEADER info;
    std::memcpy(hotspot, image.data, sizeof hotspot);
    std::memcpy(&info, image.data + 4, sizeof info);
    EXPECT_EQ(hotspot[0], 0);
    EXPECT_EQ(hotspot[1], 0);
    EXPECT_EQ(info.biWidth, kPointerSize);
    EXPECT_EQ(info.biHeight, 2 * kPointerSize);
    EXPECT_EQ(info.biBitCount, 8);
    EXPECT_EQ(info.biClrUsed, 256u);
    const BYTE* palette = image.data + 4 + sizeof info;
    const BYTE* colours = palette + kPaletteBytes;
    const BYTE* mask = colours + kPointerSize * kPointerSize;

    const quillet::PointerImage expected = quillet::pointerImage(index);
    int opaque = 0;
    for (int y = 0; y < kPointerSize; ++y) {
      for (int x = 0; x < kPointerSize; ++x) {
        // Rows are stored bottom first, so y = 0 reads the last stored row.
        const int row = kPointerSize - 1 - y;
        // The leftmost pixel is the highest bit: x = 10 tests 0x20 in the row's second byte.
        const bool transparent = mask[row * 4 + x / 8] & (0x80 >> (x % 8));
        const BYTE* rgbq = palette + 4 * colours[row * kPointerSize + x];
        // Palette entries are stored as blue, green, red, reserved, hence the reversed indices.
        const quillet::Rgb colour = {rgbq[2], rgbq[1], rgbq[0]};
        ASSERT_EQ(!transparent, expected.opaque(x, y)) << "at " << x << "," << y;
        // Transparent pixels are black, so the screen shows through unchanged.
        const quillet::Rgb expectedColour = transparent ? quillet::Rgb{0, 0, 0} : expected.colour(x, y);
        ASSERT_EQ(colour, expectedColour) << "at " << x << "," << y;
        opaque += !transparent;
      }
    }
    // The fixed table catches a change to the drawing that alters the resource and pointerImage
    // alike, which the pixel comparison cannot see.
    EXPECT_EQ(opaque, kExpectedOpaque[index]);
  }
}

TEST_F(PointerImagesTest, SystemLoadsEveryImage) {
  for (int index = 0; index < kPointerCount; ++index) {
    SCOPED_TRACE("image " + std::to_string(index));
    // Zero sizes with LR_DEFAULTSIZE ask for the system's default cursor size, so the size checks
    // below also depend on that setting.
    const HCURSOR pointer = static_cast<HCURSOR>(LoadImageA(
        library.handle(), MAKEINTRESOURCEA(quillet::pointerResourceId(index)), IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE));
    ASSERT_NE(pointer, nullptr);
    const host::PointerPicture picture = host::capturePointer(pointer);
    // Without LR_SHARED the cursor belongs to the test, which destroys it once the picture is
    // captured.
    DestroyCursor(pointer);
    EXPECT_EQ(picture.width, kPointerSize);
    EXPECT_EQ(picture.height, kPointerSize);
    EXPECT_EQ(picture.hotspotX, 0u);
    EXPECT_EQ(picture.hotspotY, 0u);
    EXPECT_EQ(picture.opaqueCount(), kExpectedOpaque[index]);
  }
}

}  // namespace
