/*
 * Lets a finished output replace its destination in one step. PendingFile derives a temporary path
 * from the final path and this process's stamp; the caller writes and closes that file, then calls
 * commit() to rename it. Without a commit the destructor deletes it through OwnEntry.
 * removeLeftoversBeside() reads the stamp back from file names to clear what earlier runs left.
 */
#include "pending_file.h"

#include <windows.h>

#include <optional>

#include "plugin_host.h"

namespace host {
namespace {

// Another machine's run may write into a shared folder, with a process id
// this one does not know: a file written to within a minute is left alone.
constexpr ULONGLONG kMinute = 60ull * 10000000;  // in 100 ns

bool beginsAsOutput(HANDLE file) {
  char start[leftovers::kOutputStartBytes];
  DWORD read = 0;
  return ReadFile(file, start, sizeof start, &read, nullptr) && leftovers::beginsAsOutput(std::string(start, read));
}

// Access 0 suffices for querying, so files held open elsewhere can be identified too; the backup
// flag lets folders open. `info` is filled only when this returns true.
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
  // When the buffer is too small the return value is the size needed, hence the upper bound; the
  // path is then used as given.
  const DWORD length = GetFullPathNameW(wide(path).c_str(), MAX_PATH, full, nullptr);
  return length && length < MAX_PATH ? std::wstring(full, length) : wide(path);
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  // Comparing text first also covers files that do not exist yet: "out.wav" and ".\OUT.WAV" match
  // here, while identify() needs both files to exist.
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
    : finalPath_(finalPath), temporaryPath_(leftovers::partialPath(finalPath, thisProcess())) {}

PendingFile::~PendingFile() {
  if (committed_) return;
  OwnEntry temporary(wide(temporaryPath_));
  if (temporary) temporary.removeWhenClosed();
}

void PendingFile::commit() {
  // On failure committed_ stays false, so the destructor still removes the temporary file.
  if (!MoveFileExW(wide(temporaryPath_).c_str(), wide(finalPath_).c_str(), MOVEFILE_REPLACE_EXISTING))
    throw HostError(finalPath_ + ": cannot be replaced (error " + std::to_string(GetLastError()) + ")");
  committed_ = true;
}

void PendingFile::removeLeftoversBeside(const std::string& finalPath) {
  // "C:\out\a.wav" gives "C:\out\"; a bare name gives "", as npos + 1 is 0, and the current folder
  // is searched.
  const std::string folder = finalPath.substr(0, finalPath.find_last_of("\\/") + 1);
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW(wide(folder + "*" + leftovers::kPartialTag + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  do {
    const std::string name = utf8(entry.cFileName);
    const std::optional<leftovers::ProcessStamp> owner = leftovers::partialOwner(name);
    if (!owner || (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        fileTimeTicks(entry.ftLastWriteTime) + kMinute > fileTimeTicks(now) || stillRuns(*owner))
      continue;
    // Fails while another program has the file open for writing. A marked file goes when `file`
    // leaves scope, at the end of this pass.
    OwnEntry file(wide(folder + name));
    if (file && beginsAsOutput(file.handle())) file.removeWhenClosed();
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

}  // namespace host
