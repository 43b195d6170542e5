#include "serve.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "encoding.h"
#include "media.h"

extern char** environ;

namespace {

constexpr size_t chunk_size = 256 * 1024;
const char end_marker[] = "\x1e" "end ";

void complain(const std::string& message) {
  std::string line = "level_codec serve: " + message + "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return;  // nowhere else to say it
}

// A descriptor closed on destruction.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor read, write;
};

bool make_pipe(Pipe& pipe) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  pipe.read.reset(ends[0]);
  pipe.write.reset(ends[1]);
  return true;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A child's end, seen by a thread of its own blocked in waitpid: a process
// that inherited the child's pipes (Wine's server does) may keep them open
// after the child has gone, so the pipes' ends alone cannot tell.
class ChildWatch {
 public:
  ChildWatch() = default;
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;
  ~ChildWatch() { wait(); }

  bool start(pid_t pid) {
    if (!make_pipe(ended_)) return false;
    waiter_ = std::thread([this, pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      ended_.write.reset();  // the read end becomes readable for good
    });
    return true;
  }

  // Readable once the child has ended.
  int ended_fd() const { return ended_.read.get(); }

  int wait() {
    if (waiter_.joinable()) waiter_.join();
    return status_;
  }

 private:
  Pipe ended_;
  std::thread waiter_;
  int status_ = 0;
};

// Waits until `fd` is ready for `events`; false where `ended_fd` (-1: none)
// says the other side has gone first.
bool wait_ready(int fd, short events, int ended_fd) {
  for (;;) {
    pollfd watched[2] = {{fd, events, 0}, {ended_fd, POLLIN, 0}};
    int ready = poll(watched, ended_fd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (watched[0].revents) return true;
    if (watched[1].revents) return false;
  }
}

bool write_all(int fd, const void* data, size_t size, int ended_fd) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      if (!wait_ready(fd, POLLOUT, ended_fd)) return false;
    } else if (!(written < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

// Some bytes; 0 at the end of the stream, on an error, or where the other
// side has gone.
size_t read_some(int fd, void* data, size_t size, int ended_fd) {
  for (;;) {
    ssize_t got = ::read(fd, data, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EAGAIN) {
      if (!wait_ready(fd, POLLIN, ended_fd)) return 0;
    } else if (errno != EINTR) {
      return 0;
    }
  }
}

bool read_exactly(int fd, void* data, size_t size, int ended_fd) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    size_t got = read_some(fd, bytes, size, ended_fd);
    if (got == 0) return false;
    bytes += got;
    size -= got;
  }
  return true;
}

bool write_frame_length(int fd, uint32_t length, int ended_fd) {
  const uint8_t bytes[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  return write_all(fd, bytes, sizeof bytes, ended_fd);
}

// The decoded WAV as the host's input frames.
class FrameSink final : public ByteSink {
 public:
  FrameSink(int fd, int ended_fd) : fd_(fd), ended_fd_(ended_fd) {}
  bool write(const uint8_t* bytes, size_t size) override {
    if (size == 0) return true;  // a frame of length 0 would end the stream
    return write_frame_length(fd_, static_cast<uint32_t>(size), ended_fd_) && write_all(fd_, bytes, size, ended_fd_);
  }

 private:
  int fd_, ended_fd_;
};

// A program started with the three standard descriptors given and no other,
// SIGINT and SIGPIPE at their defaults.
pid_t start_program(char* const* argv, int in, int out, int err, bool own_session) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                           (own_session ? POSIX_SPAWN_SETSID : 0)));
  pid_t pid = -1;
  int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pid;
}

