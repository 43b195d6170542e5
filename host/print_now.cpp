#include "print_now.h"

#include <cstdarg>

namespace host {

void printNow(std::FILE* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stream, format, arguments);
  va_end(arguments);
  std::fflush(stream);
}

}  // namespace host
