// Writes the meter's 21 pointer images as .cur files, and the resource script
// lines that put them into vis_quillet.dll as pointer groups 101 and 105 to 124;
// and the installer's face from the full meter's image: its icon, at 16, 32,
// 48 and 256 pixels in full colour, and the picture of the installer's and
// the uninstaller's finish pages.
// Usage: make_pointers OUTPUT_DIRECTORY
#include <algorithm>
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
constexpr std::uint32_t kCursorImageBytes =
    kInfoHeaderSize + 4 * kPaletteSize + kPointerSize * kPointerSize + kMaskRowBytes * kPointerSize;
constexpr std::uint32_t kDirectoryHeaderSize = 6;
constexpr std::uint32_t kDirectoryEntrySize = 16;

enum class ImageFile : std::uint16_t { kIcon = 1, kCursor = 2 };

void putDirectoryHeader(LittleEndianWriter& out, ImageFile kind, int images) {
  out.u16(0);  // reserved
  out.u16(static_cast<std::uint16_t>(kind));
  out.u16(static_cast<std::uint16_t>(images));
}

void putInfoHeader(LittleEndianWriter& out, int size, int bitsPerPixel, std::uint32_t bitmapBytes, int paletteSize) {
  out.u32(kInfoHeaderSize);
  out.u32(static_cast<std::uint32_t>(size));
  out.u32(static_cast<std::uint32_t>(2 * size));  // the colour pixels, then the mask
  out.u16(1);  // planes
  out.u16(static_cast<std::uint16_t>(bitsPerPixel));
  out.u32(0);  // uncompressed
  out.u32(bitmapBytes);
  out.u32(0);
  out.u32(0);
  out.u32(static_cast<std::uint32_t>(paletteSize));
  out.u32(0);
}

// A .cur file with the one 32 x 32 image of 8 bits per pixel, as the meter
// hands it to the system; its hotspot is at (0, 0). The bitmap runs bottom
// row first: the colour pixels, then the mask, where a set bit lets the
// screen show through (the colour there is palette entry 0, black).
std::vector<std::uint8_t> cursorFile(const quillet::PointerImage& image) {
  LittleEndianWriter out;
  putDirectoryHeader(out, ImageFile::kCursor, 1);
  out.u8(kPointerSize);
  out.u8(kPointerSize);
  out.u8(0);   // 256 colours
  out.u8(0);   // reserved
  out.u16(0);  // hotspot x
  out.u16(0);  // hotspot y
  out.u32(kCursorImageBytes);
  out.u32(kDirectoryHeaderSize + kDirectoryEntrySize);

  putInfoHeader(out, kPointerSize, 8, kCursorImageBytes - kInfoHeaderSize - 4 * kPaletteSize, kPaletteSize);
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

struct Rgba {
  std::uint8_t red, green, blue, alpha;
};

// The image at `size` x `size` pixels, top row first: each pixel the mean of
// the image's pixels it covers, weighted by the area covered and by their
// opacity (a transparent pixel adds no colour). At a whole multiple of 32 it
// is every pixel enlarged, crisp; in integers, so every build gives the same.
std::vector<Rgba> scaled(const quillet::PointerImage& image, int size) {
  auto overlap = [size](int source, int target) {  // in 1 / (32 * size) of the image's side
    const int begin = std::max(source * size, target * kPointerSize);
    const int end = std::min((source + 1) * size, (target + 1) * kPointerSize);
    return std::max(0, end - begin);
  };
  std::vector<Rgba> pixels;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      std::uint64_t opacity = 0, red = 0, green = 0, blue = 0;
      for (int sourceY = y * kPointerSize / size; sourceY <= ((y + 1) * kPointerSize - 1) / size; ++sourceY)
        for (int sourceX = x * kPointerSize / size; sourceX <= ((x + 1) * kPointerSize - 1) / size; ++sourceX) {
          if (!image.opaque(sourceX, sourceY)) continue;
          const std::uint64_t weight = static_cast<std::uint64_t>(overlap(sourceX, x)) * overlap(sourceY, y);
          const quillet::Rgb colour = image.colour(sourceX, sourceY);
          opacity += weight;
          red += weight * colour.red;
          green += weight * colour.green;
          blue += weight * colour.blue;
        }
      const std::uint64_t area = static_cast<std::uint64_t>(kPointerSize) * kPointerSize;
      auto mean = [opacity](std::uint64_t sum) { return static_cast<std::uint8_t>(opacity ? (sum + opacity / 2) / opacity : 0); };
      pixels.push_back({mean(red), mean(green), mean(blue), static_cast<std::uint8_t>((255 * opacity + area / 2) / area)});
    }
  return pixels;
}