// Nothing serve inherited beyond the standard three reaches its children.
void close_inherited_on_exec() {
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return;
  while (dirent* entry = readdir(folder)) {
    int fd = atoi(entry->d_name);
    if (fd > STDERR_FILENO) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  closedir(folder);
}

// level.sh's requests: NUL-terminated fields. A level request's first
// fields are by position, as DECODE and the logs may be empty; its encoder's
// argv, of any length, ends with an empty field, as does a probe request.
class RequestReader {
 public:
  // False at the end of standard input.
  bool next_field(std::string& field) {
    field.clear();
    for (;;) {
      if (start_ == end_) {
        ssize_t got = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        start_ = 0;
        end_ = static_cast<size_t>(got);
      }
      const char* nul = static_cast<const char*>(memchr(buffer_ + start_, '\0', end_ - start_));
      size_t stop = nul ? static_cast<size_t>(nul - buffer_) : end_;
      field.append(buffer_ + start_, stop - start_);
      start_ = nul ? stop + 1 : end_;
      if (nul) return true;
    }
  }

  bool next_fields(size_t count, std::vector<std::string>& fields) {
    std::string field;
    for (size_t i = 0; i < count; ++i) {
      if (!next_field(field)) return false;
      fields.push_back(field);
    }
    return true;
  }

  // Fields up to the empty one that ends the request.
  bool fields_to_end(std::vector<std::string>& fields) {
    std::string field;
    while (next_field(field)) {
      if (field.empty()) return true;
      fields.push_back(field);
    }
    return false;
  }

 private:
  char buffer_[64 * 1024];
  size_t start_ = 0, end_ = 0;
};

struct LevelRequest {
  std::string decode, log, decoder_log, encoder_log;
  std::vector<std::string> host_arguments, encoder_argv;
};

enum class Read { done, end_of_input, malformed };

Read read_level(RequestReader& requests, LevelRequest& request) {
  std::vector<std::string> fixed;
  if (!requests.next_fields(5, fixed)) return Read::end_of_input;
  char* end = nullptr;
  unsigned long count = strtoul(fixed[4].c_str(), &end, 10);
  if (fixed[4].empty() || *end != '\0') return Read::malformed;
  request.decode = fixed[0];
  request.log = fixed[1];
  request.decoder_log = fixed[2];
  request.encoder_log = fixed[3];
  if (!requests.next_fields(count, request.host_arguments) || !requests.fields_to_end(request.encoder_argv))
    return Read::end_of_input;
  return request.log.empty() ? Read::malformed : Read::done;
}

Descriptor create_log(const std::string& path) {
  Descriptor log(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!log.valid()) complain(path + ": " + strerror(errno));
  return log;
}

// The encoder started for one file, its input the leveled WAV.
struct Encoder {
  Descriptor input;  // invalid: none, or it could not start
  ChildWatch watch;
  int status = 0;
};

void start_encoder(const LevelRequest& request, int encoder_log, Encoder& encoder) {
  std::vector<char*> argv;
  for (const std::string& argument : request.encoder_argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  Pipe input;
  Descriptor nowhere(open("/dev/null", O_WRONLY | O_CLOEXEC));
  pid_t pid = -1;
  if (make_pipe(input) && nowhere.valid()) pid = start_program(argv.data(), input.read.get(), nowhere.get(), encoder_log, true);
  if (pid < 0 || !encoder.watch.start(pid)) {
    std::string line = "level_codec serve: cannot start " + request.encoder_argv[0] + ": " + strerror(errno) + "\n";
    write_all(encoder_log, line.data(), line.size(), -1);
    encoder.status = 127;
    return;
  }
  set_nonblocking(input.write.get());
  encoder.input = std::move(input.write);
}

// The host's output frames for one file as a stream, up to the end frame.
class HostOutput final : public ByteSource {
 public:
  HostOutput(int fd, int ended_fd) : fd_(fd), ended_fd_(ended_fd) {}

  size_t read(uint8_t* bytes, size_t size) override {
    if (left_ == 0 && !next_frame()) return 0;
    size_t got = read_some(fd_, bytes, std::min(left_, size), ended_fd_);
    if (got == 0) ended_ = true;
    left_ -= got;
    return got;
  }

  // What the reader left, read and dropped, so the next file is in step.
  void drop_rest() {
    std::vector<uint8_t> chunk(chunk_size);
    while (read(chunk.data(), chunk.size()) > 0) {
    }
  }

 private:
  bool next_frame() {
    uint8_t header[4];
    if (ended_ || !read_exactly(fd_, header, sizeof header, ended_fd_)) return !(ended_ = true);
    left_ = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
    return !(ended_ = left_ == 0);
  }

  int fd_, ended_fd_;
  size_t left_ = 0;
  bool ended_ = false;
};

// The leveled WAV from the host to the encoder program while it reads.
void forward_output(HostOutput& output, Encoder& encoder) {
  std::vector<uint8_t> chunk(chunk_size);
  size_t got;
  while (encoder.input.valid() && (got = output.read(chunk.data(), chunk.size())) > 0)
    if (!write_all(encoder.input.get(), chunk.data(), got, encoder.watch.ended_fd())) return;
}

class Server {
 public:
  int run(char** host_command) {
    Pipe in, out, err;
    if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
      complain(std::string("pipes for the host: ") + strerror(errno));
      return 1;
    }
    pid_t pid = start_program(host_command, in.read.get(), out.write.get(), err.write.get(), false);
    if (pid < 0 || !host_.start(pid)) {
      complain(std::string("cannot start ") + host_command[0] + ": " + strerror(errno));
      return 127;
    }
    host_input_ = std::move(in.write);
    host_output_ = std::move(out.read);
    host_errors_ = std::move(err.read);
    for (int fd : {host_input_.get(), host_output_.get(), host_errors_.get()}) set_nonblocking(fd);

    std::string kind;
    while (requests_.next_field(kind)) {
      if (kind == "probe") {
        std::vector<std::string> input;
        if (!requests_.fields_to_end(input)) break;
        if (input.size() != 1) return malformed(kind);
        if (!answer(probe_line(input[0]))) return finish(1);
        continue;
      }
      LevelRequest request;
      Read got = kind == "level" ? read_level(requests_, request) : Read::malformed;
      if (got == Read::end_of_input) break;
      if (got == Read::malformed) return malformed(kind);
      bool host_on = true;
      std::string line = level(request, host_on);
      if (!answer(line)) return finish(1);
      if (!host_on) return host_.wait();
    }
    return finish(0);
  }

 private:
  int malformed(const std::string& kind) {
    complain("not a request: " + (kind.empty() ? std::string("(an empty field)") : kind));
    return finish(2);
  }

  bool answer(const std::string& line) { return write_all(STDOUT_FILENO, line.data(), line.size(), -1); }

  // The end of the requests: the host's input closed, the host awaited while
  // what it still says is read (to serve's standard error) so it cannot block.
  int finish(int status) {
    host_input_.reset();
    pollfd watched[3] = {{host_output_.get(), POLLIN, 0}, {host_errors_.get(), POLLIN, 0}, {host_.ended_fd(), POLLIN, 0}};
    std::vector<char> chunk(chunk_size);
    for (;;) {
      if (poll(watched, 3, -1) < 0 && errno != EINTR) break;
      bool drained = false;
      for (int i = 0; i < 2; ++i) {
        if (!watched[i].revents) continue;
        ssize_t got = ::read(watched[i].fd, chunk.data(), chunk.size());
        if (got > 0) {
          drained = true;
          if (i == 1) write_all(STDERR_FILENO, chunk.data(), static_cast<size_t>(got), -1);
        } else if (got == 0) {
          watched[i].fd = -1;  // its end: poll skips it
        }
      }
      if (!drained && watched[2].revents) break;
    }
    int host_status = host_.wait();
    return status != 0 ? status : host_status;
  }

  // One file through the host: the answer line; host_on false where the host
  // has ended.
  std::string level(const LevelRequest& request, bool& host_on) {
    Descriptor log = create_log(request.log);
    Descriptor decoder_log = request.decode.empty() ? Descriptor() : create_log(request.decoder_log);
    Descriptor encoder_log = request.encoder_argv.empty() ? Descriptor() : create_log(request.encoder_log);
    if (!log.valid() || (!request.decode.empty() && !decoder_log.valid()) ||
        (!request.encoder_argv.empty() && !encoder_log.valid()))
      return "0 1 0\n";  // the file fails before the host hears of it

    // level.sh's own encoder commands are encoded here, without a program's start.
    EncodingPlan plan;
    bool encode_here = !request.encoder_argv.empty() && read_encoding_plan(request.encoder_argv, plan);
    Encoder encoder;
    if (!request.encoder_argv.empty() && !encode_here) start_encoder(request, encoder_log.get(), encoder);

    std::string message = std::string(1, request.decode.empty() ? 'F' : 'S') + (request.encoder_argv.empty() ? 'F' : 'S');
    message.push_back('\0');
    for (const std::string& argument : request.host_arguments) message.append(argument).push_back('\0');
    message.push_back('\0');
    int host_ended = host_.ended_fd();
    bool sent = write_all(host_input_.get(), message.data(), message.size(), host_ended);

    int decode_status = 0;
    std::thread decoder, output;
    if (sent && !request.decode.empty()) {
      route_library_errors(decoder_log.get());
      decoder = std::thread([&] {
        FrameSink frames(host_input_.get(), host_ended);
        if (decode_to_wav(request.decode, frames, decoder_log.get()) == DecodeResult::failed) decode_status = 1;
        write_frame_length(host_input_.get(), 0, host_ended);
      });
    }
    if (sent && !request.encoder_argv.empty()) {
      output = std::thread([&] {
        HostOutput frames(host_output_.get(), host_ended);
        if (encode_here)
          encoder.status = encode(plan, frames, encoder_log.get());
        else
          forward_output(frames, encoder);
        frames.drop_rest();
      });
    } else if (encode_here) {
      encoder.status = 1;  // the host took no request: no audio to encode
    }

    int host_code = -1;
    if (sent) host_code = copy_lines_until_marker(log.get());

    if (decoder.joinable()) decoder.join();
    route_library_errors(-1);
    if (output.joinable()) output.join();
    if (encoder.input.valid()) {
      encoder.input.reset();
      encoder.status = encoder.watch.wait();
    }
    if (host_code < 0) {
      host_on = false;
      host_code = host_.wait();
    }
    return std::to_string(decode_status) + " " + std::to_string(host_code) + " " + std::to_string(encoder.status) + "\n";
  }

  // The host's lines for the file into LOG, each as it completes, up to the
  // marker with the host's exit code for the file; -1 where the host ends
  // first.
  int copy_lines_until_marker(int log) {
    bool log_writable = true;
    char chunk[4096];
    for (;;) {
      size_t newline;
      while ((newline = said_.find('\n')) != std::string::npos) {
        std::string line = said_.substr(0, newline + 1);
        said_.erase(0, newline + 1);
        if (line.compare(0, sizeof end_marker - 1, end_marker) == 0) return atoi(line.c_str() + sizeof end_marker - 1);
        if (log_writable && !write_all(log, line.data(), line.size(), -1)) {
          complain(std::string("writing the host's lines: ") + strerror(errno));
          log_writable = false;
        }
      }
      size_t got = read_some(host_errors_.get(), chunk, sizeof chunk, host_.ended_fd());
      if (got == 0) {
        if (!said_.empty() && log_writable) write_all(log, said_.data(), said_.size(), -1);
        said_.clear();
        return -1;
      }
      said_.append(chunk, got);
    }
  }

  ChildWatch host_;
  Descriptor host_input_, host_output_, host_errors_;
  RequestReader requests_;
  std::string said_;  // the host's standard error read but not yet a whole line
};

}  // namespace

int serve(char** host_command) {
  signal(SIGINT, SIG_IGN);   // a stop is the host's to handle, and it tells us
  signal(SIGPIPE, SIG_IGN);  // a closed pipe is an error of write()
  route_library_errors(-1);
  close_inherited_on_exec();
  return Server().run(host_command);
}
