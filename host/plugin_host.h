// The stand-in player: loads a plug-in DLL as the player does, fills the host
// fields of its module record and calls its slots.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "dsp_abi.h"
#include "leftovers.h"

namespace host {

struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Paths and texts travel as UTF-8 and reach the system in their wide form,
// so that a file name in any script opens.
std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& text);

// The path of a file beside the running program, where the build puts the
// plug-in DLLs next to the host and its tests.
std::string besideThisProgram(const char* name);

// The file's name at the end of a path.
std::string baseName(const std::string& path);

// The text a dialog's field shows.
std::string fieldText(HWND dialog, int field);

// Polls `done` until it holds, or for `timeoutMs` at most; whether it held.
template <class Condition>
bool eventually(Condition done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(1);
  }
  return true;
}

// A fresh directory holding a copy of a plug-in DLL: loading that copy starts
// a library lifetime of its own, with its own "plugin.ini" beside it. The
// directory's name ends in `nameTail`, which may hold characters outside the
// ANSI code page. A marker file in it names the run that made it; when
// destroyed, it removes the copy, "plugin.ini" and the marker, and the folder
// when nothing else is in it.
class PluginFolder {
 public:
  explicit PluginFolder(const std::string& dllPath, const std::string& nameTail = "");
  ~PluginFolder();
  PluginFolder(const PluginFolder&) = delete;
  PluginFolder& operator=(const PluginFolder&) = delete;

  const std::string& directory() const { return directory_; }
  const std::string& dllPath() const { return dllPath_; }
  std::string iniPath() const { return directory_ + "\\plugin.ini"; }
  std::wstring wideDllPath() const { return wide(dllPath_); }
  void writeIni(const std::string& text) const;
  std::string readIni() const;  // empty when there is none

 private:
  std::string directory_;
  std::string dllPath_;
};

// A file or folder opened to be read and removed, and only when it is the
// entry of that very path, not a link or junction leading elsewhere: the
// path the system resolves the opened entry to, every link followed, must be
// its parent folder's followed by its name. (Wine shows a Linux link to a
// file as that file, its attributes and identity included, and deletes or
// changes the target through it.) Closed when destroyed; removed then too
// when asked, read-only or not, a folder only when it is empty by then.
class OwnEntry {
 public:
  explicit OwnEntry(const std::wstring& path);
  ~OwnEntry();
  OwnEntry(const OwnEntry&) = delete;
  OwnEntry& operator=(const OwnEntry&) = delete;

  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }
  void removeWhenClosed() { remove_ = true; }

 private:
  HANDLE handle_;
  bool remove_ = false;
};

// Removes the folders of PluginFolder left behind by host processes that no
// longer run (killed before they could clean up): only those whose marker
// proves them the host's, and only what the host put into them.
void removeStalePluginFolders();

inline ULONGLONG fileTimeTicks(const FILETIME& time) {
  return static_cast<ULONGLONG>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// This process, and whether that very process runs (true when the system
// will not tell).
leftovers::ProcessStamp thisProcess();
bool stillRuns(const leftovers::ProcessStamp& process);

// Loads the library and looks up its export; frees it when destroyed, unless
// freed before.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  HMODULE handle() const { return handle_; }
  FARPROC symbol(const char* name) const;  // null when missing
  // Drops the host's reference now, as a player does when it lets the plug-in go.
  void free();

 private:
  HMODULE handle_;
};

// A DSP plug-in driven as the player drives it.
class DspPlugin {
 public:
  DspPlugin(const std::string& dllPath, std::int32_t channelCount, HWND parentWindow = nullptr);

  const DspHeader& header() const { return *header_; }
  DspModule& module() const { return *module_; }
  HMODULE instance() const { return library_.handle(); }

  void configure() const { module_->configure(module_); }
  std::int32_t start() const { return module_->start(module_); }
  std::int32_t restart() const { return module_->restart(module_); }
  void idle() const { module_->idleHook(module_); }
  std::int32_t processShort(float* samples) const { return module_->processShort(module_, samples); }
  std::int32_t processLong(float* samples) const { return module_->processLong(module_, samples); }
  void finish() const { module_->finish(module_); }
  // FreeLibrary now; the slots must not be called any more.
  void unload() { library_.free(); }

 private:
  LoadedLibrary library_;
  const DspHeader* header_;
  DspModule* module_;
};

// Runs a function on a thread of its own, as the player runs its audio and
// configuration threads.
class HostThread {
 public:
  explicit HostThread(std::function<void()> body);
  ~HostThread();  // waits for the thread
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;

  bool join(DWORD timeoutMs) const { return WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0; }
  HANDLE handle() const { return handle_; }

 private:
  static DWORD WINAPI run(void* self);

  std::function<void()> body_;
  HANDLE handle_;
};

// A top-level window of the given thread with this caption, or null. Only
// that thread's: another program may show a window with the same caption.
HWND findThreadWindow(DWORD threadId, const char* caption);

// Calls function(first, second) with the stack only 4-byte aligned, as code
// from compilers that keep no stronger alignment does.
extern "C" std::int32_t callWithMisalignedStack(const void* function, void* first, void* second);

}  // namespace host
