/*
 * Turns WAV bytes into planar float blocks and back, for files and for plain streams. A reader
 * walks the chunks up to the samples in its constructor, fixes the format and, where it can, the
 * frame count; readPlanar() then hands out block after block from the position the header pass
 * left. A writer puts out its whole header first, adds samples with writePlanar(), and for a file
 * goes back in close() to fill in the sizes. Both choose the sample encoding once per block and
 * run a loop compiled for it. Seeking is kept to files, so on a stream an open length stays open
 * and chunks after the samples are not collected.
 */
#include "wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <type_traits>

namespace audio {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatALaw = 6;
constexpr std::uint16_t kFormatMuLaw = 7;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// Tag, channels, sample rate, byte rate, block align and bits: 2 + 2 + 4 + 4 + 2 + 2 bytes.
constexpr std::size_t kPlainFmtBytes = 16;
// Large enough that the system is called once per many blocks, which counts
// where each call is dear (under Wine).
constexpr std::size_t kStreamBufferBytes = 1 << 20;
// The 16 plain bytes, the extension's size (2), valid bits (2), the channel mask (4) and the
// sub-format GUID (16).
constexpr std::size_t kExtensibleFmtBytes = 40;
// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its first two bytes,
// which hold the plain format tag.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A size the writer did not know: streamed files, and RF64's 32-bit fields.
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;
// The RIFF size, the data size and the frame count, each of 64 bits.
constexpr std::uint32_t kDs64Bytes = 24;
// "RIFF", its size and "WAVE".
constexpr std::size_t kRiffHeaderBytes = 12;

// The chunks that make a file what it is. Carried into an output a copy of
// one would make it read as another file (a second data chunk before the
// samples, a second format), so only the first fmt, data and ds64 count, and
// a RIFF header inside the file is no chunk of it.
bool isStructural(const std::string& id) {
  return id == "fmt " || id == "data" || id == "ds64" || id == "RIFF" || id == "RF64" || id == "BW64";
}

// "fmt " becomes "fmt" for messages. For an id of four spaces nothing is found, npos + 1 wraps to
// 0 and the result is empty.
std::string trimmed(const std::string& id) { return id.substr(0, id.find_last_not_of(' ') + 1); }

std::filesystem::path systemPath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

// Put together byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of p.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
  // 24 would run into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }
void put16(std::vector<unsigned char>& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void putTag(std::vector<unsigned char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

std::uint16_t formatTag(SampleEncoding encoding) {
  return encoding == SampleEncoding::Float32 || encoding == SampleEncoding::Float64 ? kFormatFloat : kFormatPcm;
}

// Either returns an encoding the templates below handle or throws; the code after the switch is
// reached just for tags without a case. The path is there for the message alone.
SampleEncoding encodingOf(const std::string& path, std::uint16_t tag, std::uint16_t bits) {
  auto unsupported = [&](const std::string& what) {
    return AudioError(path + ": " + what + " is not supported (PCM of 8 to 32 bits or 32/64-bit float)");
  };
  switch (tag) {
    case kFormatPcm:
      switch (bits) {
        case 8: return SampleEncoding::Pcm8;
        case 16: return SampleEncoding::Pcm16;
        case 24: return SampleEncoding::Pcm24;
        case 32: return SampleEncoding::Pcm32;
      }
      throw unsupported(std::to_string(bits) + "-bit PCM");
    case kFormatFloat:
      if (bits == 32) return SampleEncoding::Float32;
      if (bits == 64) return SampleEncoding::Float64;
      throw unsupported(std::to_string(bits) + "-bit float");
    case kFormatALaw: throw unsupported("A-law encoding");
    case kFormatMuLaw: throw unsupported("mu-law encoding");
  }
  char text[32];
  std::snprintf(text, sizeof text, "encoding 0x%04X", tag);
  throw unsupported(text);
}

// Full scale of an integer encoding: the magnitude that maps to 1.0.
constexpr double fullScale(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::Pcm8: return 128.0;
    case SampleEncoding::Pcm16: return 32768.0;
    case SampleEncoding::Pcm24: return 8388608.0;
    // Stands for Pcm32. The float encodings would land here too, but encodeFrames asks for a scale
    // in its integer branch only.
    default: return 2147483648.0;
  }
}

// Calls action(std::integral_constant<SampleEncoding, E>) for the encoding at
// hand, so that each per-sample loop is compiled for one encoding.
template <class Action>
void forEncoding(SampleEncoding encoding, Action action) {
  using E = SampleEncoding;
  switch (encoding) {
    case E::Pcm8: return action(std::integral_constant<E, E::Pcm8>{});
    case E::Pcm16: return action(std::integral_constant<E, E::Pcm16>{});
    case E::Pcm24: return action(std::integral_constant<E, E::Pcm24>{});
    case E::Pcm32: return action(std::integral_constant<E, E::Pcm32>{});
    case E::Float32: return action(std::integral_constant<E, E::Float32>{});
    case E::Float64: return action(std::integral_constant<E, E::Float64>{});
  }
}

template <SampleEncoding E>
float decodeSample(const unsigned char* p) {
  if constexpr (E == SampleEncoding::Pcm8) {
    // Byte 0 gives -1.0, 128 gives 0 and 255 gives 127/128, so positive full scale is never quite
    // reached.
    return static_cast<float>((p[0] - 128) * (1.0 / 128));
  } else if constexpr (E == SampleEncoding::Pcm16) {
    return static_cast<float>(static_cast<std::int16_t>(le16(p)) * (1.0 / 32768));
  } else if constexpr (E == SampleEncoding::Pcm24) {
    const std::int32_t raw = p[0] | p[1] << 8 | p[2] << 16;
    // Extends the sign of 24 bits to 32: flipping bit 23 and subtracting its weight leaves
    // 0x000001 at 1, while 0xFFFFFF becomes 0x7FFFFF - 0x800000 = -1 and 0x800000 becomes
    // -8388608, which reads as -1.0.
    return static_cast<float>(((raw ^ 0x800000) - 0x800000) * (1.0 / 8388608));
  } else if constexpr (E == SampleEncoding::Pcm32) {
    // The product is exact in double, so the value is rounded once, on its way to float. The
    // largest samples round up to 1.0f.
    return static_cast<float>(static_cast<std::int32_t>(le32(p)) * (1.0 / 2147483648.0));
  } else if constexpr (E == SampleEncoding::Float32) {
    const std::uint32_t bits = le32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  } else {
    const std::uint64_t bits = le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return static_cast<float>(v);
  }
}

template <SampleEncoding E>
void decodeFrames(const unsigned char* p, int channels, int sampleBytes, float* block, std::size_t length,
                  std::size_t frames) {
  // The bytes hold one frame after another, the block one channel after another: p just walks on
  // while sample i of channel c goes to block[c * length + i]. The stride is length, not frames,
  // so a short block keeps its layout.
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c, p += sampleBytes) block[c * length + i] = decodeSample<E>(p);
}

// Rounds and clips an integer format at full scale (a float one keeps every
// value); returns the samples beyond it.
template <SampleEncoding E>
std::uint64_t encodeFrames(const float* block, std::size_t length, std::size_t frames, int channels,
                           unsigned char* p) {
  std::uint64_t beyond = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const float x = block[c * length + i];
      // Counted for the float encodings as well, though they are not clipped. Exactly 1.0 is not
      // counted even where an integer format stores it one step lower, and a NaN fails both
      // comparisons.
      if (x > 1.0f || x < -1.0f) ++beyond;
      if constexpr (E == SampleEncoding::Float32) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (int b = 0; b < 4; ++b, bits >>= 8) *p++ = static_cast<unsigned char>(bits);
      } else if constexpr (E == SampleEncoding::Float64) {
        const double wide = x;
        std::uint64_t bits;
        std::memcpy(&bits, &wide, sizeof bits);
        for (int b = 0; b < 8; ++b, bits >>= 8) *p++ = static_cast<unsigned char>(bits);
      } else {
        constexpr double scale = fullScale(E);
        constexpr int sampleBytes = E == SampleEncoding::Pcm8 ? 1 : E == SampleEncoding::Pcm16 ? 2
                                    : E == SampleEncoding::Pcm24 ? 3 : 4;
        // Clipped before rounding, in double, where even 2147483647 is exact, so lrint gets a
        // value that fits 32 bits. In 16 bits 1.0 scales to 32768 and is held at 32767, while -1.0
        // keeps its -32768. NaN has no integer to round to and becomes silence.
        const double scaled = std::isnan(x) ? 0.0 : std::min(std::max(x * scale, -scale), scale - 1);
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lrint(scaled)));
        // The sum may wrap, which is harmless as the low byte alone is written: -128 gives 0, and
        // -1, held as 0xFFFFFFFF, gives 127.
        if constexpr (E == SampleEncoding::Pcm8) v += 128;  // 8-bit WAV is offset binary
        for (int b = 0; b < sampleBytes; ++b, v >>= 8) *p++ = static_cast<unsigned char>(v);
      }
    }
  }
  return beyond;
}

}  // namespace

