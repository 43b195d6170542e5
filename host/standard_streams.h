// Standard input and output as streams of audio for `host level - OUT` and
// `host level IN -`: read and written with ReadFile and WriteFile on the
// standard handles, so that no text mode of the runtime can change a byte.
#pragma once

#include <istream>
#include <ostream>

namespace host {

// Throw HostError where the handle is a console, which holds no WAV, or closed.
std::istream& standardInput();
std::ostream& standardOutput();

}  // namespace host
