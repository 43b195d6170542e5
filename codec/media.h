// Probing and decoding music files with ffmpeg's libraries, in-process, so
// that a folder run pays no start of an ffmpeg program for either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What level.sh needs to know of an input, one tab-separated line:
// channels rate codec bits bitrate duration tags file_tags picture sample_format.
// Unknown facts are empty fields; a file without audio, or one that cannot be
// opened, has channels 0 and nothing else.
std::string probe_line(const std::string& path);

// Where decoded WAV bytes go. Returns false when the reader has gone (a closed
// pipe), which ends the decoding.
class ByteSink {
 public:
  virtual bool write(const uint8_t* bytes, size_t size) = 0;

 protected:
  ~ByteSink() = default;
};

enum class DecodeResult { ok, failed, output_closed };

// Writes the first audio stream of `path` to `out` as a streamed 32-bit float
// WAV at its own rate and channels, byte for byte what
// `ffmpeg -i file:PATH -map 0:a:0 -c:a pcm_f32le -f wav pipe:1` writes.
// Error lines, "PATH: reason", go to the descriptor `error_fd`, together with
// the libraries' own error messages of the decoding.
DecodeResult decode_to_wav(const std::string& path, ByteSink& out, int error_fd);

// Makes the libraries quiet (a probe), or report their errors to `error_fd`.
void route_library_errors(int error_fd);

// The libraries' errors in the calling thread to `error_fd` instead (-2:
// where route_library_errors says again). Their own worker threads still
// report where route_library_errors says.
void route_thread_library_errors(int error_fd);
