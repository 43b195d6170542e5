/*
 * Carries audio bytes through the standard handles, as one plain stream each way or, in a batch,
 * as frames for one file after another. HandleBuffer makes the system calls; FrameReader and
 * FrameWriter work on top of the same two buffers, and requests are read from that input buffer
 * too, so bytes read ahead are not lost between them. A batch goes through nextRequest(),
 * beginFile(), the file's run on standardInput() and standardOutput(), then endFile(), which
 * leaves the input just past the file's end frame.
 */
#include "standard_streams.h"

#include <windows.h>

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace host {
namespace {

// Large, as each call to the system is dear under Wine.
constexpr std::size_t kBufferBytes = 1 << 20;

// One block of memory serves both the get and the put area, so an object either reads or writes,
// not both. The handle is not owned and stays open.
class HandleBuffer : public std::streambuf {
 public:
  explicit HandleBuffer(HANDLE handle) : handle_(handle), buffer_(kBufferBytes) {
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  ~HandleBuffer() override { sync(); }

 protected:
  int_type underflow() override {
    DWORD got = 0;
    // A pipe whose writer has gone reads as its end.
    if (!ReadFile(handle_, buffer_.data(), static_cast<DWORD>(buffer_.size()), &got, nullptr) || got == 0)
      return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(buffer_[0]);
  }
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    // The flush has emptied the buffer, so sputc finds room and does not come back here.
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  int sync() override {
    // WriteFile may take fewer bytes than asked, so the loop goes on from the first unwritten one.
    // The put area is reset only once all of them are out.
    for (char* p = pbase(); p < pptr();) {
      DWORD written = 0;
      if (!WriteFile(handle_, p, static_cast<DWORD>(pptr() - p), &written, nullptr) || written == 0) return -1;
      p += written;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return 0;
  }

 private:
  HANDLE handle_;
  std::vector<char> buffer_;
};

HANDLE audioHandle(DWORD which, const char* name) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
    throw HostError(std::string(name) + " is closed; it should carry a WAV file");
  if (GetFileType(handle) == FILE_TYPE_CHAR)
    throw HostError(std::string(name) + " is a console; '-' is for a WAV file through a pipe or a redirection "
                    "(host level - OUT.wav < IN.wav, host level IN.wav - | ffmpeg -i - ...)");
  return handle;
}

HandleBuffer& inputBuffer() {
  // Made at the first call, so a closed handle or a console is reported only when the stream is
  // asked for. When audioHandle throws, the static stays unmade and the next call tries again.
  static HandleBuffer buffer(audioHandle(STD_INPUT_HANDLE, "standard input"));
  return buffer;
}

HandleBuffer& outputBuffer() {
  static HandleBuffer buffer(audioHandle(STD_OUTPUT_HANDLE, "standard output"));
  return buffer;
}

// In a batch, the current file's frames; null where that side is a file.
bool inBatch = false;
std::istream* framedInput = nullptr;
std::ostream* framedOutput = nullptr;

template <class Stream>
Stream& batchStream(Stream* framed, const char* name) {
  if (!framed) throw HostError(std::string(name) + " carries this file's audio only where its request says so");
  return *framed;
}

// Low byte first, whatever the machine's own order: 1000 goes out as 232, 3, 0, 0.
void putLength(std::streambuf& raw, std::uint32_t length) {
  const char bytes[4] = {static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                         static_cast<char>(length >> 24)};
  raw.sputn(bytes, 4);
}

}  // namespace

std::istream& standardInput() {
  if (inBatch) return batchStream(framedInput, "standard input");
  static std::istream stream(&inputBuffer());
  return stream;
}

std::ostream& standardOutput() {
  if (inBatch) return batchStream(framedOutput, "standard output");
  static std::ostream stream(&outputBuffer());
  return stream;
}

// A file's input frames, read as one stream that ends with the end frame
// (or where the writer has gone).
class FramedStandardStreams::FrameReader : public std::streambuf {
 public:
  explicit FrameReader(std::streambuf& raw) : raw_(raw) {}
  // Moving the get pointer to the frame's end marks it as read; otherwise underflow() would return
  // the same byte again and the loop would not advance. The first round also skips what the file's
  // run left of its current frame.
  void drain() {
    while (!ended_) underflow(), setg(frame_.data(), frame_.data() + frame_.size(), frame_.data() + frame_.size());
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (ended_) return traits_type::eof();
    unsigned char length[4];
    if (raw_.sgetn(reinterpret_cast<char*>(length), 4) != 4) return end();
    const std::uint32_t bytes = length[0] | length[1] << 8 | length[2] << 16 | static_cast<std::uint32_t>(length[3]) << 24;
    if (bytes == 0) return end();
    frame_.resize(bytes);
    // The writer may go in the middle of a frame: the bytes that came are still handed on, and the
    // next length read finds the end.
    const std::streamsize got = raw_.sgetn(frame_.data(), bytes);
    frame_.resize(static_cast<std::size_t>(got));
    if (got == 0) return end();
    setg(frame_.data(), frame_.data(), frame_.data() + got);
    return traits_type::to_int_type(frame_[0]);
  }

 private:
  int_type end() {
    ended_ = true;
    frame_.clear();
    setg(nullptr, nullptr, nullptr);
    return traits_type::eof();
  }
  std::streambuf& raw_;
  std::vector<char> frame_;
  bool ended_ = false;
};

// A file's output as frames, one per buffer's worth.
class FramedStandardStreams::FrameWriter : public std::streambuf {
 public:
  explicit FrameWriter(std::streambuf& raw) : raw_(raw), buffer_(kBufferBytes) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  // The end frame; false where the reader has gone.
  bool finish() {
    if (sync() != 0) return false;
    putLength(raw_, 0);
    return raw_.pubsync() == 0;
  }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  int sync() override {
    const std::streamsize bytes = pptr() - pbase();
    // An empty flush must write nothing, since a length of 0 would end the file's audio.
    if (bytes == 0) return 0;
    putLength(raw_, static_cast<std::uint32_t>(bytes));
    const bool written = raw_.sputn(pbase(), bytes) == bytes && raw_.pubsync() == 0;
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return written ? 0 : -1;
  }

 private:
  std::streambuf& raw_;
  std::vector<char> buffer_;
};

FramedStandardStreams::FramedStandardStreams() {
  // Both handles are checked here, before a request is read. inBatch is set last, so a throw
  // leaves standardInput() and standardOutput() as plain streams.
  inputBuffer();
  outputBuffer();
  inBatch = true;
}

FramedStandardStreams::~FramedStandardStreams() {
  inBatch = false;
  framedInput = nullptr;
  framedOutput = nullptr;
}

bool FramedStandardStreams::nextRequest(std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  // A NUL ends a field, and a NUL with no field before it ends the request: a, NUL, b, NUL, NUL
  // gives two fields. The input may end only between requests, with nothing gathered.
  for (int c; (c = inputBuffer().sbumpc()) != std::char_traits<char>::eof();) {
    if (c != 0) {
      field += static_cast<char>(c);
    } else if (field.empty()) {
      return true;
    } else {
      fields.push_back(field);
      field.clear();
    }
  }
  if (!fields.empty() || !field.empty()) throw HostError("standard input: a request cut off at its end");
  return false;
}

void FramedStandardStreams::beginFile(bool inputFramed, bool outputFramed) {
  reader_ = inputFramed ? std::make_unique<FrameReader>(inputBuffer()) : nullptr;
  writer_ = outputFramed ? std::make_unique<FrameWriter>(outputBuffer()) : nullptr;
  input_ = reader_ ? std::make_unique<std::istream>(reader_.get()) : nullptr;
  output_ = writer_ ? std::make_unique<std::ostream>(writer_.get()) : nullptr;
  framedInput = input_.get();
  framedOutput = output_.get();
}

void FramedStandardStreams::endFile() {
  // The file's run may have stopped early, and its unread frames would be taken for the next
  // request.
  if (reader_) reader_->drain();
  // A reader that has gone shows at the next request, as the input's end.
  if (writer_) writer_->finish();
  framedInput = nullptr;
  framedOutput = nullptr;
  // The streams go before the buffers they point to, once the global pointers no longer lead to
  // them.
  output_.reset();
  input_.reset();
  writer_.reset();
  reader_.reset();
}

}  // namespace host
