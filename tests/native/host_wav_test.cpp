// WAV reading and writing as the host does it: every encoding round trip,
// the exact bytes of a plain file, clipping, and the refusals of bad files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wav_file.h"

namespace {

using audio::AudioError;
using audio::SampleEncoding;
using audio::WavFormat;
using audio::WavReader;
using audio::WavWriter;

// Unique per test, as ctest runs them side by side.
std::string temporaryPath(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string unique = std::string(test->test_suite_name()) + "_" + test->name();
  for (char& ch : unique)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return ::testing::TempDir() + unique + "_" + name;
}

std::vector<unsigned char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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
  format.validBits = c.extensible ? static_cast<std::uint16_t>(format.bytesPerSample() * 8) : 0;
  format.channelMask = c.extensible ? (c.channels == 1 ? 0x4 : 0x3) : 0;
  constexpr std::size_t kLength = 8, kFrames = 13;  // two blocks, the second partial
  std::vector<float> samples(c.channels * kFrames);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(static_cast<int>(i * 37 % 255) - 128) / 128;
  samples[0] = -1.0f;

  const std::string path = temporaryPath("roundtrip.wav");
  {
    WavWriter writer(path, format);
    for (std::size_t start = 0; start < kFrames; start += kLength) {
      const std::size_t frames = std::min(kLength, kFrames - start);
      std::vector<float> block(c.channels * kLength, 99.0f);  // padding that must not be written
      for (int ch = 0; ch < c.channels; ++ch)
        for (std::size_t i = 0; i < frames; ++i) block[ch * kLength + i] = samples[ch * kFrames + start + i];
      writer.writePlanar(block.data(), kLength, frames);
    }
    writer.close();
    EXPECT_EQ(writer.clippedSamples(), 0u);
  }
  WavReader reader(path);
  EXPECT_EQ(reader.format().encoding, c.encoding);
  EXPECT_EQ(reader.format().channels, c.channels);
  EXPECT_EQ(reader.format().sampleRate, 22050u);
  EXPECT_EQ(reader.format().extensible, c.extensible);
  EXPECT_EQ(reader.format().channelMask, format.channelMask);
  ASSERT_EQ(reader.frameCount(), kFrames);
  std::vector<float> block(c.channels * kLength);
  EXPECT_EQ(reader.readPlanar(block.data(), kLength), kLength);
  for (int ch = 0; ch < c.channels; ++ch)
    for (std::size_t i = 0; i < kLength; ++i) ASSERT_EQ(block[ch * kLength + i], samples[ch * kFrames + i]);
  EXPECT_EQ(reader.readPlanar(block.data(), kLength), kFrames - kLength);
  for (int ch = 0; ch < c.channels; ++ch)
    for (std::size_t i = 0; i < kLength; ++i)
      ASSERT_EQ(block[ch * kLength + i], i < kFrames - kLength ? samples[ch * kFrames + kLength + i] : 0.0f)
          << "channel " << ch << " frame " << i;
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
  const float block[6] = {1.5f, -1.5f, 1.0f, -1.0f, NAN, 0.99999f};
  writer.writePlanar(block, 6, 6);
  writer.close();
  EXPECT_EQ(writer.clippedSamples(), 2u);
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
    WavWriter writer(temporaryPath("no-such-directory/out.wav"), WavFormat{});
    FAIL() << "no error";
  } catch (const AudioError& e) {
    EXPECT_NE(std::string(e.what()).find("out.wav: cannot create it"), std::string::npos) << e.what();
  }
}

// --- reading what others wrote -------------------------------------------

void put16(std::vector<unsigned char>& out, unsigned v) { out.insert(out.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}); }
void put32(std::vector<unsigned char>& out, unsigned v) { put16(out, v & 0xFFFF), put16(out, v >> 16); }
void putText(std::vector<unsigned char>& out, const char* text) { out.insert(out.end(), text, text + 4); }

// A file as another program would write it; `dataBytes` of the data chunk
// may differ from the bytes that follow, and `extra` chunks come first.
std::vector<unsigned char> wavBytes(unsigned tag, unsigned channels, unsigned bits, unsigned dataBytes,
                                    unsigned actualData, const std::vector<unsigned char>& extra = {}) {
  std::vector<unsigned char> out;
  putText(out, "RIFF");
  put32(out, 36 + static_cast<unsigned>(extra.size()) + dataBytes);
  putText(out, "WAVE");
  out.insert(out.end(), extra.begin(), extra.end());
  putText(out, "fmt ");
  put32(out, 16);
  put16(out, tag);
  put16(out, channels);
  put32(out, 8000);
  put32(out, 8000 * channels * bits / 8);
  put16(out, channels * bits / 8);
  put16(out, bits);
  putText(out, "data");
  put32(out, dataBytes);
  for (unsigned i = 0; i < actualData; ++i) out.push_back(static_cast<unsigned char>(i));
  return out;
}

