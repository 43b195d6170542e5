// WAV files as the host reads and writes them: PCM of 8, 16, 24 or 32 bits and
// IEEE float of 32 or 64 bits, plain or WAVE_FORMAT_EXTENSIBLE, any channel
// count and rate the caller accepts. Samples travel as planar float blocks,
// the layout the player hands a DSP plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace audio {

// A one-line description of what is wrong, naming the file.
struct AudioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class SampleEncoding { Pcm8, Pcm16, Pcm24, Pcm32, Float32, Float64 };

struct WavFormat {
  SampleEncoding encoding = SampleEncoding::Pcm16;
  int channels = 2;
  std::uint32_t sampleRate = 44100;
  // Kept from a WAVE_FORMAT_EXTENSIBLE input so that the output says the same.
  bool extensible = false;
  std::uint16_t validBits = 0;
  std::uint32_t channelMask = 0;

  int bytesPerSample() const;
  int bytesPerFrame() const { return bytesPerSample() * channels; }
  bool isInteger() const { return encoding != SampleEncoding::Float32 && encoding != SampleEncoding::Float64; }
};

// "16-bit PCM", "32-bit float", ...
std::string describe(SampleEncoding encoding);

// A chunk other than the format and the samples (LIST/INFO tags, bext, cue,
// fact, ...), carried from the input to the output unchanged.
struct WavChunk {
  std::string id;  // four characters
  std::vector<unsigned char> bytes;
};

// Paths are UTF-8, so that any file name reaches the system intact.

class WavReader {
 public:
  // 7.1 at most: the layouts a player plays and the host mixes down for the meter.
  static constexpr int kMaxChannels = 8;

  // Reads and checks the header; throws AudioError for a file that cannot be
  // read, is not RIFF/WAVE (nor RF64/BW64), is truncated, uses an unsupported
  // encoding or holds no samples.
  explicit WavReader(const std::string& path);
  // The same from a stream read once from its start, such as a pipe, which
  // it never seeks: `name` stands for it in messages. A data size of 0 or
  // 0xFFFFFFFF (as a program writing to a pipe leaves it) means the samples
  // run to the end of the stream, whose length is then known only there;
  // what follows the samples of a stream is not read.
  WavReader(std::istream& stream, const std::string& name);

  const WavFormat& format() const { return format_; }
  // The path, or the stream's name.
  const std::string& name() const { return path_; }
  // The chunks besides fmt, data and ds64, in file order.
  const std::vector<WavChunk>& otherChunks() const { return otherChunks_; }
  // A line for each thing read with care (a streamed file whose header
  // leaves the data's size open, a second fmt, data or ds64 chunk or a RIFF
  // header inside the file, left out).
  const std::vector<std::string>& notes() const { return notes_; }
  // Whether the header gave the length; false for a stream whose samples
  // run to its end.
  bool lengthKnown() const { return lengthKnown_; }
  // The frames of the file; of a stream of unknown length, those read so far.
  std::uint64_t frameCount() const { return lengthKnown_ ? frameCount_ : framesRead_; }
  std::uint64_t framesRead() const { return framesRead_; }
  // True once every frame has been read: of a stream of unknown length, once
  // it has ended (which may wait for the writer).
  bool atEnd();

  // Fills `length` frames per channel of a planar block (channel c at
  // block[c * length]), zero past the end of the data; returns the number of
  // frames that came from the file.
  std::size_t readPlanar(float* block, std::size_t length);

 private:
  struct DataChunk {
    std::uint64_t offset;  // of the first sample
    std::uint32_t size;    // as the header says
  };
  AudioError failure(const std::string& problem) const;
  void readHeader(std::optional<std::uint64_t> fileBytes);
  bool readRiffHeader();  // true for RF64 and BW64
  DataChunk readChunksBeforeData(std::uint64_t fileBytes, std::optional<std::uint64_t>& ds64DataBytes);
  void skip(std::uint64_t bytes);
  std::uint64_t dataBytes(const DataChunk& data, std::uint64_t rest, bool rf64, std::optional<std::uint64_t> ds64DataBytes);
  void readFormat(const std::vector<unsigned char>& fmt);
  void readTrailingChunks(std::uint64_t offset, std::uint64_t fileBytes);
  void noteDroppedChunk(const std::string& id, std::uint32_t size, const char* where);

  std::string path_;
  std::vector<char> streamBuffer_;
  std::ifstream file_;
  std::istream& in_;  // file_ or the stream
  bool seekable_;
  WavFormat format_;
  std::vector<WavChunk> otherChunks_;
  std::vector<std::string> notes_;
  bool lengthKnown_ = true;
  std::uint64_t frameCount_ = 0;
  std::uint64_t framesRead_ = 0;
  std::vector<unsigned char> bytes_;
};

class WavWriter {
 public:
  // Creates the file and writes a header that close() completes, with the
  // given chunks before the samples (a `fact` chunk gets the frame count;
  // fmt, data, ds64 and RIFF headers among them are left out: the writer
  // writes its own).
  // When `expectedFrames` would take the file past 4 GB, it is written as
  // RF64, the form for files that large.
  WavWriter(const std::string& path, const WavFormat& format, const std::vector<WavChunk>& otherChunks = {},
            std::uint64_t expectedFrames = 0);
  // The same into a stream written once from its start, such as a pipe,
  // which it never seeks: its RIFF and data sizes say 0xFFFFFFFF, as a
  // program writing to a pipe leaves them, so the reader takes the samples
  // up to the stream's end, however long. `name` stands for it in messages.
  WavWriter(std::ostream& stream, const std::string& name, const WavFormat& format,
            const std::vector<WavChunk>& otherChunks = {});

  // Writes the first `frames` frames of a planar block of `length` frames per
  // channel. Integer formats are rounded and clipped at full scale.
  void writePlanar(const float* block, std::size_t length, std::size_t frames);

  // Completes the header (of a file) and flushes; throws AudioError when the
  // data did not reach the file, or passed 4 GB in a file not begun as RF64.
  void close();

  // Largest RIFF size a plain WAV file can give; beyond it, RF64.
  static constexpr std::uint64_t kMostRiffBytes = 0xFFFFFFFF;

  // Samples beyond full scale (magnitude above 1) so far: clipped in an
  // integer format, kept in a float one.
  std::uint64_t samplesBeyondFullScale() const { return samplesBeyondFullScale_; }

 private:
  void writeHeader(const std::vector<WavChunk>& otherChunks, std::uint64_t expectedFrames);

  std::string path_;
  std::vector<char> streamBuffer_;
  std::ofstream file_;
  std::ostream& out_;  // file_ or the stream
  bool seekable_;
  WavFormat format_;
  std::uint64_t dataBytes_ = 0;
  std::uint64_t samplesBeyondFullScale_ = 0;
  std::uint32_t headerBytes_ = 0;
  std::uint32_t factOffset_ = 0;  // of the frame count in a fact chunk; 0 without one
  bool rf64_ = false;
  std::vector<unsigned char> bytes_;
};

}  // namespace audio
