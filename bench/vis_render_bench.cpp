// Cost of one render of vis_quillet.dll, against the 15 ms between renders the
// plug-in asks for, both where the system takes over the pointer it is given
// (a stand-in for SetSystemCursor destroys it, as Windows does, so each render
// pays for a fresh pointer) and where it does not (Wine's SetSystemCursor as it
// is: the image itself is handed over). Beside it, the ways to make a fresh
// pointer of the same image and hot spot, each made and destroyed in turn.
// Usage: vis_render_bench [RENDERS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cursor_recorder.h"
#include "plugin_host.h"
#include "pointer_art.h"
#include "pointer_meter.h"
#include "stopwatch.h"
#include "vis_host.h"

namespace {

constexpr double kRenderIntervalUs = 15000.0;

BOOL WINAPI destroyWhatIsInstalled(HCURSOR pointer, DWORD) { return DestroyCursor(pointer); }

// A spectrum row that moves the meter over its whole range.
void nextSpectrum(unsigned& seed, std::uint8_t* row) {
  for (int bin = 0; bin < quillet::PointerMeter::kBinsRead; ++bin)
    row[bin] = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
}

// Microseconds per call of `step`, over `count` calls.
double perCallUs(int count, const std::function<void()>& step) {
  const host::Stopwatch clock;
  for (int i = 0; i < count; ++i) step();
  return clock.seconds() * 1e6 / count;
}

double renderUs(const host::VisPlugin& plugin, int renders) {
  if (plugin.start() != 0) throw host::HostError("start failed");
  unsigned seed = 1;
  const double us = perCallUs(renders, [&] {
    nextSpectrum(seed, plugin.module().spectrum[0]);
    plugin.render();
  });
  plugin.finish();
  MSG quit;
  PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  return us;
}

struct FreshPointer {
  const char* way;
  double us;
};

// The ways to make a fresh pointer of image 20, each made and destroyed.
std::vector<FreshPointer> freshPointerUs(HINSTANCE instance, int count) {
  const int resourceId = quillet::pointerResourceId(20);
  const HCURSOR image = LoadCursorA(instance, MAKEINTRESOURCEA(resourceId));
  ICONINFO cached;
  GetIconInfo(image, &cached);
  const HRSRC group = FindResourceA(instance, MAKEINTRESOURCEA(resourceId), RT_GROUP_CURSOR);
  const auto directory = static_cast<BYTE*>(LockResource(LoadResource(instance, group)));
  const HRSRC bitsResource = FindResourceA(
      instance, MAKEINTRESOURCEA(LookupIconIdFromDirectoryEx(directory, FALSE, 0, 0, LR_DEFAULTCOLOR)), RT_CURSOR);
  const auto bits = static_cast<BYTE*>(LockResource(LoadResource(instance, bitsResource)));
  const DWORD bitsSize = SizeofResource(instance, bitsResource);
  struct Candidate {
    const char* way;
    std::function<HCURSOR()> make;
  };
  const Candidate candidates[] = {
      {"CopyIcon", [&] { return CopyIcon(image); }},
      {"CopyImage", [&] { return static_cast<HCURSOR>(CopyImage(image, IMAGE_CURSOR, 0, 0, 0)); }},
      {"CreateIconIndirect (cached bitmaps)", [&] { return CreateIconIndirect(&cached); }},
      {"CreateIconFromResourceEx (resource)",
       [&] { return CreateIconFromResourceEx(bits, bitsSize, FALSE, 0x00030000, 0, 0, LR_DEFAULTCOLOR); }},
  };
  std::vector<FreshPointer> times;
  for (const Candidate& candidate : candidates)
    times.push_back({candidate.way, perCallUs(count, [&] { DestroyCursor(candidate.make()); })});
  DeleteObject(cached.hbmMask);
  if (cached.hbmColor) DeleteObject(cached.hbmColor);
  return times;
}

// The meter's own share of a render; the index sum is printed so that the work is not left out.
double pickCursorUs(int count, int& indexSum) {
  quillet::PointerMeter meter;
  std::uint8_t row[quillet::PointerMeter::kBinsRead];
  unsigned seed = 1;
  return perCallUs(count, [&] {
    nextSpectrum(seed, row);
    indexSum += meter.pickCursor(row);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int renders = argc > 1 ? std::atoi(argv[1]) : 20000;
  try {
    host::PluginFolder folder(host::besideThisProgram("vis_quillet.dll"));
    host::VisPlugin plugin(folder.dllPath());
    const double keptUs = renderUs(plugin, renders);
    double takenUs;
    {
      host::ImportPatch sink(plugin.instance(), "user32.dll", "SetSystemCursor",
                             reinterpret_cast<const void*>(&destroyWhatIsInstalled));
      takenUs = renderUs(plugin, renders);
    }
    const std::vector<FreshPointer> fresh = freshPointerUs(plugin.instance(), renders);
    int indexSum = 0;
    const double meterUs = pickCursorUs(renders, indexSum);

    std::printf("renders: %d\n", renders);
    std::printf("render, the system keeps no pointer:   %8.2f us (%.3f%% of the 15 ms interval)\n", keptUs,
                100.0 * keptUs / kRenderIntervalUs);
    std::printf("render, the system takes each pointer: %8.2f us (%.3f%% of the interval)\n", takenUs,
                100.0 * takenUs / kRenderIntervalUs);
    std::printf("  of which the meter:                  %8.4f us (pickCursor; index sum %d)\n", meterUs, indexSum);
    std::printf("fresh pointer, made and destroyed (ratio to CopyIcon):\n");
    for (const FreshPointer& pointer : fresh)
      std::printf("  %-37s %8.2f us  %5.2f\n", pointer.way, pointer.us, pointer.us / fresh[0].us);
    return 0;
  } catch (const host::HostError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
