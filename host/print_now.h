// Output that reaches its reader as it is made.
#pragma once

#include <cstdio>

namespace host {

// std::fprintf, then a flush. msvcrt buffers a stream that is not a console
// fully, and asked for line buffering it buffers fully too, so without the
// flush `host … | tee log` would show nothing until 4 KB had gathered or the
// host ended.
void printNow(std::FILE* stream, const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)));

// Where the host's lines go: standard output, or standard error once
// standard output carries the audio.
std::FILE* textStream();
void sendTextTo(std::FILE* stream);

}  // namespace host
