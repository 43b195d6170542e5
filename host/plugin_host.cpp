#include "plugin_host.h"

#include <cstdio>
#include <cstring>

namespace host {
namespace {

std::string lastErrorText() { return "error " + std::to_string(GetLastError()); }

void removeTree(const std::wstring& directory) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = directory + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(directory.c_str());
}

std::wstring baseName(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string besideThisProgram(const char* name) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

std::string ansiText(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string result(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &result[0], size, nullptr, nullptr);
  return result;
}

std::wstring wideText(const std::string& text) {
  const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring result(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &result[0], size);
  return result;
}

PluginFolder::PluginFolder(const std::string& dllPath, const std::wstring& nameTail) {
  wchar_t temp[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, temp)) throw HostError("no temporary directory: " + lastErrorText());
  static LONG sequence = 0;
  for (int attempt = 0;; ++attempt) {
    directory_ = std::wstring(temp) + L"plugin-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(InterlockedIncrement(&sequence)) + nameTail;
    if (CreateDirectoryW(directory_.c_str(), nullptr)) break;
    if (attempt == 100) throw HostError("cannot create " + directory() + ": " + lastErrorText());
  }
  const std::wstring source = wideText(dllPath);
  dllPath_ = directory_ + L"\\" + baseName(source);
  if (!CopyFileW(source.c_str(), dllPath_.c_str(), TRUE)) {
    const std::string error = lastErrorText();
    removeTree(directory_);
    throw HostError("cannot copy " + dllPath + " to " + this->dllPath() + ": " + error);
  }
}

PluginFolder::~PluginFolder() { removeTree(directory_); }

void PluginFolder::writeIni(const std::string& text) const {
  FILE* out = _wfopen(wideIniPath().c_str(), L"wb");
  const bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (out && std::fclose(out) != 0) throw HostError("cannot write " + iniPath());
  if (!written) throw HostError("cannot write " + iniPath());
}

std::string PluginFolder::readIni() const {
  std::string text;
  FILE* in = _wfopen(wideIniPath().c_str(), L"rb");
  if (!in) return text;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) text.append(chunk, got);
  std::fclose(in);
  return text;
}

LoadedLibrary::LoadedLibrary(const std::wstring& path) : handle_(LoadLibraryW(path.c_str())) {
  if (!handle_) throw HostError("cannot load " + ansiText(path) + ": " + lastErrorText());
}

LoadedLibrary::~LoadedLibrary() { free(); }

void LoadedLibrary::free() {
  if (handle_) FreeLibrary(handle_);
  handle_ = nullptr;
}

FARPROC LoadedLibrary::symbol(const char* name) const { return GetProcAddress(handle_, name); }

DspPlugin::DspPlugin(const std::wstring& dllPath, std::int32_t channelCount, HWND parentWindow)
    : library_(dllPath), header_(nullptr), module_(nullptr) {
  const std::string name = ansiText(dllPath);
  const auto getHeader = reinterpret_cast<GetDspHeader>(library_.symbol("winampDSPGetHeader"));
  if (!getHeader) throw HostError(name + " is not a DSP plug-in: it lacks winampDSPGetHeader");
  header_ = getHeader();
  if (!header_ || header_->version != kDspHeaderVersion)
    throw HostError(name + ": unsupported DSP header version");
  module_ = header_->moduleAt(0);
  if (!module_) throw HostError(name + " offers no module 0");
  module_->parentWindow = parentWindow;
  module_->moduleInstance = library_.handle();
  module_->channelCount = channelCount;
}

HostThread::HostThread(std::function<void()> body) : body_(std::move(body)) {
  handle_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
  if (!handle_) throw HostError("cannot create a thread: " + lastErrorText());
}

DWORD WINAPI HostThread::run(void* self) {
  static_cast<HostThread*>(self)->body_();
  return 0;
}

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
  if (std::strcmp(text, search->caption) != 0) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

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
