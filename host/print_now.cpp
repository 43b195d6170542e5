/*
 * Formats a line and flushes it at once, and keeps the stream for the host's text, standard output
 * while none is set.
 */
#include "print_now.h"

#include <cstdarg>

namespace host {
namespace {

std::FILE* text = nullptr;

}  // namespace

std::FILE* textStream() { return text ? text : stdout; }
void sendTextTo(std::FILE* stream) { text = stream; }

void printNow(std::FILE* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stream, format, arguments);
  va_end(arguments);
  std::fflush(stream);
}

}  // namespace host