int WavFormat::bytesPerSample() const {
  switch (encoding) {
    case SampleEncoding::Pcm8: return 1;
    case SampleEncoding::Pcm16: return 2;
    case SampleEncoding::Pcm24: return 3;
    case SampleEncoding::Pcm32: case SampleEncoding::Float32: return 4;
    case SampleEncoding::Float64: return 8;
  }
  return 0;
}

std::string describe(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::Pcm8: return "8-bit PCM";
    case SampleEncoding::Pcm16: return "16-bit PCM";
    case SampleEncoding::Pcm24: return "24-bit PCM";
    case SampleEncoding::Pcm32: return "32-bit PCM";
    case SampleEncoding::Float32: return "32-bit float";
    case SampleEncoding::Float64: return "64-bit float";
  }
  return "?";
}

WavReader::WavReader(const std::string& path)
    : path_(path), streamBuffer_(kStreamBufferBytes), in_(file_), seekable_(true) {
  // Set before open(), since a file buffer may ignore one handed to it once the file is open. The
  // stream uses streamBuffer_ from here on, so it must not be resized while the file is open.
  file_.rdbuf()->pubsetbuf(streamBuffer_.data(), static_cast<std::streamsize>(streamBuffer_.size()));
  file_.open(systemPath(path), std::ios::binary);
  if (!file_) throw failure("cannot open it for reading (missing or not readable)");
  // The length comes from the position at the end; the rewind matters because readHeader() reads
  // on from wherever the stream stands.
  file_.seekg(0, std::ios::end);
  const std::uint64_t fileBytes = static_cast<std::uint64_t>(file_.tellg());
  file_.seekg(0);
  readHeader(fileBytes);
}