// An icon image of 32 bits per pixel as .ico files hold it: the colours with
// their opacity bottom row first, then the mask (set where fully transparent).
std::vector<std::uint8_t> iconBitmap(const std::vector<Rgba>& pixels, int size) {
  const int maskRowBytes = (size + 31) / 32 * 4;
  LittleEndianWriter out;
  putInfoHeader(out, size, 32, static_cast<std::uint32_t>((4 * size + maskRowBytes) * size), 0);
  for (int y = size - 1; y >= 0; --y)
    for (int x = 0; x < size; ++x) {
      const Rgba& pixel = pixels[y * size + x];
      out.u8(pixel.blue);
      out.u8(pixel.green);
      out.u8(pixel.red);
      out.u8(pixel.alpha);
    }
  for (int y = size - 1; y >= 0; --y)
    for (int byte = 0; byte < maskRowBytes; ++byte) {
      std::uint8_t bits = 0;
      for (int bit = 0; bit < 8 && 8 * byte + bit < size; ++bit)
        if (pixels[y * size + 8 * byte + bit].alpha == 0) bits |= 0x80 >> bit;
      out.u8(bits);
    }
  return out.bytes();
}

// Deflate's output, bits packed from the least significant bit of each byte.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int bit = 0; bit < count; ++bit) {
      if (used_ == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<std::uint8_t>(((value >> bit) & 1) << used_);
      used_ = (used_ + 1) % 8;
    }
  }
  // A Huffman code goes most significant bit first.
  void code(std::uint32_t value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) bits((value >> bit) & 1, 1);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  int used_ = 0;
};

// Deflate with its fixed codes, repeats of the byte before as matches of
// distance 1: the filtered rows of an enlarged picture are mostly such runs.
std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& data) {
  static constexpr int kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr int kLengthExtraBits[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  BitWriter out;
  auto symbol = [&out](int value) {  // a literal byte, the end of the block or a length
    if (value < 144) out.code(0x30 + value, 8);
    else if (value < 256) out.code(0x190 + value - 144, 9);
    else if (value < 280) out.code(value - 256, 7);
    else out.code(0xC0 + value - 280, 8);
  };
  out.bits(1, 1);  // the last block
  out.bits(1, 2);  // with the fixed codes
  for (std::size_t at = 0; at < data.size();) {
    std::size_t run = 0;
    while (at > 0 && run < 258 && at + run < data.size() && data[at + run] == data[at - 1]) ++run;
    if (run < 3) {
      symbol(data[at++]);
      continue;
    }
    int code = 28;
    while (kLengthBase[code] > static_cast<int>(run)) --code;
    symbol(257 + code);
    out.bits(static_cast<std::uint32_t>(run) - kLengthBase[code], kLengthExtraBits[code]);
    out.code(0, 5);  // distance 1
    at += run;
  }
  symbol(256);
  return out.bytes();
}

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (crc & 1 ? 0xEDB88320u : 0);
  }
  return ~crc;
}

