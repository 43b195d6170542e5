// level_codec: what scripts/level.sh asks of ffmpeg's libraries.
//   level_codec probe IN              one line of facts about IN
//   level_codec decode IN             IN's first audio stream as a float WAV on standard output
//   level_codec encode -- FFMPEG...   the WAV on standard input encoded as that ffmpeg command of
//                                     level.sh's would, in-process where encoding.h takes it,
//                                     else that command run as the program
//   level_codec serve -- HOST...      a job's requests, with HOST kept running (serve.h)
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "encoding.h"
#include "media.h"
#include "serve.h"

namespace {

class StandardOutput final : public ByteSink {
 public:
  bool write(const uint8_t* bytes, size_t size) override {
    while (size > 0) {
      ssize_t written = ::write(STDOUT_FILENO, bytes, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      bytes += written;
      size -= static_cast<size_t>(written);
    }
    return true;
  }
};

class StandardInput final : public ByteSource {
 public:
  size_t read(uint8_t* bytes, size_t size) override {
    for (;;) {
      ssize_t got = ::read(STDIN_FILENO, bytes, size);
      if (got < 0 && errno == EINTR) continue;
      return got > 0 ? static_cast<size_t>(got) : 0;  // a read error ends the WAV, as for ffmpeg's pipe:0
    }
  }
};

int usage() {
  fputs("usage: level_codec probe IN | decode IN | encode -- FFMPEG_COMMAND... | serve -- HOST_COMMAND...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "probe" && argc == 3) {
    route_library_errors(-1);
    std::string line = probe_line(argv[2]);
    return fputs(line.c_str(), stdout) < 0 || fflush(stdout) != 0 ? 1 : 0;
  }
  if (command == "decode" && argc == 3) {
    signal(SIGPIPE, SIG_IGN);  // a closed output is an error of write(), ended quietly
    route_library_errors(STDERR_FILENO);
    StandardOutput out;
    return decode_to_wav(argv[2], out, STDERR_FILENO) == DecodeResult::ok ? 0 : 1;
  }
  if (command == "encode" && argc >= 4 && strcmp(argv[2], "--") == 0) {
    EncodingPlan plan;
    if (!read_encoding_plan(std::vector<std::string>(argv + 3, argv + argc), plan)) {
      execvp(argv[3], argv + 3);
      fprintf(stderr, "level_codec: cannot start %s: %s\n", argv[3], strerror(errno));
      return 127;
    }
    route_library_errors(STDERR_FILENO);
    StandardInput wav;
    return encode(plan, wav, STDERR_FILENO);
  }
  if (command == "serve" && argc >= 4 && strcmp(argv[2], "--") == 0) return serve(argv + 3);
  return usage();
}
