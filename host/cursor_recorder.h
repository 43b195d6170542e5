// Observing what a plug-in does to the system's pointers. Wine's
// SetSystemCursor does nothing, so the host takes its place in the plug-in's
// import table and records each pointer handed over.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace host {

// A pointer's picture as the system holds it.
struct PointerPicture {
  int width = 0;
  int height = 0;
  DWORD hotspotX = 0;
  DWORD hotspotY = 0;
  std::vector<std::uint32_t> colours;  // 0xRRGGBB, top row first
  std::vector<bool> transparent;       // the mask: the screen shows through

  int opaqueCount() const;
  friend bool operator==(const PointerPicture& a, const PointerPicture& b);
  friend bool operator!=(const PointerPicture& a, const PointerPicture& b) { return !(a == b); }
};

// Throws HostError when `pointer` is not a live pointer handle.
PointerPicture capturePointer(HCURSOR pointer);

// Points one entry of a loaded module's import address table elsewhere for
// as long as it lives. The module must outlive the patch.
class ImportPatch {
 public:
  ImportPatch(HMODULE module, const char* dllName, const char* functionName, const void* replacement);
  ~ImportPatch();
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

  const void* original() const { return original_; }

 private:
  void** slot_;
  const void* original_;
};

// What the stand-in SetSystemCursor does with the pointer it is handed.
enum class HandOver {
  Destroyed,  // taken over and destroyed, as Windows does
  Kept,       // left with the caller, as Wine does: nothing is destroyed
};

// Stands in for the system's pointer table for one loaded module: records its
// SetSystemCursor calls, taking the picture of each pointer (or, for one of
// the `known` handles, only its index among them) and then treating it as
// `handOver` says, and counts its SystemParametersInfoA(SPI_SETCURSORS) calls
// (back to the default pointers). One recorder at a time, used from the
// thread that drives the plug-in.
class CursorRecorder {
 public:
  struct Installation {
    HCURSOR handle;
    DWORD id;
    bool valid;      // the handle was a live pointer; `picture` is empty otherwise
    int knownIndex;  // its index among the known handles, -1 for any other; `picture` is empty then
    PointerPicture picture;
  };

  explicit CursorRecorder(HMODULE module, HandOver handOver = HandOver::Destroyed,
                          std::vector<HCURSOR> known = {});
  ~CursorRecorder();
  CursorRecorder(const CursorRecorder&) = delete;
  CursorRecorder& operator=(const CursorRecorder&) = delete;

  const std::vector<Installation>& installations() const { return installations_; }
  int defaultRestores() const { return defaultRestores_; }
  // From now on every SetSystemCursor fails, as the system's may, leaving
  // the pointer with the caller (still recorded).
  void refuseHandOvers() { refusing_ = true; }

 private:
  static BOOL WINAPI setSystemCursor(HCURSOR pointer, DWORD id);
  static BOOL WINAPI systemParametersInfo(UINT action, UINT uiParam, void* pvParam, UINT winIni);

  static CursorRecorder* active_;
  HandOver handOver_;
  std::vector<HCURSOR> known_;
  std::vector<Installation> installations_;
  int defaultRestores_ = 0;
  bool refusing_ = false;
  ImportPatch setSystemCursorPatch_;
  ImportPatch systemParametersInfoPatch_;
};

}  // namespace host
