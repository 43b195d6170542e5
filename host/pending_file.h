// Output that appears all at once or not at all: written under a temporary
// name in the destination's folder and renamed when complete.
#pragma once

#include <string>

namespace host {

// Whether two paths name the same existing file (links and different
// spellings included).
bool sameFile(const std::string& a, const std::string& b);

class PendingFile {
 public:
  explicit PendingFile(const std::string& finalPath);
  ~PendingFile();  // removes the temporary file unless committed
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& temporaryPath() const { return temporaryPath_; }
  const std::string& finalPath() const { return finalPath_; }

  // Renames the temporary file to the final name, replacing what was there.
  // Throws HostError on failure.
  void commit();

 private:
  std::string finalPath_;
  std::string temporaryPath_;
  bool committed_ = false;
};

}  // namespace host
