// WAV files as other programs write them, well formed or not, for the tests
// of the reader and of the host's command line. Every field of the header is
// a member, so that a damaged file is one row of a table: the field that is
// wrong, set to what is wrong with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fixture {

inline void putLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) out += static_cast<char>(value >> (8 * b));
}

// A chunk as it stands in a RIFF file: id, size, bytes, and the pad byte
// that follows an odd size.
inline std::string riffChunk(const std::string& id, const std::string& bytes) {
  std::string out = id;
  putLittleEndian(out, bytes.size(), 4);
  out += bytes;
  if (bytes.size() % 2) out += '\0';
  return out;
}

struct WavFile {
  std::string form = "RIFF";
  std::uint16_t formatTag = 1;
  std::uint16_t channels = 2;
  std::uint32_t sampleRate = 8000;
  std::uint16_t bitsPerSample = 16;
  std::optional<std::uint16_t> blockAlign;  // else channels x bits / 8
  std::size_t formatFieldBytes = 16;        // how much of the 16-byte PCM format is written
  std::string formatExtension;              // after those 16 bytes
  std::optional<std::uint32_t> statedFormatBytes;  // else the bytes written
  std::uint32_t statedDataBytes = 32000;           // 2 s of 16-bit stereo at 8 kHz
  std::optional<std::size_t> dataBytes;            // written; else as stated
  std::string chunksBeforeFormat;
  std::string chunksBeforeData;
  std::string chunksAfterData;  // after the samples' bytes (no pad byte)
  bool dataBeforeFormat = false;

  std::string bytes() const {
    std::string format;
    putLittleEndian(format, formatTag, 2);
    putLittleEndian(format, channels, 2);
    putLittleEndian(format, sampleRate, 4);
    const std::uint16_t align = blockAlign.value_or(static_cast<std::uint16_t>(channels * bitsPerSample / 8));
    putLittleEndian(format, std::uint64_t{sampleRate} * align, 4);
    putLittleEndian(format, align, 2);
    putLittleEndian(format, bitsPerSample, 2);
    format.resize(formatFieldBytes);
    format += formatExtension;
    std::string formatChunk = "fmt ";
    putLittleEndian(formatChunk, statedFormatBytes.value_or(static_cast<std::uint32_t>(format.size())), 4);
    formatChunk += format;

    std::string dataChunk = "data";
    putLittleEndian(dataChunk, statedDataBytes, 4);
    const std::size_t written = dataBytes.value_or(statedDataBytes);
    for (std::size_t i = 0; i < written; ++i) dataChunk += static_cast<char>(i);
    dataChunk += chunksAfterData;

    std::string body = "WAVE" + chunksBeforeFormat;
    body += dataBeforeFormat ? dataChunk + formatChunk : formatChunk + chunksBeforeData + dataChunk;
    std::string out = form;
    putLittleEndian(out, body.size(), 4);  // readers go by the chunks, not by this
    return out + body;
  }
};

// A file as another program would write it: `tag`, `channels` and `bits` as
// given, at 8 kHz, a data chunk that says `statedDataBytes` and holds
// `dataBytes`.
inline WavFile wavFile(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, std::uint32_t statedDataBytes,
                       std::size_t dataBytes) {
  WavFile file;
  file.formatTag = tag;
  file.channels = channels;
  file.bitsPerSample = bits;
  file.statedDataBytes = statedDataBytes;
  file.dataBytes = dataBytes;
  return file;
}

// `file` with one field changed: a bad file as one row of a table.
template <typename Field, typename Value>
WavFile with(WavFile file, Field WavFile::*field, Value value) {
  file.*field = value;
  return file;
}

}  // namespace fixture