TEST(WavReader, SkipsChunksItDoesNotKnowWithTheirPadByte) {
  std::vector<unsigned char> list;
  putText(list, "LIST");
  put32(list, 3);
  list.insert(list.end(), {'a', 'b', 'c', 0});  // odd size: one pad byte
  const std::string path = temporaryPath("list.wav");
  writeBytes(path, wavBytes(1, 1, 16, 4, 4, list));
  WavReader reader(path);
  EXPECT_EQ(reader.frameCount(), 2u);
  float block[2];
  reader.readPlanar(block, 2);
  EXPECT_EQ(block[0], static_cast<float>(0x0100) / 32768);
  std::remove(path.c_str());
}

struct BadFileCase {
  const char* name;
  std::vector<unsigned char> bytes;  // empty name: no file at all
  const char* problem;               // part of the message
};

std::vector<unsigned char> firstBytes(std::vector<unsigned char> bytes, std::size_t count) {
  bytes.resize(count);
  return bytes;
}

// A fmt chunk that claims nearly 4 GB: refused before anything is allocated for it.
std::vector<unsigned char> hugeFmtChunk() {
  std::vector<unsigned char> out = wavBytes(1, 2, 16, 8, 8);
  out[16] = out[17] = out[18] = 0xFF;
  out[19] = 0xF0;
  return out;
}

std::vector<unsigned char> extensibleWithUnknownSubFormat() {
  std::vector<unsigned char> out = wavBytes(0xFFFE, 2, 16, 8, 8);
  // Grow the fmt chunk to the 40 bytes of WAVE_FORMAT_EXTENSIBLE, with a GUID that is not a plain tag.
  std::vector<unsigned char> extension = {22, 0, 16, 0, 3, 0, 0, 0};
  for (int i = 0; i < 16; ++i) extension.push_back(0xEE);
  out[16] = 40;
  out.insert(out.begin() + 36, extension.begin(), extension.end());
  return out;
}

class WavReaderRefuses : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(WavReaderRefuses, WithOneLineNamingTheFileAndTheProblem) {
  const BadFileCase& c = GetParam();
  const std::string path = temporaryPath(c.name);
  if (std::string(c.name) != "missing.wav") writeBytes(path, c.bytes);
  try {
    WavReader reader(path);
    FAIL() << "no error for " << c.name;
  } catch (const AudioError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, WavReaderRefuses,
    ::testing::Values(
        BadFileCase{"missing.wav", {}, "cannot open it"},
        BadFileCase{"empty.wav", {}, "not a RIFF/WAVE file"},
        BadFileCase{"text.wav", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n'}, "not a RIFF/WAVE file"},
        BadFileCase{"avi.wav", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a RIFF/WAVE file"},
        BadFileCase{"cut-riff.wav", {'R', 'I', 'F', 'F', 4, 0}, "truncated header"},
        BadFileCase{"cut-fmt.wav", firstBytes(wavBytes(1, 2, 16, 0, 0), 30), "truncated header"},
        BadFileCase{"no-data.wav", firstBytes(wavBytes(1, 2, 16, 0, 0), 36), "no data chunk"},
        BadFileCase{"huge-fmt.wav", hugeFmtChunk(), "the fmt chunk runs past the end of the file"},
        BadFileCase{"cut-data.wav", wavBytes(1, 2, 16, 4000, 100), "truncated data"},
        BadFileCase{"alaw.wav", wavBytes(6, 1, 8, 100, 100), "A-law encoding is not supported"},
        BadFileCase{"mulaw.wav", wavBytes(7, 1, 8, 100, 100), "mu-law encoding is not supported"},
        BadFileCase{"adpcm.wav", wavBytes(2, 1, 4, 100, 100), "encoding 0x0002 is not supported"},
        BadFileCase{"12bit.wav", wavBytes(1, 1, 12, 100, 100), "12-bit PCM is not supported"},
        BadFileCase{"surround.wav", wavBytes(1, 6, 16, 120, 120), "6 channels are not supported"},
        BadFileCase{"no-channels.wav", wavBytes(1, 0, 16, 100, 100), "0 channels"},
        BadFileCase{"unknown-guid.wav", extensibleWithUnknownSubFormat(), "unknown WAVE_FORMAT_EXTENSIBLE sub-format"},
        BadFileCase{"silent.wav", wavBytes(1, 2, 16, 0, 0), "holds no samples"}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
