// WAV reading and writing as the host does it: every encoding round trip,
// the exact bytes of a plain file, clipping, and the refusals of bad files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "wav_file.h"
#include "wav_fixture.h"

namespace {

using audio::AudioError;
using audio::WavChunk;
using audio::SampleEncoding;
using audio::WavFormat;
using audio::WavReader;
using audio::WavWriter;

// Unique per test, as ctest runs them side by side.
std::string temporaryPath(const std::string& name) {
  // There is a current test only while one runs, so this helper cannot be used to set up globals
  // or parameter lists.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string unique = std::string(test->test_suite_name()) + "_" + test->name();
  // Parameterized suites and tests have a slash in their names, which would otherwise point into a
  // folder that does not exist. The cast matters because isalnum is undefined for negative char
  // values.
  for (char& ch : unique)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return ::testing::TempDir() + unique + "_" + name;
}

// Binary mode keeps Windows from translating line ends, which would alter sample bytes. A string
// suits the comparisons and edits of whole files; the vector form below suits reading single bytes
// as numbers.
std::string fileBytesText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<unsigned char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Takes a string or a vector of bytes alike. The stream closes when the function returns, so a
// reader opened afterwards sees the whole file.
template <typename Bytes>
void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One way of storing samples: extensible asks for the longer format chunk, which also carries a
// channel mask and the count of valid bits.
struct RoundTripCase {
  SampleEncoding encoding;
  int channels;
  bool extensible;
};

class WavRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Values on every integer grid (multiples of 1/128), both signs and both ends of the range.
TEST_P(WavRoundTrip, ReadsBackWhatWasWritten) {
  const RoundTripCase c = GetParam();
  WavFormat format;
  format.encoding = c.encoding;
  format.channels = c.channels;
  format.sampleRate = 22050;
  format.extensible = c.extensible;
  // Valid bits fill the whole sample here, for instance 24 for three bytes. The masks are front
  // centre for mono (0x4) and front left plus front right for stereo (0x3); a plain header has
  // neither, hence zero.
  format.validBits = c.extensible ? static_cast<std::uint16_t>(format.bytesPerSample() * 8) : 0;
  format.channelMask = c.extensible ? (c.channels == 1 ? 0x4 : 0x3) : 0;
  constexpr std::size_t kLength = 8, kFrames = 13;  // two blocks, the second partial
  std::vector<float> samples(c.channels * kFrames);
  // Steps of 37 modulo 255 do not repeat within the 26 samples of the largest case, so a swapped
  // frame or channel shows up. Index 1 gives (37 - 128) / 128 = -0.7109375. The inner cast to int
  // comes before the subtraction, which would wrap around in unsigned arithmetic.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(static_cast<int>(i * 37 % 255) - 128) / 128;
  samples[0] = -1.0f;

  const std::string path = temporaryPath("roundtrip.wav");
  {
    WavWriter writer(path, format);
    for (std::size_t start = 0; start < kFrames; start += kLength) {
      const std::size_t frames = std::min(kLength, kFrames - start);
      std::vector<float> block(c.channels * kLength, 99.0f);  // padding that must not be written
      // The two buffers have different strides: a channel starts every 8 values in the block but
      // every 13 in samples. The writer gets the block's stride and, apart from it, the number of
      // frames that count: 8, then 5.
      for (int ch = 0; ch < c.channels; ++ch)
        for (std::size_t i = 0; i < frames; ++i) block[ch * kLength + i] = samples[ch * kFrames + start + i];
      writer.writePlanar(block.data(), kLength, frames);
    }
    writer.close();
    // In an integer format a padding value of 99 would be clipped and counted, so zero also shows
    // that the padding was not read.
    EXPECT_EQ(writer.samplesBeyondFullScale(), 0u);
  }
  WavReader reader(path);
  EXPECT_EQ(reader.format().encoding, c.encoding);
  EXPECT_EQ(reader.format().channels, c.channels);
  EXPECT_EQ(reader.format().sampleRate, 22050u);
  EXPECT_EQ(reader.format().extensible, c.extensible);
  EXPECT_EQ(reader.format().channelMask, format.channelMask);
  // Must hold before the loops below compare frame by frame against samples.
  ASSERT_EQ(reader.frameCount(), kFrames);
  std::vector<float> block(c.channels * kLength);
  EXPECT_EQ(reader.readPlanar(block.data(), kLength), kLength);
  for (int ch = 0; ch < c.channels; ++ch)
    for (std::size_t i = 0; i < kLength; ++i) ASSERT_EQ(block[ch * kLength + i], samples[ch * kFrames + i]);
  EXPECT_EQ(reader.readPlanar(block.data(), kLength), kFrames - kLength);
  // The second read brings 5 frames. Places 5 to 7 of each channel still held samples of the first
  // read, so finding zeros there proves that the reader clears the rest of a short block.
  for (int ch = 0; ch < c.channels; ++ch)
    for (std::size_t i = 0; i < kLength; ++i)
      ASSERT_EQ(block[ch * kLength + i], i < kFrames - kLength ? samples[ch * kFrames + kLength + i] : 0.0f)
          << "channel " << ch << " frame " << i;
  // Reading on after the end is no error; it returns zero frames, which a caller can use to stop.
  EXPECT_EQ(reader.readPlanar(block.data(), kLength), 0u);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, WavRoundTrip,
    ::testing::Values(RoundTripCase{SampleEncoding::Pcm8, 1, false}, RoundTripCase{SampleEncoding::Pcm16, 2, false},
                      RoundTripCase{SampleEncoding::Pcm16, 1, true}, RoundTripCase{SampleEncoding::Pcm24, 2, false},
                      RoundTripCase{SampleEncoding::Pcm24, 2, true}, RoundTripCase{SampleEncoding::Pcm32, 1, false},
                      RoundTripCase{SampleEncoding::Float32, 2, false}, RoundTripCase{SampleEncoding::Float32, 2, true},
                      RoundTripCase{SampleEncoding::Float64, 1, false}));

// A round trip cannot see a mistake made the same way twice: these are the
// bytes any WAV reader expects.
TEST(WavWriter, WritesTheStandardHeaderAndLittleEndianSamples) {
  const std::string path = temporaryPath("bytes.wav");
  WavFormat format;  // 16-bit stereo, 44100 Hz
  WavWriter writer(path, format);
  const float block[4] = {0.5f, -1.0f, 1.0f / 32768, 0.25f};  // planar: left 0.5, -1; right 2^-15, 0.25
  writer.writePlanar(block, 2, 2);
  writer.close();
  // Worked by hand: the RIFF size is 36 + 8 = 44, 0xAC44 is 44100, and 0x0002B110 is 44100 * 4 =
  // 176400 bytes a second. The samples are interleaved by frame: 0.5 is 0x4000, 2^-15 is 1, -1 is
  // 0x8000 and 0.25 is 0x2000, each with its low byte first.
  const std::vector<unsigned char> expected = {
      'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
      1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0,
      0x00, 0x40, 0x01, 0x00, 0x00, 0x80, 0x00, 0x20};
  EXPECT_EQ(fileBytes(path), expected);
  std::remove(path.c_str());
}

TEST(WavWriter, ClipsIntegerFormatsAtFullScaleAndCountsWhatWentBeyond) {
  const std::string path = temporaryPath("clip.wav");
  WavFormat format;
  format.channels = 1;
  WavWriter writer(path, format);
  // The largest 16-bit sample is 32767, so 1.0 is stored one step lower without being counted.
  // 0.99999 * 32768 is about 32767.67, which must not be rounded up to 32768 and wrap to the
  // negative end. NaN becomes zero and is not counted either, which leaves just the two values of
  // 1.5 in size.
  const float block[6] = {1.5f, -1.5f, 1.0f, -1.0f, NAN, 0.99999f};
  writer.writePlanar(block, 6, 6);
  writer.close();
  EXPECT_EQ(writer.samplesBeyondFullScale(), 2u);
  WavReader reader(path);
  float back[6];
  reader.readPlanar(back, 6);
  EXPECT_EQ(back[0], 32767.0f / 32768);
  EXPECT_EQ(back[1], -1.0f);
  EXPECT_EQ(back[2], 32767.0f / 32768);  // full scale itself is no clip
  EXPECT_EQ(back[3], -1.0f);
  EXPECT_EQ(back[4], 0.0f);
  EXPECT_EQ(back[5], 32767.0f / 32768);
  std::remove(path.c_str());
}

TEST(WavWriter, ReportsADirectoryThatCannotBeWritten) {
  try {
    // The failure comes from the constructor, before a sample is handed over. The name is prefixed
    // with the test's own, so the folder is not one that another test made.
    WavWriter writer(temporaryPath("no-such-directory/out.wav"), WavFormat{});
    FAIL() << "no error";
  } catch (const AudioError& e) {
    EXPECT_NE(std::string(e.what()).find("out.wav: cannot create it"), std::string::npos) << e.what();
  }
}

// --- reading what others wrote -------------------------------------------

using fixture::riffChunk;
using fixture::wavFile;
using fixture::WavFile;
using fixture::with;

TEST(WavReader, SkipsChunksItDoesNotKnowWithTheirPadByte) {
  const std::string path = temporaryPath("list.wav");
  // Three bytes of content need a pad byte; a reader that forgot it would look for the next chunk
  // one byte early. The data is the fixture's rising bytes 0, 1, 2, 3, so the first little-endian
  // sample is 0x0100.
  writeBytes(path, with(wavFile(1, 1, 16, 4, 4), &WavFile::chunksBeforeFormat, riffChunk("LIST", "abc")).bytes());
  WavReader reader(path);
  EXPECT_EQ(reader.frameCount(), 2u);
  float block[2];
  reader.readPlanar(block, 2);
  EXPECT_EQ(block[0], static_cast<float>(0x0100) / 32768);
  std::remove(path.c_str());
}

// Recorders and pipes write the header before they know the length: a data
// size of 0 or 0xFFFFFFFF means "up to the end of the file".
TEST(WavReader, ReadsAStreamedFileToItsEndWithANote) {
  for (const unsigned declared : {0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(declared);
    const std::string path = temporaryPath("streamed.wav");
    writeBytes(path, wavFile(1, 1, 16, declared, 7).bytes());  // three frames and a stray byte
    WavReader reader(path);
    // Seven bytes at two bytes a frame make three whole frames; the odd byte is dropped from the
    // count, though the note below gives the full seven.
    EXPECT_EQ(reader.frameCount(), 3u);
    ASSERT_EQ(reader.notes().size(), 1u);
    EXPECT_NE(reader.notes()[0].find("read to the end of the file, 7 bytes"), std::string::npos) << reader.notes()[0];
    float block[4];
    EXPECT_EQ(reader.readPlanar(block, 4), 3u);
    // Third frame: bytes 4 and 5 of the data, low byte first.
    EXPECT_EQ(block[2], static_cast<float>(0x0504) / 32768);
    std::remove(path.c_str());
  }
}

// Builds a chunk as the reader and writer hold it in memory, without size field or pad byte;
// riffChunk makes the bytes as they stand in a file. Text with zero bytes must come as a string of
// explicit length.
WavChunk chunk(const char* id, const std::string& text) { return {id, {text.begin(), text.end()}}; }

// Through pipes: the writer leaves the sizes open as a pipe's writer must, and
// its bytes are otherwise a file's; the reader takes such a stream to its
// end, knowing its end only there, and a stream with sizes as a file's.
TEST(WavStream, AFileThroughPipesKeepsEveryByteButTheOpenSizes) {
  WavFormat format;
  format.channels = 1;
  constexpr std::size_t kLength = 8, kFrames = 13;
  std::vector<float> samples(kFrames);
  // Multiples of 1/16 are exact in 16 bits, so the samples can be compared for equality after the
  // trip.
  for (std::size_t i = 0; i < kFrames; ++i) samples[i] = static_cast<float>(i) / 16;
  const std::vector<WavChunk> tags = {chunk("LIST", std::string("INFOINAM\x04\0\0\0Ace\0", 16))};
  // Both writers get the same calls, 8 frames and then 5, so a difference in the bytes can come
  // only from where they write and from what they were told beforehand.
  auto writeTo = [&](WavWriter& writer) {
    writer.writePlanar(samples.data(), kLength, kLength);
    writer.writePlanar(samples.data() + kLength, kLength, kFrames - kLength);
    writer.close();
  };
  const std::string path = temporaryPath("file.wav");
  {
    // This writer is told the number of frames in advance; the one for the pipe is not.
    WavWriter file(path, format, tags, kFrames);
    writeTo(file);
  }
  std::ostringstream pipe;
  WavWriter streamed(pipe, "standard output", format, tags);
  writeTo(streamed);
  const std::string fileText = fileBytesText(path), streamText = pipe.str();
  ASSERT_EQ(streamText.size(), fileText.size());
  // The samples are the last 26 bytes and their size field is the four bytes before them, so it
  // lies 30 bytes from the end. This works because 26 is even and no pad byte follows.
  const std::size_t dataSize = fileText.size() - kFrames * 2 - 4;
  std::string expected = fileText;
  // Two fields may differ: the RIFF size at offset 4 and the data size. Everything else must match
  // byte for byte.
  expected.replace(4, 4, "\xFF\xFF\xFF\xFF").replace(dataSize, 4, "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(streamText, expected);

  for (const bool open : {true, false}) {
    const std::string& bytes = open ? streamText : fileText;
    SCOPED_TRACE(open ? "open sizes" : "sizes given");
    std::istringstream in(bytes);
    WavReader reader(in, "standard input");
    EXPECT_EQ(reader.lengthKnown(), !open);
    ASSERT_EQ(reader.otherChunks().size(), 1u);
    EXPECT_EQ(reader.otherChunks()[0].bytes, tags[0].bytes);
    std::vector<float> block(kLength), read;
    for (const std::size_t expectedFrames : {kLength, kFrames - kLength}) {
      // The end must not be reported while 5 frames are still to come, nor missed after them: the
      // second read is short and atEnd turns true without another one.
      ASSERT_FALSE(reader.atEnd());
      ASSERT_EQ(reader.readPlanar(block.data(), kLength), expectedFrames);
      read.insert(read.end(), block.begin(), block.begin() + expectedFrames);
    }
    EXPECT_TRUE(reader.atEnd());
    // For the open stream this count is known only now that its end was reached; with sizes given
    // it equals what the header said.
    EXPECT_EQ(reader.frameCount(), kFrames);
    EXPECT_EQ(read, samples);
  }
  std::remove(path.c_str());
}

// Tags and other chunks travel to the output; the frame count in `fact`
// is the output's own. Chunks after the samples are found too.
TEST(WavWriter, CarriesOtherChunksAndUpdatesFact) {
  const std::string path = temporaryPath("tags.wav");
  // The content is 17 bytes long, an odd number, so the chunk also needs its pad byte on both
  // trips.
  const std::string tags = std::string("INFOINAM\x05\0\0\0Ace!\0", 17);
  writeBytes(path, wavFile(1, 1, 16, 4, 4).bytes() + riffChunk("fact", std::string(4, '\0')) + riffChunk("LIST", tags));
  const WavReader reader(path);
  ASSERT_EQ(reader.otherChunks().size(), 2u);
  EXPECT_EQ(reader.otherChunks()[1].id, "LIST");

  const std::string copyPath = temporaryPath("copy.wav");
  {
    // The input has two frames and a fact chunk that says zero. Writing three tells the sources
    // apart: the copy's fact must say 3, from neither the input's chunk nor its length.
    WavWriter writer(copyPath, reader.format(), reader.otherChunks());
    const float block[3] = {0.5f, 0.25f, 0.125f};
    writer.writePlanar(block, 3, 3);
    writer.close();
  }
  const WavReader copy(copyPath);
  ASSERT_EQ(copy.otherChunks().size(), 2u);
  EXPECT_EQ(copy.otherChunks()[0].bytes, (std::vector<unsigned char>{3, 0, 0, 0}));
  EXPECT_EQ(copy.otherChunks()[1].bytes, reader.otherChunks()[1].bytes);
  EXPECT_EQ(copy.frameCount(), 3u);
  std::remove(path.c_str());
  std::remove(copyPath.c_str());
}

// The ids of a file's chunks after its RIFF header, in order.
std::vector<std::string> chunkIds(const std::vector<unsigned char>& bytes) {
  std::vector<std::string> ids;
  // Starts after RIFF, size and WAVE, and stops when fewer than eight bytes are left for a chunk
  // header. A 3-byte chunk at 12 puts the next one at 12 + 8 + 3 + 1 = 24.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    ids.emplace_back(bytes.begin() + at, bytes.begin() + at + 4);
    // The top byte is widened to unsigned first: as an int, a value of 0x80 or more shifted by 24
    // would reach the sign bit.
    const std::uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | std::uint32_t{bytes[at + 7]} << 24;
    at += 8 + size + (size & 1);
  }
  return ids;
}

// Cuts the format fields out of a whole file: 12 bytes of RIFF header and 8 of chunk header come
// before them, and the plain form is 16 bytes long.
std::string formatChunk(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits) {
  return riffChunk("fmt ", wavFile(tag, channels, bits, 0, 0).bytes().substr(20, 16));
}

// Where the extra chunk stands, and a part of the one note that the reader must leave about it.
struct ExtraChunkCase {
  const char* name;
  std::string before, after;  // around the samples of 4 frames of 16-bit stereo
  const char* note;
};

// Found by gtest through the argument's type; failures then show the case's name instead of a dump
// of its bytes.
void PrintTo(const ExtraChunkCase& c, std::ostream* os) { *os << c.name; }

class WavReaderLeavesOut : public ::testing::TestWithParam<ExtraChunkCase> {};

// A second fmt, data or ds64 chunk, or a RIFF header inside the file, read
// as a chunk to carry would give the copy another format or length; left out
// with a note, the copy reads back as the input.
TEST_P(WavReaderLeavesOut, ExtraStructuralChunksWithANoteSoThatTheCopyReadsBackTheSame) {
  const ExtraChunkCase& c = GetParam();
  const std::string path = temporaryPath("in.wav");
  WavFile file = wavFile(1, 2, 16, 16, 16);
  file.chunksBeforeData = c.before;
  // The LIST chunk sits between the samples and the extra chunk and has to be carried, so a reader
  // that dropped everything after the samples would fail as well.
  file.chunksAfterData = riffChunk("LIST", "INFOtags") + c.after;
  writeBytes(path, file.bytes());
  WavReader reader(path);
  EXPECT_EQ(reader.format().encoding, SampleEncoding::Pcm16);
  EXPECT_EQ(reader.frameCount(), 4u);
  ASSERT_EQ(reader.notes().size(), 1u);
  EXPECT_NE(reader.notes()[0].find(c.note), std::string::npos) << reader.notes()[0];
  ASSERT_EQ(reader.otherChunks().size(), 1u);
  EXPECT_EQ(reader.otherChunks()[0].id, "LIST");

  const std::string copyPath = temporaryPath("copy.wav");
  {
    // Handed to the writer directly, such chunks are left out too.
    std::vector<WavChunk> chunks = reader.otherChunks();
    chunks.push_back(chunk("data", "xx"));
    chunks.push_back(chunk("RIFF", "WAVE"));
    WavWriter writer(copyPath, reader.format(), chunks, reader.frameCount());
    float block[8];
    // Arguments are evaluated before the call, so the block is filled by the time the writer reads
    // it. Its 8 values hold 4 frames of two channels.
    writer.writePlanar(block, 4, reader.readPlanar(block, 4));
    writer.close();
  }
  // LIST followed the samples in the input and comes before them in the copy; the order of chunks
  // is the writer's own.
  EXPECT_EQ(chunkIds(fileBytes(copyPath)), (std::vector<std::string>{"fmt ", "LIST", "data"}));
  const WavReader copy(copyPath);
  EXPECT_EQ(copy.format().encoding, SampleEncoding::Pcm16);
  EXPECT_EQ(copy.frameCount(), 4u);
  EXPECT_TRUE(copy.notes().empty());
  std::remove(path.c_str());
  std::remove(copyPath.c_str());
}

// The extra fmt chunks describe 32-bit float, so obeying one would show in the encoding. The RIFF
// case nests one inside: 4 bytes for WAVE, 8 of chunk header and 16 of fields make the 28 in its
// note.
INSTANTIATE_TEST_SUITE_P(
    Chunks, WavReaderLeavesOut,
    ::testing::Values(
        ExtraChunkCase{"data_after", "", riffChunk("data", "\x01\x02"), "left out a data chunk of 2 bytes after the samples"},
        ExtraChunkCase{"fmt_after", "", formatChunk(3, 2, 32), "left out a fmt chunk of 16 bytes after the samples"},
        ExtraChunkCase{"fmt_twice", formatChunk(3, 2, 32), "", "left out a fmt chunk of 16 bytes before the samples"},
        ExtraChunkCase{"riff_inside", "", riffChunk("RIFF", "WAVE" + formatChunk(3, 2, 32)), "left out a RIFF chunk of 28 bytes"},
        ExtraChunkCase{"rf64_inside", riffChunk("RF64", "WAVE"), "", "left out a RF64 chunk of 4 bytes before the samples"},
        ExtraChunkCase{"ds64_after", "", riffChunk("ds64", std::string(28, '\0')), "left out a ds64 chunk of 28 bytes after"}),
    [](const ::testing::TestParamInfo<ExtraChunkCase>& info) { return std::string(info.param.name); });

// A file expected past 4 GB is begun as RF64, whose sizes live in a ds64
// chunk; BW64 is the same layout under another name.
TEST(WavWriter, WritesRf64WhenTheOutputWouldPassFourGigabytes) {
  const std::string path = temporaryPath("big.wav");
  WavFormat format;
  {
    // 2^30 frames of 4 bytes make 2^32 bytes, one more than a 32-bit size can state. Just two
    // frames are written, so the test needs no large file, yet the form chosen at the start stays.
    WavWriter writer(path, format, {chunk("fact", std::string(4, '\0'))}, 1ull << 30);
    const float block[4] = {0.5f, -0.5f, 0.25f, -0.25f};
    writer.writePlanar(block, 2, 2);
    writer.close();
  }
  std::vector<unsigned char> bytes = fileBytes(path);
  // Header, ds64 chunk header and its 28 bytes make 48, which covers every offset read below.
  ASSERT_GE(bytes.size(), 48u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RF64");
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "ds64");
  // The chunk's fields begin at 20 with the 64-bit RIFF size, and the data size follows at 28: two
  // frames of 4 bytes are 8.
  EXPECT_EQ(bytes[28], 8u) << "the data's size in the ds64 chunk";
  for (const char* name : {"RF64", "BW64"}) {
    std::copy(name, name + 4, bytes.begin());
    writeBytes(path, bytes);
    WavReader reader(path);
    EXPECT_EQ(reader.frameCount(), 2u) << name;
    EXPECT_EQ(reader.otherChunks().size(), 1u) << "the ds64 chunk is the reader's, not copied";
    float block[4];
    reader.readPlanar(block, 2);
    // First frame of the second channel, as the block is planar with two frames to a channel.
    EXPECT_EQ(block[2], 0.25f);
  }
  std::remove(path.c_str());
}

struct BadFileCase {
  const char* name;
  std::string bytes;
  const char* problem;  // part of the message
};

std::string firstBytes(const WavFile& file, std::size_t count) { return file.bytes().substr(0, count); }

// Grown to the 40 bytes of WAVE_FORMAT_EXTENSIBLE, with a GUID that is not a plain tag.
WavFile extensibleWithUnknownSubFormat() {
  // Adds 24 bytes to the plain 16: the extension's length of 22, 16 valid bits, the stereo mask,
  // and the 16 bytes of the GUID.
  return with(wavFile(0xFFFE, 2, 16, 8, 8), &WavFile::formatExtension,
              std::string("\x16\0\x10\0\x03\0\0\0", 8) + std::string(16, '\xEE'));
}

WavFile rf64WithoutDs64() {
  // The form says RF64, whose real sizes belong in a ds64 chunk, and nothing here adds one.
  return with(with(wavFile(1, 1, 16, 0xFFFFFFFF, 8), &WavFile::form, "RF64"), &WavFile::dataBytes, 8);
}

class WavReaderRefuses : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(WavReaderRefuses, WithOneLineNamingTheFileAndTheProblem) {
  const BadFileCase& c = GetParam();
  const std::string path = temporaryPath(c.name);
  // Compared as a string, since two char pointers would be compared by address. The missing file
  // is left unwritten so that opening it fails.
  if (std::string(c.name) != "missing.wav") writeBytes(path, c.bytes);
  try {
    WavReader reader(path);
    FAIL() << "no error for " << c.name;
  } catch (const AudioError& e) {
    const std::string message = e.what();
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // message begins with the path.
    EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  std::remove(path.c_str());
}

// The same bytes from a pipe: refused as they are read, with the same words.
// (A stream's RF64 header without ds64 leaves its length open, as streamed files do.)
TEST_P(WavReaderRefuses, TheSameFromAStream) {
  const BadFileCase& c = GetParam();
  if (std::string(c.name) == "missing.wav" || std::string(c.name) == "rf64-no-ds64.wav") GTEST_SKIP();
  std::istringstream stream(c.bytes);
  try {
    WavReader reader(stream, "standard input");
    // Some faults show up only after the header. With 4000 bytes promised and 100 present, a
    // stream looks sound until its data runs out, so the loop reads to the end and either step may
    // throw.
    float block[2 * 8];
    while (!reader.atEnd()) reader.readPlanar(block, 8);
    FAIL() << "no error for " << c.name;
  } catch (const AudioError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("standard input: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << message;
  }
}

// The cut lengths pick the stage that fails: 6 bytes end inside the RIFF header, 30 inside the fmt
// fields (12 + 8 + 10), and 36 right after them, before a data chunk begins.
INSTANTIATE_TEST_SUITE_P(
    BadFiles, WavReaderRefuses,
    ::testing::Values(
        BadFileCase{"missing.wav", "", "cannot open it"},
        BadFileCase{"empty.wav", "", "not a RIFF/WAVE file"},
        BadFileCase{"text.wav", "hello world!\n", "not a RIFF/WAVE file"},
        BadFileCase{"avi.wav", std::string("RIFF\x04\0\0\0AVI ", 12), "not a RIFF/WAVE file"},
        BadFileCase{"cut-riff.wav", std::string("RIFF\x04\0", 6), "truncated header"},
        BadFileCase{"cut-fmt.wav", firstBytes(wavFile(1, 2, 16, 0, 0), 30), "truncated header"},
        BadFileCase{"no-data.wav", firstBytes(wavFile(1, 2, 16, 0, 0), 36), "no data chunk"},
        // Refused before anything is allocated for the nearly 4 GB it claims.
        BadFileCase{"huge-fmt.wav", with(wavFile(1, 2, 16, 8, 8), &WavFile::statedFormatBytes, 0xF0FFFFFF).bytes(), "the fmt chunk runs past the end of the file"},
        BadFileCase{"cut-data.wav", wavFile(1, 2, 16, 4000, 100).bytes(), "truncated data"},
        BadFileCase{"alaw.wav", wavFile(6, 1, 8, 100, 100).bytes(), "A-law encoding is not supported"},
        BadFileCase{"mulaw.wav", wavFile(7, 1, 8, 100, 100).bytes(), "mu-law encoding is not supported"},
        BadFileCase{"adpcm.wav", wavFile(2, 1, 4, 100, 100).bytes(), "encoding 0x0002 is not supported"},
        BadFileCase{"12bit.wav", wavFile(1, 1, 12, 100, 100).bytes(), "12-bit PCM is not supported"},
        BadFileCase{"nine_channels.wav", wavFile(1, 9, 16, 180, 180).bytes(), "9 channels are not supported (1 to 8)"},
        BadFileCase{"no-channels.wav", wavFile(1, 0, 16, 100, 100).bytes(), "0 channels"},
        BadFileCase{"unknown-guid.wav", extensibleWithUnknownSubFormat().bytes(), "unknown WAVE_FORMAT_EXTENSIBLE sub-format"},
        BadFileCase{"silent.wav", wavFile(1, 2, 16, 0, 0).bytes(), "holds no samples"},
        BadFileCase{"rate-0.wav", with(wavFile(1, 2, 16, 8, 8), &WavFile::sampleRate, 0).bytes(), "sample rate of 0"},
        BadFileCase{"block-align.wav", with(wavFile(1, 2, 16, 8, 8), &WavFile::blockAlign, 2).bytes(), "block align 2 does not fit 2 channels of 16-bit PCM"},
        BadFileCase{"data-first.wav", with(wavFile(1, 1, 16, 4, 4), &WavFile::dataBeforeFormat, true).bytes(), "data chunk before the fmt chunk"},
        BadFileCase{"short-fmt.wav", with(wavFile(1, 1, 16, 4, 4), &WavFile::formatFieldBytes, 14).bytes(), "fmt chunk of 14 bytes"},
        BadFileCase{"short-extensible.wav", wavFile(0xFFFE, 2, 16, 8, 8).bytes(), "WAVE_FORMAT_EXTENSIBLE fmt chunk of 16 bytes"},
        BadFileCase{"float16.wav", wavFile(3, 1, 16, 100, 100).bytes(), "16-bit float is not supported"},
        BadFileCase{"rf64-no-ds64.wav", rf64WithoutDs64().bytes(), "without its ds64 chunk"}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) {
      // Test names may hold only letters, digits and underscores, so "cut-riff.wav" turns into
      // "cut_riff_wav". Names in the list must still differ after this change.
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