// The stream is held by reference and must outlive the reader. Reading starts at its current
// position, which has to be the first byte of the RIFF header.
WavReader::WavReader(std::istream& stream, const std::string& name) : path_(name), in_(stream), seekable_(false) {
  readHeader(std::nullopt);
}

// Up to the first sample; a stream's length is known only where its header gives it.
void WavReader::readHeader(std::optional<std::uint64_t> fileBytes) {
  // Stands in for the file's length on a stream, so that the bounds check on each chunk passes
  // there and a short read is what reveals a truncated header.
  constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max() / 2;
  const bool rf64 = readRiffHeader();
  std::optional<std::uint64_t> ds64DataBytes;
  const DataChunk data = readChunksBeforeData(fileBytes.value_or(kUnbounded), ds64DataBytes);
  if (!fileBytes) {
    const std::optional<std::uint64_t> stated =
        rf64 && data.size == kUnknownSize ? ds64DataBytes : std::optional<std::uint64_t>(data.size);
    // Zero and all ones, in 32 or 64 bits, mean that the writer did not know the size; so does an
    // RF64 header without a ds64 chunk. The stream is then read until it ends.
    lengthKnown_ = stated && *stated != 0 && *stated != kUnknownSize && *stated != ~std::uint64_t{0};
    if (lengthKnown_) frameCount_ = *stated / format_.bytesPerFrame();
    // A stated size can still be less than one frame. With no size, atEnd() peeks, which waits for
    // the first byte or the end but leaves the byte to be read.
    if (lengthKnown_ ? frameCount_ == 0 : atEnd()) throw failure("holds no samples");
    return;
  }
  const std::uint64_t bytes = dataBytes(data, *fileBytes - data.offset, rf64, ds64DataBytes);
  frameCount_ = bytes / format_.bytesPerFrame();
  if (frameCount_ == 0) throw failure("holds no samples");
  // Chunks start at even offsets, so an odd data size is followed by a pad byte: 5 bytes of data
  // at offset 44 put the next chunk at 50.
  readTrailingChunks(data.offset + bytes + (bytes & 1), *fileBytes);
  // Reading the trailing chunks may have run into the end of the file, and a seek does nothing
  // while the failure flag is set. Afterwards the file stands at the first sample, where
  // readPlanar() expects it.
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(data.offset));
}

