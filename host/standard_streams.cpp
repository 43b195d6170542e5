#include "standard_streams.h"

#include <windows.h>

#include <streambuf>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace host {
namespace {

// Large, as each call to the system is dear under Wine.
constexpr std::size_t kBufferBytes = 1 << 20;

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
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  int sync() override {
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

}  // namespace

std::istream& standardInput() {
  static HandleBuffer buffer(audioHandle(STD_INPUT_HANDLE, "standard input"));
  static std::istream stream(&buffer);
  return stream;
}

std::ostream& standardOutput() {
  static HandleBuffer buffer(audioHandle(STD_OUTPUT_HANDLE, "standard output"));
  static std::ostream stream(&buffer);
  return stream;
}

}  // namespace host
