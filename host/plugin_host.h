// The stand-in player: loads a plug-in DLL as the player does, fills the host
// fields of its module record and calls its slots.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "dsp_abi.h"

namespace host {

struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The path of a file beside the running program, where the build puts the
// plug-in DLLs next to the host and its tests.
std::string besideThisProgram(const char* name);

// The ANSI code page's form of a wide text ('?' for what it cannot hold),
// and the wide form of an ANSI one.
std::string ansiText(const std::wstring& text);
std::wstring wideText(const std::string& text);

// A fresh directory holding a copy of a plug-in DLL: loading that copy starts
// a library lifetime of its own, with its own "plugin.ini" beside it. The
// directory's name ends in `nameTail`, which may hold characters outside the
// ANSI code page: then only the wide paths lead to it.
class PluginFolder {
 public:
  explicit PluginFolder(const std::string& dllPath, const std::wstring& nameTail = L"");
  ~PluginFolder();
  PluginFolder(const PluginFolder&) = delete;
  PluginFolder& operator=(const PluginFolder&) = delete;

  std::string directory() const { return ansiText(directory_); }
  std::string dllPath() const { return ansiText(dllPath_); }
  std::string iniPath() const { return ansiText(wideIniPath()); }
  const std::wstring& wideDllPath() const { return dllPath_; }
  std::wstring wideIniPath() const { return directory_ + L"\\plugin.ini"; }
  void writeIni(const std::string& text) const;
  std::string readIni() const;  // empty when there is none

 private:
  std::wstring directory_;
  std::wstring dllPath_;
};

// Loads the library and looks up its export; frees it when destroyed, unless
// freed before.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path) : LoadedLibrary(wideText(path)) {}
  explicit LoadedLibrary(const std::wstring& path);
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
  DspPlugin(const std::string& dllPath, std::int32_t channelCount, HWND parentWindow = nullptr)
      : DspPlugin(wideText(dllPath), channelCount, parentWindow) {}
  DspPlugin(const std::wstring& dllPath, std::int32_t channelCount, HWND parentWindow = nullptr);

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