bool WavReader::atEnd() {
  if (lengthKnown_) return framesRead_ == frameCount_;
  return in_.peek() == std::char_traits<char>::eof();
}

// Skips bytes of a chunk; a stream cannot seek.
void WavReader::skip(std::uint64_t bytes) {
  if (seekable_) file_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
  else in_.ignore(static_cast<std::streamsize>(bytes));
}

AudioError WavReader::failure(const std::string& problem) const { return AudioError(path_ + ": " + problem); }

bool WavReader::readRiffHeader() {
  unsigned char riff[kRiffHeaderBytes] = {};
  in_.read(reinterpret_cast<char*>(riff), sizeof riff);
  // RF64 and BW64 are RIFF with 64-bit sizes in a ds64 chunk, for files past 4 GB.
  const bool rf64 = in_.gcount() >= 4 && (std::memcmp(riff, "RF64", 4) == 0 || std::memcmp(riff, "BW64", 4) == 0);
  const bool startsAsRiff = in_.gcount() >= 4 && (std::memcmp(riff, "RIFF", 4) == 0 || rf64);
  // Four bytes are enough to tell a cut-off WAV file from something else, so a short input still
  // gets the fitting message. The RIFF size in bytes 4 to 7 is not looked at.
  if (in_.gcount() < static_cast<std::streamsize>(sizeof riff)) throw failure(startsAsRiff ? "truncated header" : "not a RIFF/WAVE file");
  if (!startsAsRiff || std::memcmp(riff + 8, "WAVE", 4) != 0) throw failure("not a RIFF/WAVE file");
  return rf64;
}

