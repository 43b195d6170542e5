/*
 * Gives each plug-in DLL a temporary folder of its own, loads libraries and runs threads for the
 * host. PluginFolder creates the folder, writes a marker naming this process and the DLL, then
 * copies the DLL in. Its destructor and removeStalePluginFolders(), which handles folders of ended
 * runs, both delete through removePluginFolder(). Each deletion goes through an OwnEntry, which
 * holds a handle only to an entry proven to be no link. A library must be freed before its folder
 * is destroyed, as Windows does not delete a loaded DLL.
 */
#include "plugin_host.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace host {
namespace {

using leftovers::ProcessStamp;

std::string lastErrorText() { return "error " + std::to_string(GetLastError()); }

// GetTempPathW ends its result with a backslash, so callers append names directly.
std::string temporaryDirectory() {
  wchar_t temp[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, temp)) throw HostError("no temporary directory: " + lastErrorText());
  return utf8(temp);
}

constexpr const char* kSettingsFile = "plugin.ini";

// Links are refused even when they lead to a file. The first test is needed because
// INVALID_FILE_ATTRIBUTES has every bit set.
bool isPlainFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// The path the system resolves an open entry to, every link followed.
std::wstring resolvedPath(HANDLE entry) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A result that fits is returned as its length without the terminator, a longer one as the
    // size needed with it. So a value below the buffer size means success, and otherwise the loop
    // retries with the larger buffer.
    const DWORD length = GetFinalPathNameByHandleW(entry, &path[0], static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return {};
    if (length < path.size()) return path.substr(0, length);
    path.resize(length);
  }
}

// The folder a path names its entry in: "C:\" for "C:\x", "." for a bare name.
std::wstring parentOf(const std::wstring& path, std::size_t slash) {
  if (slash == std::wstring::npos) return L".";
  // "C:\a\b" gives "C:\a", but "C:\x" and "\x" keep their slash: "C:" alone would mean the current
  // folder of that drive, and an empty string no folder at all.
  return slash == 0 || path[slash - 1] == L':' ? path.substr(0, slash + 1) : path.substr(0, slash);
}

// Compares where the entry really is with its resolved parent plus the last part of the path.
// Links higher up are therefore accepted, as both sides follow them, while a link in the last part
// leads elsewhere and fails. For a bare name, slash + 1 wraps to 0 and the whole path is the last
// part.
bool resolvesToItself(HANDLE entry, const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  const HANDLE parent = CreateFileW(parentOf(path, slash).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (parent == INVALID_HANDLE_VALUE) return false;
  std::wstring expected = resolvedPath(parent);
  CloseHandle(parent);
  if (expected.empty()) return false;
  if (expected.back() != L'\\') expected += L'\\';
  const std::wstring resolved = resolvedPath(entry);
  return !resolved.empty() && lstrcmpiW(resolved.c_str(), (expected + path.substr(slash + 1)).c_str()) == 0;
}

}  // namespace

OwnEntry::OwnEntry(const std::wstring& path) : handle_(INVALID_HANDLE_VALUE) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  // Shared for reading only: a file another program writes to is not a leftover.
  const DWORD sharing = attributes & FILE_ATTRIBUTE_DIRECTORY ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                                              : FILE_SHARE_READ;
  // DELETE is for the removal, FILE_WRITE_ATTRIBUTES for clearing a read-only flag, and reading
  // lets callers inspect the content first. Folders open only with the backup flag.
  const HANDLE entry = CreateFileW(path.c_str(), GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES, sharing, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (entry == INVALID_HANDLE_VALUE) return;
  // The attributes were read by path before the open, so the entry could have been swapped for a
  // link in between; this checks what was actually opened.
  if (resolvesToItself(entry, path)) handle_ = entry;
  else CloseHandle(entry);
}

OwnEntry::~OwnEntry() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  if (remove_) {
    // Through the handle, so that what goes is the entry just proven.
    FILE_BASIC_INFO basic;
    // Windows refuses to delete a read-only file, so the flag is cleared first.
    if (GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
      FILE_BASIC_INFO writable = {};  // times of 0 stay as they are
      const DWORD others = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
      // Attributes of 0 mean "leave unchanged", so a file with nothing but the read-only flag is
      // set to NORMAL. Read-only plus archive, 0x21, simply becomes 0x20.
      writable.FileAttributes = others ? others : FILE_ATTRIBUTE_NORMAL;
      SetFileInformationByHandle(handle_, FileBasicInfo, &writable, sizeof writable);
    }
    // This only marks the entry, which goes once its last handle is closed. Windows refuses the
    // mark for a folder that is not empty.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(handle_, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(handle_);
}

namespace {

// Removes one file or empty folder the host made, proven by OwnEntry.
void removeOwnEntry(const std::wstring& path) {
  OwnEntry entry(path);
  if (entry) entry.removeWhenClosed();
}

// A folder or link bearing the marker's name counts as something else. An empty folder also gives
// true; one that cannot be listed gives false.
bool holdsOnlyTheMarker(const std::wstring& directory) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  const std::wstring marker = wide(leftovers::kMarkerName);
  bool onlyMarker = true;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L".." && (name != marker || !isPlainFile(entry.dwFileAttributes))) onlyMarker = false;
  } while (onlyMarker && FindNextFileW(find, &entry));
  FindClose(find);
  return onlyMarker;
}