class BigEndianWriter {
 public:
  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) u8(static_cast<std::uint8_t>(value >> shift));
  }
  void append(const std::vector<std::uint8_t>& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void chunk(const char* type, const std::vector<std::uint8_t>& data) {
    u32(static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = bytes_.size();
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(type[i]));
    append(data);
    u32(crc32(bytes_.data() + typeAt, 4 + data.size()));
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A PNG of 8-bit RGBA pixels, the form .ico files hold their 256 x 256 image
// in. Each row is filtered by whichever of none, Sub and Up leaves the most
// zero bytes, so that the runs compress.
std::vector<std::uint8_t> png(const std::vector<Rgba>& pixels, int size) {
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(size);
  std::vector<std::uint8_t> raw;
  for (const Rgba& pixel : pixels)
    for (std::uint8_t channel : {pixel.red, pixel.green, pixel.blue, pixel.alpha}) raw.push_back(channel);
  std::vector<std::uint8_t> filtered;
  for (int y = 0; y < size; ++y) {
    const std::uint8_t* row = raw.data() + y * rowBytes;
    std::vector<std::uint8_t> candidates[3];
    for (std::size_t i = 0; i < rowBytes; ++i) {
      candidates[0].push_back(row[i]);
      candidates[1].push_back(static_cast<std::uint8_t>(row[i] - (i >= 4 ? row[i - 4] : 0)));
      candidates[2].push_back(static_cast<std::uint8_t>(row[i] - (y > 0 ? row[i - rowBytes] : 0)));
    }
    int best = 0;
    auto zeros = [](const std::vector<std::uint8_t>& bytes) { return std::count(bytes.begin(), bytes.end(), 0); };
    for (int filter = 1; filter < 3; ++filter)
      if (zeros(candidates[filter]) > zeros(candidates[best])) best = filter;
    filtered.push_back(static_cast<std::uint8_t>(best));
    filtered.insert(filtered.end(), candidates[best].begin(), candidates[best].end());
  }
  std::uint32_t adlerLow = 1, adlerHigh = 0;
  for (std::uint8_t byte : filtered) {
    adlerLow = (adlerLow + byte) % 65521;
    adlerHigh = (adlerHigh + adlerLow) % 65521;
  }
  BigEndianWriter zlib;
  zlib.u8(0x78);  // deflate, 32 KiB window
  zlib.u8(0x01);  // no dictionary, the header's check
  zlib.append(deflated(filtered));
  zlib.u32(adlerHigh << 16 | adlerLow);

  BigEndianWriter header;
  header.u32(static_cast<std::uint32_t>(size));
  header.u32(static_cast<std::uint32_t>(size));
  for (int field : {8, 6, 0, 0, 0}) header.u8(static_cast<std::uint8_t>(field));  // 8 bits, RGBA, deflate, standard filters, no interlace
  BigEndianWriter out;
  for (std::uint8_t byte : {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}) out.u8(byte);  // \x89 P N G \r \n \x1A \n
  out.chunk("IHDR", header.bytes());
  out.chunk("IDAT", zlib.bytes());
  out.chunk("IEND", {});
  return out.bytes();
}

// The installer's icon: the image at 16, 32, 48 and 256 pixels, in full
// colour with its transparency, the largest as PNG.
std::vector<std::uint8_t> iconFile(const quillet::PointerImage& image) {
  constexpr int kSizes[] = {16, 32, 48, 256};
  std::vector<std::vector<std::uint8_t>> images;
  for (int size : kSizes)
    images.push_back(size == 256 ? png(scaled(image, size), size) : iconBitmap(scaled(image, size), size));
  LittleEndianWriter out;
  putDirectoryHeader(out, ImageFile::kIcon, static_cast<int>(images.size()));
  std::uint32_t offset = kDirectoryHeaderSize + kDirectoryEntrySize * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.u8(static_cast<std::uint8_t>(kSizes[i] % 256));  // 0 stands for 256
    out.u8(static_cast<std::uint8_t>(kSizes[i] % 256));
    out.u8(0);   // no palette
    out.u8(0);   // reserved
    out.u16(1);  // planes
    out.u16(32);
    out.u32(static_cast<std::uint32_t>(images[i].size()));
    out.u32(offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::vector<std::uint8_t>& bytes : images)
    for (std::uint8_t byte : bytes) out.u8(byte);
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
    if (!writeFile(directory + "/" + name, cursorFile(quillet::pointerImage(index)))) {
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
      {"orlix-plugins.ico", iconFile(fullMeter)},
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