// Leaves the stream at the first sample and returns that offset with the size as the header states
// it, unchecked; the caller settles what an open or too large size means. The format and the other
// chunks are stored on the way.
WavReader::DataChunk WavReader::readChunksBeforeData(std::uint64_t fileBytes,
                                                     std::optional<std::uint64_t>& ds64DataBytes) {
  std::uint64_t offset = kRiffHeaderBytes;
  bool haveFormat = false;
  for (;;) {
    unsigned char chunk[8];
    in_.read(reinterpret_cast<char*>(chunk), sizeof chunk);
    if (in_.gcount() < 8) throw failure(haveFormat ? "truncated header: no data chunk" : "truncated header: no fmt chunk");
    offset += sizeof chunk;
    const std::uint32_t size = le32(chunk + 4);
    const std::string id(reinterpret_cast<const char*>(chunk), 4);
    if (id == "data") {
      if (!haveFormat) throw failure("data chunk before the fmt chunk");
      return {offset, size};
    }
    // The sum is made in 64 bits, so a size near 4 GB cannot wrap round and pass.
    if (offset + size > fileBytes) throw failure("truncated header: the " + trimmed(id) + " chunk runs past the end of the file");
    // In steps, so that a stream's header claiming gigabytes it does not hold takes no more memory than it holds.
    std::vector<unsigned char> bytes;
    // A chunk of 2.5 MiB is read in three steps, with the vector growing to 1, 2 and 2.5 MiB; an
    // empty chunk skips the loop.
    for (std::size_t read = 0; read < size;) {
      bytes.resize(std::min<std::size_t>(size, read + kStreamBufferBytes));
      in_.read(reinterpret_cast<char*>(bytes.data() + read), static_cast<std::streamsize>(bytes.size() - read));
      if (static_cast<std::size_t>(in_.gcount()) != bytes.size() - read)
        throw failure("truncated header: the " + trimmed(id) + " chunk runs past the end of the file");
      read = bytes.size();
    }
    // True for a second fmt, a second ds64 and a nested RIFF, RF64 or BW64 header. A data chunk
    // never gets here, as it has returned above.
    const bool extra = id == "fmt " ? haveFormat : id == "ds64" ? ds64DataBytes.has_value() : isStructural(id);
    if (extra) {
      noteDroppedChunk(id, size, "before the samples");
    } else if (id == "fmt ") {
      if (size < kPlainFmtBytes) throw failure("truncated header: fmt chunk of " + std::to_string(size) + " bytes");
      readFormat(bytes);
      haveFormat = true;
    } else if (id == "ds64") {
      if (size < kDs64Bytes) throw failure("truncated header: ds64 chunk of " + std::to_string(size) + " bytes");
      // The data size is the second of the three 64-bit fields, after the RIFF size at byte 0 and
      // before the frame count at 16.
      ds64DataBytes = le64(&bytes[8]);
    } else {
      otherChunks_.push_back({id, std::move(bytes)});
    }
    if (size & 1) skip(1);  // chunks are padded to even sizes
    // Counts from size, not bytes.size(), because the vector may have been moved from by now. The
    // pad byte belongs to the offset though not to the size.
    offset += size + (size & 1);
  }
}

// The data chunk's size where the header leaves it open: RF64's in the ds64
// chunk, a streamed recording's up to the end of the file.
std::uint64_t WavReader::dataBytes(const DataChunk& data, std::uint64_t rest, bool rf64,
                                   std::optional<std::uint64_t> ds64DataBytes) {
  // An RF64 file with an ordinary 32-bit size uses that size, and one with a size of 0 counts as
  // open like any other. With nothing left in the file no note is made, as the caller then fails
  // for want of samples.
  std::uint64_t bytes = data.size;
  if (rf64 && data.size == kUnknownSize) {
    if (!ds64DataBytes) throw failure("truncated header: an RF64 file without its ds64 chunk");
    bytes = *ds64DataBytes;
  } else if (data.size == 0 || data.size == kUnknownSize) {
    bytes = rest;
    if (rest > 0)
      notes_.push_back("the header leaves the data's size open (" + std::to_string(data.size) +
                       ", as streamed recordings write it): read to the end of the file, " + std::to_string(rest) +
                       " bytes");
  }
  if (bytes > rest)
    throw failure("truncated data: the header announces " + std::to_string(bytes) + " bytes, the file holds " +
                  std::to_string(rest));
  return bytes;
}

// Needs at least 16 bytes, which the caller has checked; the longer extensible layout is checked
// here before its fields are touched. The byte rate at offset 8 is ignored.
void WavReader::readFormat(const std::vector<unsigned char>& fmt) {
  std::uint16_t tag = le16(&fmt[0]);
  const std::uint16_t channels = le16(&fmt[2]);
  const std::uint16_t blockAlign = le16(&fmt[12]);
  const std::uint16_t bits = le16(&fmt[14]);
  if (tag == kFormatExtensible) {
    if (fmt.size() < kExtensibleFmtBytes)
      throw failure("truncated header: WAVE_FORMAT_EXTENSIBLE fmt chunk of " + std::to_string(fmt.size()) + " bytes");
    if (std::memcmp(&fmt[26], kSubFormatTail, sizeof kSubFormatTail) != 0)
      throw failure("unknown WAVE_FORMAT_EXTENSIBLE sub-format");
    format_.extensible = true;
    format_.validBits = le16(&fmt[18]);
    format_.channelMask = le32(&fmt[20]);
    // The plain tag inside the sub-format GUID replaces the extensible one, so encodingOf() sees
    // the same tags for both kinds of header.
    tag = le16(&fmt[24]);
  }
  format_.encoding = encodingOf(path_, tag, bits);
  if (channels == 0) throw failure("the header says 0 channels");
  if (channels > kMaxChannels)
    throw failure(std::to_string(channels) + " channels are not supported (1 to " + std::to_string(kMaxChannels) + ")");
  format_.channels = channels;
  format_.sampleRate = le32(&fmt[4]);
  if (format_.sampleRate == 0) throw failure("the header says a sample rate of 0");
  // Comes after encoding and channels are set, as the frame size follows from them. decodeFrames
  // steps from sample to sample without gaps, so 24-bit stereo has to state 6 bytes a frame;
  // samples padded to 4 bytes would be read from the wrong places.
  if (blockAlign != format_.bytesPerFrame())
    throw failure("block align " + std::to_string(blockAlign) + " does not fit " + std::to_string(channels) +
               " channels of " + describe(format_.encoding));
}

