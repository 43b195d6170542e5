// Output that appears all at once or not at all: written under a temporary
// name in the destination's folder and renamed when complete. Paths are UTF-8.
#pragma once

#include <string>

namespace host {

// Whether two paths name the same existing file (links and different
// spellings included).
bool sameFile(const std::string& a, const std::string& b);

bool isFolder(const std::string& path);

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

  // Removes the temporary files that a killed run left beside `finalPath`:
  // those named for a process that no longer runs, untouched for a minute,
  // and holding nothing or the beginning of one of the host's outputs.
  static void removeLeftoversBeside(const std::string& finalPath);

 private:
  std::string finalPath_;
  std::string temporaryPath_;
  bool committed_ = false;
};

}  // namespace host
