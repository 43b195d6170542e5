// Standard input and output as streams of audio for `host level - OUT` and
// `host level IN -`: read and written with ReadFile and WriteFile on the
// standard handles, so that no text mode of the runtime can change a byte.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace host {

// Throw HostError where the handle is a console, which holds no WAV, or closed.
std::istream& standardInput();
std::ostream& standardOutput();

// Many files' audio on the standard streams, for `host batch`: a request,
// its fields each ended by a NUL and the last one empty, and each file's
// audio as frames, a 4-byte little-endian length and as many bytes, the
// length 0 ending the file's. A file's run that fails still reads its input
// through its end and ends its output, so the streams stay in step.
class FramedStandardStreams {
 public:
  FramedStandardStreams();  // standardInput() and standardOutput() are a file's frames from here on
  ~FramedStandardStreams();
  FramedStandardStreams(const FramedStandardStreams&) = delete;
  FramedStandardStreams& operator=(const FramedStandardStreams&) = delete;

  // The next request's fields; false at the input's end.
  bool nextRequest(std::vector<std::string>& fields);
  // Which of the standard streams carry this file's frames.
  void beginFile(bool inputFramed, bool outputFramed);
  // Reads the rest of the file's input frames and ends its output.
  void endFile();

 private:
  class FrameReader;
  class FrameWriter;
  std::unique_ptr<FrameReader> reader_;
  std::unique_ptr<FrameWriter> writer_;
  std::unique_ptr<std::istream> input_;
  std::unique_ptr<std::ostream> output_;
};

}  // namespace host