// Tags are often written after the samples. What does not parse as a chunk
// there is trailing bytes of no interest.
void WavReader::readTrailingChunks(std::uint64_t offset, std::uint64_t fileBytes) {
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(offset));
  unsigned char chunk[8];
  while (offset + sizeof chunk <= fileBytes && file_.read(reinterpret_cast<char*>(chunk), sizeof chunk)) {
    const std::uint32_t size = le32(chunk + 4);
    offset += sizeof chunk;
    // Checked before the allocation, so that random bytes taken for a size cannot ask for more
    // memory than the file holds. The chunks found so far are kept.
    if (offset + size > fileBytes) return;
    std::vector<unsigned char> bytes(size);
    if (!file_.read(reinterpret_cast<char*>(bytes.data()), size)) return;
    const std::string id(reinterpret_cast<const char*>(chunk), 4);
    if (isStructural(id))
      noteDroppedChunk(id, size, "after the samples");
    else
      otherChunks_.push_back({id, std::move(bytes)});
    if (size & 1) file_.seekg(1, std::ios::cur);
    offset += size + (size & 1);
  }
}

// Adds a note rather than failing: the samples are still readable without the chunk.
void WavReader::noteDroppedChunk(const std::string& id, std::uint32_t size, const char* where) {
  notes_.push_back("left out a " + trimmed(id) + " chunk of " + std::to_string(size) + " bytes " + where +
                   ": a WAV file has one, the first");
}

// The block must hold channels * length floats. Returns the frames read, 0 at the end, and fills
// the rest of each channel with zeros: 1000 frames into a length of 1024 leave 24 zeros per
// channel.
std::size_t WavReader::readPlanar(float* block, std::size_t length) {
  // Stops at the last frame of a known length, so that tags after the samples are not decoded as
  // sound.
  const std::size_t wanted =
      lengthKnown_ ? static_cast<std::size_t>(std::min<std::uint64_t>(length, frameCount_ - framesRead_)) : length;
  const int channels = format_.channels;
  bytes_.resize(wanted * format_.bytesPerFrame());
  in_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  const std::size_t got = static_cast<std::size_t>(in_.gcount());
  // With a known length any shortfall is an error. With an open one a short read is the normal
  // end, which sets the failure flag too; that is why the next check asks for bad() alone.
  if (lengthKnown_ && got != bytes_.size()) throw AudioError(path_ + ": truncated data");
  if (in_.bad()) throw AudioError(path_ + ": reading failed");
  // 10 bytes of 16-bit stereo make 2 frames, and the odd 2 bytes are dropped.
  const std::size_t frames = got / format_.bytesPerFrame();  // a stream's last partial frame is no sample
  const unsigned char* p = bytes_.data();
  const int sampleBytes = format_.bytesPerSample();
  forEncoding(format_.encoding, [&](auto encoding) {
    decodeFrames<decltype(encoding)::value>(p, channels, sampleBytes, block, length, frames);
  });
  for (int c = 0; c < channels; ++c) std::fill(block + c * length + frames, block + (c + 1) * length, 0.0f);
  framesRead_ += frames;
  return frames;
}

