#include "pending_file.h"

#include <windows.h>

#include "plugin_host.h"

namespace host {
namespace {

bool identify(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return known;
}

std::string fullPath(const std::string& path) {
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  return length && length < MAX_PATH ? std::string(full, length) : path;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  if (lstrcmpiA(fullPath(a).c_str(), fullPath(b).c_str()) == 0) return true;
  BY_HANDLE_FILE_INFORMATION first, second;
  return identify(a, first) && identify(b, second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

PendingFile::PendingFile(const std::string& finalPath)
    : finalPath_(finalPath), temporaryPath_(finalPath + ".partial-" + std::to_string(GetCurrentProcessId())) {}

PendingFile::~PendingFile() {
  if (!committed_) DeleteFileA(temporaryPath_.c_str());
}

void PendingFile::commit() {
  if (!MoveFileExA(temporaryPath_.c_str(), finalPath_.c_str(), MOVEFILE_REPLACE_EXISTING))
    throw HostError(finalPath_ + ": cannot be replaced (error " + std::to_string(GetLastError()) + ")");
  committed_ = true;
}

}  // namespace host
