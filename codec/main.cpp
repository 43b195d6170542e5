// level_codec: what scripts/level.sh asks of ffmpeg's libraries.
//   level_codec probe IN              one line of facts about IN
//   level_codec decode IN             IN's first audio stream as a float WAV on standard output
//   level_codec serve -- HOST...      a job's requests, with HOST kept running (serve.h)
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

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

int usage() {
  fputs("usage: level_codec probe IN | decode IN | serve -- HOST_COMMAND...\n", stderr);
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
  if (command == "serve" && argc >= 4 && strcmp(argv[2], "--") == 0) return serve(argv + 3);
  return usage();
}