WavWriter::WavWriter(const std::string& path, const WavFormat& format, const std::vector<WavChunk>& otherChunks,
                     std::uint64_t expectedFrames)
    : path_(path), streamBuffer_(kStreamBufferBytes), out_(file_), seekable_(true), format_(format) {
  file_.rdbuf()->pubsetbuf(streamBuffer_.data(), static_cast<std::streamsize>(streamBuffer_.size()));
  // Truncates at once: an existing file of that name has lost its contents even if writing fails
  // later.
  file_.open(systemPath(path), std::ios::binary | std::ios::trunc);
  if (!file_) throw AudioError(path + ": cannot create it for writing");
  writeHeader(otherChunks, expectedFrames);
}

WavWriter::WavWriter(std::ostream& stream, const std::string& name, const WavFormat& format,
                     const std::vector<WavChunk>& otherChunks)
    : path_(name), out_(stream), seekable_(false), format_(format) {
  // No expected length is needed, since a stream's header never switches to RF64.
  writeHeader(otherChunks, 0);
}

void WavWriter::writeHeader(const std::vector<WavChunk>& otherChunks, std::uint64_t expectedFrames) {
  const WavFormat& format = format_;
  // A stream's sizes stay open: what a reader of a pipe expects.
  const std::uint32_t openSize = seekable_ ? 0 : kUnknownSize;
  // May run twice: once as RIFF to learn the header's length, and again as RF64 if the audio will
  // not fit.
  auto header = [&](bool rf64) {
    std::vector<unsigned char> out;
    out.reserve(128);
    putTag(out, rf64 ? "RF64" : "RIFF");
    put32(out, rf64 ? kUnknownSize : openSize);  // completed by close()
    putTag(out, "WAVE");
    if (rf64) {
      putTag(out, "ds64");
      put32(out, kDs64Bytes + 4);
      // These bytes are zeros. The three sizes land at offsets 20, 28 and 36 of the file, which
      // close() relies on, so nothing may be put in front of this chunk without changing them
      // there.
      out.resize(out.size() + kDs64Bytes + 4);  // the sizes, completed by close(), and an empty table
    }
    putTag(out, "fmt ");
    // The float format takes 18 bytes: the plain 16 and an extension size of 0. The extensible one
    // states 40 - 18 = 22 there.
    const std::uint32_t fmtBytes = format.extensible ? kExtensibleFmtBytes : format.isInteger() ? kPlainFmtBytes : 18;
    put32(out, fmtBytes);
    put16(out, format.extensible ? kFormatExtensible : formatTag(format.encoding));
    put16(out, static_cast<std::uint32_t>(format.channels));
    put32(out, format.sampleRate);
    put32(out, format.sampleRate * static_cast<std::uint32_t>(format.bytesPerFrame()));
    put16(out, static_cast<std::uint32_t>(format.bytesPerFrame()));
    put16(out, static_cast<std::uint32_t>(format.bytesPerSample() * 8));
    if (fmtBytes > kPlainFmtBytes) put16(out, fmtBytes - 18);  // size of the extension
    if (format.extensible) {
      put16(out, format.validBits ? format.validBits : static_cast<std::uint32_t>(format.bytesPerSample() * 8));
      put32(out, format.channelMask);
      put16(out, formatTag(format.encoding));
      out.insert(out.end(), kSubFormatTail, kSubFormatTail + sizeof kSubFormatTail);
    }
    for (const WavChunk& chunk : otherChunks) {
      if (isStructural(chunk.id)) continue;  // the writer's own are the only ones
      // The id goes out as it stands, so it must be four characters long or the size after it
      // lands in the wrong place.
      out.insert(out.end(), chunk.id.begin(), chunk.id.end());
      put32(out, static_cast<std::uint32_t>(chunk.bytes.size()));
      // Remembers where the frame count of a copied fact chunk sits, for close() to replace. The
      // RF64 run sets it anew, 36 bytes further on, behind the ds64 chunk.
      if (chunk.id == "fact" && chunk.bytes.size() >= 4) factOffset_ = static_cast<std::uint32_t>(out.size());
      out.insert(out.end(), chunk.bytes.begin(), chunk.bytes.end());
      if (chunk.bytes.size() & 1) out.push_back(0);
    }
    putTag(out, "data");
    put32(out, rf64 ? kUnknownSize : openSize);  // completed by close()
    return out;
  };
  std::vector<unsigned char> bytes = header(false);
  // The RIFF size leaves out its own tag and size field, hence the 8; the 1 allows for a pad byte.
  // The choice rests on expectedFrames: too high merely gives an RF64 file, too low makes close()
  // throw if the audio outgrows plain RIFF.
  if (seekable_ && bytes.size() - 8 + expectedFrames * format.bytesPerFrame() + 1 > kMostRiffBytes) {
    rf64_ = true;
    bytes = header(true);
  }
  headerBytes_ = static_cast<std::uint32_t>(bytes.size());
  out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WavWriter::writePlanar(const float* block, std::size_t length, std::size_t frames) {
  const int channels = format_.channels;
  bytes_.resize(frames * format_.bytesPerFrame());
  unsigned char* p = bytes_.data();
  forEncoding(format_.encoding, [&](auto encoding) {
    samplesBeyondFullScale_ += encodeFrames<decltype(encoding)::value>(block, length, frames, channels, p);
  });
  out_.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  // A stream reports a lost reader at once, so that the caller can stop. A file's failure flag
  // stays set through later writes and is looked at in close().
  if (!seekable_ && !out_) throw AudioError(path_ + ": writing failed (its reader has gone)");
  dataBytes_ += bytes_.size();
}

// Has to follow the last writePlanar(): until it runs, a file's header holds placeholders for its
// sizes. A stream gets its pad byte and a flush, and its sizes stay open.
void WavWriter::close() {
  const bool padded = dataBytes_ & 1;
  if (!seekable_) {
    if (padded) out_.put(0);
    out_.flush();
    if (!out_) throw AudioError(path_ + ": writing failed (its reader has gone)");
    return;
  }
  // Written before any field is overwritten, while the position is still at the end of the
  // samples.
  if (padded) file_.put(0);
  // The pad byte counts in the RIFF size but not in the data size: a 44-byte header and 5 bytes of
  // data give 36 + 5 + 1 = 42, in a file of 50 bytes.
  const std::uint64_t riffBytes = headerBytes_ - 8 + dataBytes_ + (padded ? 1 : 0);
  if (!rf64_ && riffBytes > kMostRiffBytes)
    throw AudioError(path_ + ": more audio than a WAV file can hold (4 GB)");
  const std::uint64_t frames = dataBytes_ / format_.bytesPerFrame();
  // Lays the value out as 8 little-endian bytes and writes the first 4 or 8, so a 4-byte field
  // gets the low half.
  auto overwrite = [&](std::uint64_t at, std::uint64_t value, int bytes) {
    std::vector<unsigned char> field;
    put32(field, static_cast<std::uint32_t>(value));
    put32(field, static_cast<std::uint32_t>(value >> 32));
    file_.seekp(static_cast<std::streamoff>(at));
    file_.write(reinterpret_cast<const char*>(field.data()), bytes);
  };
  if (rf64_) {
    overwrite(20, riffBytes, 8);
    overwrite(28, dataBytes_, 8);
    overwrite(36, frames, 8);
  } else {
    overwrite(4, riffBytes, 4);
    // The data size is the last thing in the header, whatever chunks were copied in before it.
    overwrite(headerBytes_ - 4, dataBytes_, 4);
  }
  // The fact chunk's field has 32 bits, so a larger count is held at 0xFFFFFFFF instead of
  // wrapping. An offset of 0 means that no such chunk was copied.
  if (factOffset_) overwrite(factOffset_, std::min<std::uint64_t>(frames, kUnknownSize), 4);
  file_.close();
  // Asked after closing, because the last buffered bytes reach the disk only then; earlier failed
  // writes show up here as well.
  if (file_.fail()) throw AudioError(path_ + ": writing failed (disk full or not writable)");
}

}  // namespace audio
