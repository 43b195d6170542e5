// Draws the meter's 21 pointer images, enlarged, in one PNG picture: image 0
// at the top-left, then row by row to image 20 at the bottom-right, with a
// checkerboard where a pointer is transparent.
// Usage: make_contact_sheet OUTPUT.png
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pointer_art.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using quillet::kPointerSize;
using quillet::Rgb;

constexpr int kScale = 4;
constexpr int kColumns = 7;
constexpr int kRows = 3;
constexpr int kGap = 8;
constexpr int kTile = kPointerSize * kScale;
// One gap more than there are tiles, so the outer edges get a margin too: with 32-pixel pointers a
// tile is 128 wide and the sheet 7 * 128 + 8 * 8 = 960 pixels.
constexpr int kWidth = kColumns * kTile + (kColumns + 1) * kGap;
constexpr int kHeight = kRows * kTile + (kRows + 1) * kGap;
constexpr Rgb kBackground = {255, 255, 255};
constexpr Rgb kCheckLight = {232, 232, 232};
constexpr Rgb kCheckDark = {200, 200, 200};

// PNG scanlines: a filter byte 0 ("none") and then red, green, blue per pixel.
Bytes scanlines() {
  std::vector<quillet::PointerImage> images;
  for (int index = 0; index < quillet::kPointerCount; ++index) images.push_back(quillet::pointerImage(index));
  Bytes rows;
  rows.reserve(kHeight * (1 + 3 * kWidth));
  for (int y = 0; y < kHeight; ++y) {
    rows.push_back(0);
    for (int x = 0; x < kWidth; ++x) {
      Rgb colour = kBackground;
      // A cell is a gap followed by its tile, 136 pixels for 32-pixel pointers. The offsets on the
      // next line are therefore negative inside a gap: x = 140 is column 1 at offset -4. The
      // closing gap at the right and bottom counts as one more column or row.
      const int column = x / (kTile + kGap), row = y / (kTile + kGap);
      const int inTileX = x % (kTile + kGap) - kGap, inTileY = y % (kTile + kGap) - kGap;
      const int index = row * kColumns + column;
      // Must come before the lookup in images, since the bottom gap gives an index past the last
      // image.
      if (column < kColumns && row < kRows && inTileX >= 0 && inTileY >= 0) {
        const int px = inTileX / kScale, py = inTileY / kScale;
        const quillet::PointerImage& image = images[index];
        // Each checker square is one pointer pixel, so the pattern shows the pointer's own grid.
        colour = image.opaque(px, py) ? image.colour(px, py) : ((px + py) % 2 ? kCheckDark : kCheckLight);
      }
      rows.insert(rows.end(), {colour.red, colour.green, colour.blue});
    }
  }
  return rows;
}

// Deflate with the fixed Huffman codes, repeating only the previous pixel,
// the checkerboard's period and the row above: all an enlarged drawing needs.
class Deflater {
 public:
  // Greedy: takes the longest match at each position, and the nearer distance on a tie. Use a new
  // object for each stream, because out_ and the pending bits are not reset.
  Bytes compress(const Bytes& data, std::size_t rowLength) {
    bits(1, 1);  // the last block
    bits(1, 2);  // fixed codes
    // One pixel, two checker squares (24 bytes) and one row with its filter byte.
    const std::size_t candidates[] = {3, 3 * 2 * kScale, rowLength};
    for (std::size_t at = 0; at < data.size();) {
      std::size_t bestLength = 0, bestDistance = 0;
      for (const std::size_t distance : candidates) {
        if (distance > at) continue;
        std::size_t length = 0;
        // The match may run into bytes it produces itself, as a decoder copies one byte at a time:
        // a single white pixel repeats for 258 bytes, the longest length deflate can express.
        while (length < 258 && at + length < data.size() && data[at + length] == data[at + length - distance])
          ++length;
        if (length > bestLength) bestLength = length, bestDistance = distance;
      }
      if (bestLength >= 3) {
        match(bestLength, bestDistance);
        at += bestLength;
      } else {
        literal(data[at++]);
      }
    }
    literal(256);  // end of block
    // Flushes a partly filled byte, its unused high bits zero.
    if (bitCount_) out_.push_back(static_cast<std::uint8_t>(bitBuffer_));
    return out_;
  }

 private:
  // Sends the lowest bit first; a count of 0 writes nothing, which codes without extra bits rely
  // on.
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      bitBuffer_ |= ((value >> i) & 1u) << bitCount_;
      if (++bitCount_ == 8) {
        out_.push_back(static_cast<std::uint8_t>(bitBuffer_));
        bitBuffer_ = 0;
        bitCount_ = 0;
      }
    }
  }
  // Huffman codes go out from their most significant bit.
  void code(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) bits((value >> i) & 1u, 1);
  }
  // Takes the whole literal and length alphabet, not only bytes: 256 ends the block and match()
  // passes 257 to 285.
  void literal(int symbol) {
    if (symbol < 144) code(0x30 + symbol, 8);
    else if (symbol < 256) code(0x190 + symbol - 144, 9);
    else if (symbol < 280) code(symbol - 256, 7);
    else code(0xC0 + symbol - 280, 8);
  }
  void match(std::size_t length, std::size_t distance) {
    static const int lengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int lengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int distanceBase[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                       33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int distanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    // Finds the largest base not above the length; the extra bits carry the rest. Length 100 gives
    // base 99, symbol 279 and the value 1 in 4 bits.
    int l = 28;
    while (lengthBase[l] > static_cast<int>(length)) --l;
    literal(257 + l);
    bits(static_cast<std::uint32_t>(length - lengthBase[l]), lengthExtra[l]);
    // Same search for the distance: 24 gives base 17, code 8 and the value 7 in 3 bits.
    int d = 29;
    while (distanceBase[d] > static_cast<int>(distance)) --d;
    code(d, 5);
    bits(static_cast<std::uint32_t>(distance - distanceBase[d]), distanceExtra[d]);
  }

  Bytes out_;
  // Holds fewer than eight bits between calls.
  std::uint32_t bitBuffer_ = 0;
  int bitCount_ = 0;
};

std::uint32_t adler32(const Bytes& data) {
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

std::uint32_t crc32(const Bytes& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : data) {
    crc ^= byte;
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void bigEndian(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts the data alone, while the checksum also covers the four type letters.
void chunk(Bytes& png, const char* type, const Bytes& data) {
  bigEndian(png, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  png.insert(png.end(), typed.begin(), typed.end());
  bigEndian(png, crc32(typed));
}

Bytes png() {
  const Bytes raw = scanlines();
  Bytes header;
  bigEndian(header, kWidth);
  bigEndian(header, kHeight);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filtering method, no interlace

  Bytes zlib = {0x78, 0x01};
  // The row length must match the layout scanlines() writes, or the row-above matches are lost.
  const Bytes deflated = Deflater().compress(raw, 1 + 3 * kWidth);
  zlib.insert(zlib.end(), deflated.begin(), deflated.end());
  // The checksum is of the uncompressed bytes.
  bigEndian(zlib, adler32(raw));

  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(file, "IHDR", header);
  chunk(file, "IDAT", zlib);
  chunk(file, "IEND", {});
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  const Bytes file = png();
  // Binary mode keeps Windows from expanding the newline bytes in the PNG.
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // A failed open also ends up here, since writing to a failed stream does nothing.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
