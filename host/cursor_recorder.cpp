/*
 * Redirects entries in a loaded module's import address table so that its pointer calls land in
 * static functions here, which note what was asked. importSlot finds an entry; ImportPatch keeps
 * the old address and puts it back when destroyed. The static functions get no object argument and
 * reach the recorder through active_, which is why just one can be installed at a time. A
 * pointer's picture is copied out through GDI before its handle may be destroyed, so it can still
 * be compared afterwards.
 */
#include "cursor_recorder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "plugin_host.h"

namespace host {
namespace {

// Reads a bitmap as 32-bit pixels, top row first, without the alpha byte.
std::vector<std::uint32_t> bitmapPixels(HBITMAP bitmap, int width, int height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height asks GDI for rows from the top down; a positive one would give them from the
  // bottom up.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  const HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  // GetDIBits returns the number of rows it copied, 0 on failure.
  if (rows != height) throw HostError("cannot read a pointer's bitmap");
  // With the top byte cleared a black mask pixel is exactly 0, so capturePointer can test for
  // nonzero, and colours compare without stray alpha.
  for (std::uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
  return pixels;
}

// Walks the module's PE headers in memory to the slot that holds the function's address; null when
// the module does not import that name from that DLL. Offsets in these headers count from the
// module's base.
void** importSlot(HMODULE module, const char* dllName, const char* functionName) {
  const auto base = reinterpret_cast<const BYTE*>(module);
  const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!imports.VirtualAddress) return nullptr;
  for (auto library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name; ++library) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + library->Name), dllName) != 0) continue;
    // The name table stays as linked; the address table holds the bound addresses.
    auto name = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    // Both tables have the same order, so name and slot advance together: a match on the third
    // name means the third slot.
    auto slot = reinterpret_cast<IMAGE_THUNK_DATA*>(const_cast<BYTE*>(base) + library->FirstThunk);
    for (; name->u1.AddressOfData; ++name, ++slot) {
      // An import by ordinal has no name to compare; continue still advances both tables.
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      const auto byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), functionName) == 0)
        return reinterpret_cast<void**>(&slot->u1.Function);
    }
  }
  return nullptr;
}

void writeSlot(void** slot, const void* value) {
  DWORD protection;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection))
    throw HostError("cannot make an import address table writable");
  *slot = const_cast<void*>(value);
  // VirtualProtect fails without a place for the previous protection, so the variable is passed
  // again though its new value is not used.
  VirtualProtect(slot, sizeof *slot, protection, &protection);
}

}  // namespace

int PointerPicture::opaqueCount() const {
  int count = 0;
  for (const bool clear : transparent) count += !clear;
  return count;
}

bool operator==(const PointerPicture& a, const PointerPicture& b) {
  return a.width == b.width && a.height == b.height && a.hotspotX == b.hotspotX && a.hotspotY == b.hotspotY &&
         a.colours == b.colours && a.transparent == b.transparent;
}

// GetIconInfo creates bitmaps that the caller must delete, hence the deletes on both the normal
// and the throwing path. The pointer itself is left alone.
PointerPicture capturePointer(HCURSOR pointer) {
  ICONINFO info;
  if (!pointer || !GetIconInfo(pointer, &info)) throw HostError("not a live pointer handle");
  PointerPicture picture;
  picture.hotspotX = info.xHotspot;
  picture.hotspotY = info.yHotspot;
  BITMAP mask;
  GetObjectA(info.hbmMask, sizeof mask, &mask);
  picture.width = mask.bmWidth;
  // A monochrome pointer keeps its colour as the lower half of a mask twice as high.
  picture.height = info.hbmColor ? mask.bmHeight : mask.bmHeight / 2;
  const std::size_t pixelCount = static_cast<std::size_t>(picture.width) * picture.height;
  try {
    // Reads the whole mask, both halves for a monochrome pointer: a 32 by 64 mask gives 2048
    // pixels, the first 1024 for transparent and the last 1024 for colours.
    const std::vector<std::uint32_t> maskPixels = bitmapPixels(info.hbmMask, mask.bmWidth, mask.bmHeight);
    for (std::size_t i = 0; i < pixelCount; ++i) picture.transparent.push_back(maskPixels[i] != 0);
    picture.colours = info.hbmColor ? bitmapPixels(info.hbmColor, picture.width, picture.height)
                                    : std::vector<std::uint32_t>(maskPixels.begin() + pixelCount, maskPixels.end());
  } catch (...) {
    DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    throw;
  }
  DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return picture;
}

ImportPatch::ImportPatch(HMODULE module, const char* dllName, const char* functionName, const void* replacement)
    : slot_(importSlot(module, dllName, functionName)), original_(nullptr) {
  if (!slot_) throw HostError(std::string("the module does not import ") + dllName + "!" + functionName);
  // Saved before the slot is overwritten, since the destructor and original() depend on it.
  original_ = *slot_;
  writeSlot(slot_, replacement);
}

ImportPatch::~ImportPatch() { writeSlot(slot_, original_); }

CursorRecorder* CursorRecorder::active_ = nullptr;

// The patches are declared last in the class, so the other members are ready before the slots
// change, and the slots are restored before those members go.
CursorRecorder::CursorRecorder(HMODULE module, HandOver handOver, std::vector<HCURSOR> known)
    : handOver_(handOver),
      known_(std::move(known)),
      setSystemCursorPatch_(module, "user32.dll", "SetSystemCursor", reinterpret_cast<const void*>(&setSystemCursor)),
      systemParametersInfoPatch_(module, "user32.dll", "SystemParametersInfoA",
                                 reinterpret_cast<const void*>(&systemParametersInfo)) {
  // Throwing here destroys the patches just made, which restores the slots, and leaves active_
  // with the recorder already installed.
  if (active_) throw HostError("a cursor recorder is already installed");
  active_ = this;
}

CursorRecorder::~CursorRecorder() { active_ = nullptr; }

BOOL WINAPI CursorRecorder::setSystemCursor(HCURSOR pointer, DWORD id) {
  const std::vector<HCURSOR>& known = active_->known_;
  const auto at = std::find(known.begin(), known.end(), pointer);
  // Starts as valid; only a failed capture below changes that, so a known handle is recorded
  // without being checked.
  Installation installation{pointer, id, true, at == known.end() ? -1 : static_cast<int>(at - known.begin()), {}};
  // Reading a picture takes three calls to Wine's server; a known handle needs none.
  if (installation.knownIndex < 0) try {
      installation.picture = capturePointer(pointer);
    } catch (const HostError&) {
      installation.valid = false;
    }
  // Recorded before the outcome is decided, so refused calls are listed too; the picture had to be
  // taken before DestroyCursor.
  active_->installations_.push_back(std::move(installation));
  if (active_->refusing_) return FALSE;
  if (active_->handOver_ == HandOver::Destroyed) DestroyCursor(pointer);
  return TRUE;
}

BOOL WINAPI CursorRecorder::systemParametersInfo(UINT action, UINT uiParam, void* pvParam, UINT winIni) {
  // Counted and answered with success without reaching the system; other actions go on to the
  // saved original address.
  if (action == SPI_SETCURSORS) {
    ++active_->defaultRestores_;
    return TRUE;
  }
  using Original = BOOL(WINAPI*)(UINT, UINT, void*, UINT);
  return reinterpret_cast<Original>(active_->systemParametersInfoPatch_.original())(action, uiParam, pvParam, winIni);
}

}  // namespace host
