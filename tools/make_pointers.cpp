// Writes the meter's 21 pointer images as .cur files, and the resource script
// lines that put them into vis_quillet.dll as pointer groups 101 and 105 to 124;
// and the installer's face from the full meter's image: its icon and the
// picture of its finish page.
// Usage: make_pointers OUTPUT_DIRECTORY
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pointer_art.h"

namespace {

using quillet::kPointerSize;

class LittleEndianWriter {
 public:
  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value) {
    u8(value & 0xFF);
    u8(value >> 8);
  }
  void u32(std::uint32_t value) {
    u16(value & 0xFFFF);
    u16(value >> 16);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

constexpr int kPaletteSize = 256;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kMaskRowBytes = 4;  // 32 one-bit pixels, already a multiple of four bytes
constexpr std::uint32_t kImageBytes =
    kInfoHeaderSize + 4 * kPaletteSize + kPointerSize * kPointerSize + kMaskRowBytes * kPointerSize;
constexpr std::uint32_t kDirectorySize = 6 + 16;

enum class ImageFile : std::uint16_t { kIcon = 1, kCursor = 2 };

// A .cur or .ico file with one 32 x 32 image of 8 bits per pixel; a cursor's
// hotspot is at (0, 0). The bitmap runs bottom row first and is twice as high
// as the image: the colour pixels, then the mask, where a set bit lets the
// screen show through (the colour there is palette entry 0, black).
std::vector<std::uint8_t> imageFile(const quillet::PointerImage& image, ImageFile kind) {
  LittleEndianWriter out;
  out.u16(0);  // reserved
  out.u16(static_cast<std::uint16_t>(kind));
  out.u16(1);  // one image
  out.u8(kPointerSize);
  out.u8(kPointerSize);
  out.u8(0);   // 256 colours
  out.u8(0);   // reserved
  out.u16(kind == ImageFile::kIcon ? 1 : 0);  // an icon's planes, a cursor's hotspot x
  out.u16(kind == ImageFile::kIcon ? 8 : 0);  // an icon's bits per pixel, a cursor's hotspot y
  out.u32(kImageBytes);
  out.u32(kDirectorySize);

  out.u32(kInfoHeaderSize);
  out.u32(kPointerSize);
  out.u32(2 * kPointerSize);
  out.u16(1);  // planes
  out.u16(8);  // bits per pixel
  out.u32(0);  // uncompressed
  out.u32(kImageBytes - kInfoHeaderSize - 4 * kPaletteSize);
  out.u32(0);
  out.u32(0);
  out.u32(kPaletteSize);
  out.u32(0);
  for (const quillet::Rgb& colour : quillet::pointerPalette()) {
    out.u8(colour.blue);
    out.u8(colour.green);
    out.u8(colour.red);
    out.u8(0);
  }
  for (int y = kPointerSize - 1; y >= 0; --y)
    for (int x = 0; x < kPointerSize; ++x) out.u8(image.at(x, y));
  for (int y = kPointerSize - 1; y >= 0; --y) {
    std::uint32_t transparentBits = 0;  // leftmost pixel in the most significant bit of the first byte
    for (int x = 0; x < kPointerSize; ++x)
      if (!image.opaque(x, y)) transparentBits |= 0x80000000u >> x;
    for (int shift = 24; shift >= 0; shift -= 8) out.u8(static_cast<std::uint8_t>(transparentBits >> shift));
  }
  return out.bytes();
}

// The finish page's picture: the image enlarged on white, as a 24-bit
// bitmap of the size the page shows.
std::vector<std::uint8_t> wizardBitmap(const quillet::PointerImage& image) {
  constexpr int kWidth = 164, kHeight = 314, kScale = 4;
  constexpr int kLeft = (kWidth - kScale * kPointerSize) / 2, kTop = 40;
  constexpr std::uint32_t kHeadersSize = 14 + kInfoHeaderSize;
  constexpr std::uint32_t kRowBytes = (3 * kWidth + 3) / 4 * 4;
  LittleEndianWriter out;
  out.u8('B');
  out.u8('M');
  out.u32(kHeadersSize + kRowBytes * kHeight);
  out.u32(0);  // reserved
  out.u32(kHeadersSize);
  out.u32(kInfoHeaderSize);
  out.u32(kWidth);
  out.u32(kHeight);
  out.u16(1);   // planes
  out.u16(24);  // bits per pixel
  out.u32(0);   // uncompressed
  out.u32(kRowBytes * kHeight);
  out.u32(2835);  // 72 dots per inch, in dots per metre
  out.u32(2835);
  out.u32(0);
  out.u32(0);
  for (int y = kHeight - 1; y >= 0; --y) {
    for (int x = 0; x < kWidth; ++x) {
      const int imageX = (x - kLeft) / kScale, imageY = (y - kTop) / kScale;
      const bool inside = x >= kLeft && y >= kTop && imageX < kPointerSize && imageY < kPointerSize;
      const quillet::Rgb white{255, 255, 255};
      const quillet::Rgb colour = inside && image.opaque(imageX, imageY) ? image.colour(imageX, imageY) : white;
      out.u8(colour.blue);
      out.u8(colour.green);
      out.u8(colour.red);
    }
    for (std::uint32_t pad = 3 * kWidth; pad < kRowBytes; ++pad) out.u8(0);
  }
  return out.bytes();
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  std::string script = "// Generated by make_pointers from pointer_art.cpp.\n";
  for (int index = 0; index < quillet::kPointerCount; ++index) {
    const std::string name = "pointer_" + std::to_string(quillet::pointerResourceId(index)) + ".cur";
    if (!writeFile(directory + "/" + name, imageFile(quillet::pointerImage(index), ImageFile::kCursor))) {
      std::fprintf(stderr, "cannot write %s/%s\n", directory.c_str(), name.c_str());
      return 1;
    }
    script += std::to_string(quillet::pointerResourceId(index)) + " CURSOR \"" + directory + "/" + name + "\"\n";
  }
  const quillet::PointerImage fullMeter = quillet::pointerImage(quillet::kPointerCount - 1);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } files[] = {
      {"pointers.rc", std::vector<std::uint8_t>(script.begin(), script.end())},
      {"orlix-plugins.ico", imageFile(fullMeter, ImageFile::kIcon)},
      {"orlix-plugins-wizard.bmp", wizardBitmap(fullMeter)},
  };
  for (const auto& file : files) {
    if (!writeFile(directory + "/" + file.name, file.bytes)) {
      std::fprintf(stderr, "cannot write %s/%s\n", directory.c_str(), file.name);
      return 1;
    }
  }
  return 0;
}
