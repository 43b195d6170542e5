#include "plugin_host.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace host {
namespace {

std::string lastErrorText() { return "error " + std::to_string(GetLastError()); }

void removeTree(const std::string& directory) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((directory + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = directory + "\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(path);
      } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryA(directory.c_str());
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string besideThisProgram(const char* name) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

PluginFolder::PluginFolder(const std::string& dllPath) {
  char temp[MAX_PATH];
  if (!GetTempPathA(MAX_PATH, temp)) throw HostError("no temporary directory: " + lastErrorText());
  static LONG sequence = 0;
  for (int attempt = 0;; ++attempt) {
    directory_ = std::string(temp) + "plugin-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(InterlockedIncrement(&sequence));
    if (CreateDirectoryA(directory_.c_str(), nullptr)) break;
    if (attempt == 100) throw HostError("cannot create " + directory_ + ": " + lastErrorText());
  }
  dllPath_ = directory_ + "\\" + baseName(dllPath);
  if (!CopyFileA(dllPath.c_str(), dllPath_.c_str(), TRUE)) {
    const std::string error = lastErrorText();
    removeTree(directory_);
    throw HostError("cannot copy " + dllPath + " to " + dllPath_ + ": " + error);
  }
}

PluginFolder::~PluginFolder() { removeTree(directory_); }

void PluginFolder::writeIni(const std::string& text) const {
  std::ofstream out(iniPath(), std::ios::binary);
  out << text;
  if (!out) throw HostError("cannot write " + iniPath());
}

std::string PluginFolder::readIni() const {
  std::ifstream in(iniPath(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

LoadedLibrary::LoadedLibrary(const std::string& path) : handle_(LoadLibraryA(path.c_str())), path_(path) {
  if (!handle_) throw HostError("cannot load " + path + ": " + lastErrorText());
}

LoadedLibrary::~LoadedLibrary() { FreeLibrary(handle_); }

FARPROC LoadedLibrary::symbol(const char* name) const { return GetProcAddress(handle_, name); }

DspPlugin::DspPlugin(const std::string& dllPath, std::int32_t channelCount, HWND parentWindow)
    : library_(dllPath), header_(nullptr), module_(nullptr) {
  const auto getHeader = reinterpret_cast<GetDspHeader>(library_.symbol("winampDSPGetHeader"));
  if (!getHeader) throw HostError(dllPath + " is not a DSP plug-in: it lacks winampDSPGetHeader");
  header_ = getHeader();
  if (!header_ || header_->version != kDspHeaderVersion)
    throw HostError(dllPath + ": unsupported DSP header version");
  module_ = header_->moduleAt(0);
  if (!module_) throw HostError(dllPath + " offers no module 0");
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