// Removes what the host put into a plug-in folder (the DLL's copy, the
// plug-in's settings file, the marker), then the folder, once the folder is
// proven to be itself (no link to another's). Anything else in it is
// someone else's, so the folder then stays with its marker.
void removePluginFolder(const std::string& directory, const std::string& dllName) {
  const std::wstring folder = wide(directory);
  // The temporary OwnEntry closes its handle at the end of this condition, without removing
  // anything.
  if (!OwnEntry(folder)) return;
  removeOwnEntry(folder + L"\\" + wide(dllName));
  removeOwnEntry(folder + L"\\" + wide(kSettingsFile));
  // A DLL copy that could not be deleted also stops the removal here. The marker goes after
  // everything but the folder itself, so a cleanup cut short before that can be repeated by a
  // later run.
  if (!holdsOnlyTheMarker(folder)) return;
  removeOwnEntry(folder + L"\\" + wide(leftovers::kMarkerName));
  removeOwnEntry(folder);
}

// The marker records the DLL's name as well as the process, because a later run needs both to
// decide whether to clean up and which file to delete. CREATE_NEW fails rather than overwrite an
// existing file.
void writeMarker(const std::string& directory, const std::string& dllName) {
  const HANDLE file = CreateFileW(wide(directory + "\\" + leftovers::kMarkerName).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw HostError("cannot create a folder for the plug-in's copy: " + lastErrorText());
  const std::string text = leftovers::markerText({thisProcess(), dllName});
  DWORD written = 0;
  const bool complete = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                        written == text.size();
  CloseHandle(file);
  if (!complete) throw HostError("cannot create a folder for the plug-in's copy: " + lastErrorText());
}

std::optional<leftovers::FolderMarker> readMarker(const std::wstring& path) {
  if (!isPlainFile(GetFileAttributesW(path.c_str()))) return std::nullopt;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  char bytes[leftovers::kMostMarkerBytes];
  DWORD read = 0;
  // A read that fills the buffer is refused, since more might follow: the longest marker accepted
  // is one byte shorter than kMostMarkerBytes.
  const bool whole = ReadFile(file, bytes, sizeof bytes, &read, nullptr) && read < sizeof bytes;
  CloseHandle(file);
  return whole ? leftovers::parseMarker(std::string(bytes, read)) : std::nullopt;
}

}  // namespace

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string fieldText(HWND dialog, int field) {
  // Longer text is cut to 63 characters and the terminator.
  char text[64] = "";
  GetDlgItemTextA(dialog, field, text, sizeof text);
  return text;
}

std::wstring wide(const std::string& utf8) {
  // The conversion reports a length of 0 as an error, so empty text is handled apart. The first
  // call measures and the second converts; with the length given, no terminator is counted.
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0], length);
  return text;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  // Measured, then converted, as in wide(). The last two arguments must be null for UTF-8.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], length, nullptr, nullptr);
  return result;
}

std::string besideThisProgram(const char* name) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::string self = utf8(std::wstring(path, length));
  return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

// Windows reuses process ids, so the creation time is added to tell this run from a later process
// with the same id.
ProcessStamp thisProcess() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return {GetCurrentProcessId(), fileTimeTicks(created)};
}

bool stillRuns(const ProcessStamp& process) {
  const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process.id);
  if (!handle) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process, else no right to ask
  FILETIME created, exited, kernel, user;
  const bool known = GetProcessTimes(handle, &created, &exited, &kernel, &user);
  // A process handle is signalled once the process has ended, so a timeout means it is running. A
  // different creation time means the id has passed to another process. If the time cannot be read
  // the answer is yes, which merely leaves files in place.
  const bool running = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT && (!known || fileTimeTicks(created) == process.started);
  CloseHandle(handle);
  return running;
}

