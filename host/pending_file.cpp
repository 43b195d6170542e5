#include "pending_file.h"

#include <windows.h>

#include <cstdlib>

#include "plugin_host.h"

namespace host {
namespace {

constexpr const char* kPartial = ".partial-";

bool identify(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE file = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return known;
}

std::wstring fullPath(const std::string& path) {
  wchar_t full[MAX_PATH];
  const DWORD length = GetFullPathNameW(wide(path).c_str(), MAX_PATH, full, nullptr);
  return length && length < MAX_PATH ? std::wstring(full, length) : wide(path);
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  if (lstrcmpiW(fullPath(a).c_str(), fullPath(b).c_str()) == 0) return true;
  BY_HANDLE_FILE_INFORMATION first, second;
  return identify(a, first) && identify(b, second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

bool isFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

PendingFile::PendingFile(const std::string& finalPath)
    : finalPath_(finalPath), temporaryPath_(finalPath + kPartial + std::to_string(GetCurrentProcessId())) {}

PendingFile::~PendingFile() {
  if (!committed_) DeleteFileW(wide(temporaryPath_).c_str());
}

void PendingFile::commit() {
  if (!MoveFileExW(wide(temporaryPath_).c_str(), wide(finalPath_).c_str(), MOVEFILE_REPLACE_EXISTING))
    throw HostError(finalPath_ + ": cannot be replaced (error " + std::to_string(GetLastError()) + ")");
  committed_ = true;
}

void PendingFile::removeLeftoversBeside(const std::string& finalPath) {
  const std::string folder = finalPath.substr(0, finalPath.find_last_of("\\/") + 1);
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW(wide(folder + "*" + kPartial + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME& time) { return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime; };
  constexpr ULONGLONG kMinute = 60ull * 10000000;  // in 100 ns
  do {
    const std::string name = utf8(entry.cFileName);
    const std::size_t at = name.rfind(kPartial);
    if (at == std::string::npos || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    const char* digits = name.c_str() + at + std::char_traits<char>::length(kPartial);
    char* end = nullptr;
    const unsigned long owner = std::strtoul(digits, &end, 10);
    if (end == digits || *end) continue;
    if (owner != GetCurrentProcessId() && !processRuns(owner) && ticks(now) - ticks(entry.ftLastWriteTime) > kMinute)
      DeleteFileW(wide(folder + name).c_str());
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

}  // namespace host
