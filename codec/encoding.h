#pragma once
// The encoding of the host's leveled WAV as level.sh asks ffmpeg's command
// line for it, done in-process with the same libraries and the same steps,
// so the file written is the one that command writes, byte for byte, without
// the start of an ffmpeg program per file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What one of level.sh's encoder commands asks:
//   ffmpeg -nostdin -v error -y -thread_queue_size 4096 -f wav -i pipe:0
//     -i file:IN -map 0:a [-map 1:N -c:v copy -disposition:v:0 attached_pic]
//     (-map_metadata 1 | -map_metadata 1:s:a:0) [-c:a libvorbis|aac]
//     [-sample_fmt s16] [-q:a N | -b:a N[k]] file:OUT
struct EncodingPlan {
  std::string input;        // IN: the tags and the cover picture
  std::string output;       // OUT
  int cover_stream = -1;    // IN's stream copied as the attached picture; -1: none
  bool tags_from_audio_stream = false;  // IN's audio stream's tags, not IN's own
  std::string codec;        // -c:a; empty: the output format's own
  std::string sample_format;
  std::string quality;      // -q:a
  std::string bitrate;      // -b:a
};

// False where `argv` is not of that shape exactly, or asks for a format not
// done here: the command is then started as a program.
bool read_encoding_plan(const std::vector<std::string>& argv, EncodingPlan& plan);

// The leveled WAV, as a stream: no more than `size` bytes, 0 at its end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual size_t read(uint8_t* bytes, size_t size) = 0;
};

// Encodes `wav` into the plan's OUT. Returns the command's exit status: 0,
// or 1 with ffmpeg's error lines in `error_fd`. `wav` is read by a thread of
// its own, ahead of the encoding (read_ahead.h), as the ffmpeg program reads
// its input; where the encoding fails, what `wav` still holds is left unread.
int encode(const EncodingPlan& plan, ByteSource& wav, int error_fd);