void removeStalePluginFolders() {
  const std::string temp = temporaryDirectory();
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW(wide(temp + leftovers::kFolderPrefix + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = utf8(entry.cFileName);
    const bool plainFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                             !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    const std::optional<std::uint32_t> owner = leftovers::folderOwner(name);
    if (!plainFolder || !owner) continue;
    const std::optional<leftovers::FolderMarker> marker = readMarker(wide(temp + name + "\\" + leftovers::kMarkerName));
    // The id in the folder's name must agree with the marker's, and the marker's process must have
    // ended. A folder without a readable marker is left alone.
    if (marker && marker->run.id == *owner && !stillRuns(marker->run)) removePluginFolder(temp + name, marker->dllName);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

PluginFolder::PluginFolder(const std::string& dllPath, const std::string& nameTail) {
  const std::string temp = temporaryDirectory();
  // Shared by all instances and incremented atomically, so two threads get different numbers:
  // process 1234 makes "1234-1", then "1234-2", after the prefix.
  static LONG sequence = 0;
  for (int attempt = 0;; ++attempt) {
    directory_ = temp + leftovers::kFolderPrefix + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(InterlockedIncrement(&sequence)) + nameTail;
    // Creation fails if the name exists, so the folder is certain to be new. Each retry takes the
    // next number, and the 101st failure gives up.
    if (CreateDirectoryW(wide(directory_).c_str(), nullptr)) break;
    if (attempt == 100) throw HostError("cannot create a folder for the plug-in's copy in " + temp + ": " + lastErrorText());
  }
  const std::string dllName = baseName(dllPath);
  dllPath_ = directory_ + "\\" + dllName;
  try {
    // Written before the copy, so that a run killed during copying leaves a folder that a later
    // run can recognize.
    writeMarker(directory_, dllName);
    if (!CopyFileW(wide(dllPath).c_str(), wide(dllPath_).c_str(), TRUE))
      throw HostError("cannot copy " + dllPath + " into a folder of its own: " + lastErrorText());
  } catch (const HostError&) {
    // A constructor that throws gets no destructor call, so the folder is removed here.
    removePluginFolder(directory_, dllName);
    throw;
  }
}

PluginFolder::~PluginFolder() { removePluginFolder(directory_, baseName(dllPath_)); }

void PluginFolder::writeIni(const std::string& text) const {
  // Binary mode keeps the caller's "\r\n" as it is; u8path is needed because the path is UTF-8.
  std::ofstream out(std::filesystem::u8path(iniPath()), std::ios::binary);
  out << text;
  if (!out) throw HostError("cannot write " + iniPath());
}

// A missing file gives an empty string, not an error.
std::string PluginFolder::readIni() const {
  std::ifstream in(std::filesystem::u8path(iniPath()), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

LoadedLibrary::LoadedLibrary(const std::string& path) : handle_(LoadLibraryW(wide(path).c_str())) {
  if (!handle_) throw HostError("cannot load " + path + ": " + lastErrorText());
}

LoadedLibrary::~LoadedLibrary() { free(); }

// The handle is cleared so that the destructor does not unload again after an explicit call.
// Pointers from symbol() are invalid from then on.
void LoadedLibrary::free() {
  if (handle_) FreeLibrary(handle_);
  handle_ = nullptr;
}

FARPROC LoadedLibrary::symbol(const char* name) const { return GetProcAddress(handle_, name); }

DspPlugin::DspPlugin(const std::string& dllPath, std::int32_t channelCount, HWND parentWindow)
    : library_(dllPath), header_(nullptr), module_(nullptr) {
  const auto getHeader = reinterpret_cast<GetDspHeader>(library_.symbol("winampDSPGetHeader"));
  if (!getHeader) throw HostError(dllPath + " is not a DSP plug-in: it lacks winampDSPGetHeader");
  // header_ and module_ point into the DLL and hold only while library_ is loaded. The version is
  // checked before moduleAt is used, as another version may lay the header out differently. If a
  // check throws, library_ unloads the DLL.
  header_ = getHeader();
  if (!header_ || header_->version != kDspHeaderVersion)
    throw HostError(dllPath + ": unsupported DSP header version");
  module_ = header_->moduleAt(0);
  if (!module_) throw HostError(dllPath + " offers no module 0");
  // These fields are the plug-in's view of its host, so they are filled before any of its
  // processing is called.
  module_->parentWindow = parentWindow;
  module_->moduleInstance = library_.handle();
  module_->channelCount = channelCount;
}

// body_ is set before the thread is created, as the thread may run at once. It receives `this`, so
// the object must stay at its address.
HostThread::HostThread(std::function<void()> body) : body_(std::move(body)) {
  handle_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
  if (!handle_) throw HostError("cannot create a thread: " + lastErrorText());
}

DWORD WINAPI HostThread::run(void* self) {
  // Nothing here catches exceptions, so the body has to handle its own.
  static_cast<HostThread*>(self)->body_();
  return 0;
}

// Waits without limit: whoever destroys the object must first make the body return, as
// MeterThread::stop() does with its end mark.
HostThread::~HostThread() {
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(handle_);
}

namespace {

struct CaptionSearch {
  const char* caption;
  HWND found;
};

BOOL CALLBACK matchCaption(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<CaptionSearch*>(context);
  char text[256];
  GetWindowTextA(window, text, sizeof text);
  // The whole caption must match, case included. TRUE goes on to the next window, FALSE ends the
  // search at the first match.
  if (std::strcmp(text, search->caption) != 0) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

// Looks at the thread's top-level windows, not their children, and returns null when none matches.
HWND findThreadWindow(DWORD threadId, const char* caption) {
  CaptionSearch search{caption, nullptr};
  EnumThreadWindows(threadId, matchCaption, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// cdecl: arguments pushed right to left, the caller pops them.
asm(R"(
    .text
    .globl _callWithMisalignedStack
_callWithMisalignedStack:
    pushl %ebp
    movl  %esp, %ebp
    andl  $-16, %esp
    subl  $4, %esp          # two pushes later the call happens at 4 mod 16
    pushl 16(%ebp)
    pushl 12(%ebp)
    call  *8(%ebp)
    movl  %ebp, %esp
    popl  %ebp
    ret
)");

}  // namespace host
