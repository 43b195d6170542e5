// Cost of one render of quillet.dll, against the 15 ms between renders the
// plug-in asks for. The system's SetSystemCursor (a stub under Wine) is
// replaced by one that destroys the pointer it is given, as the system does,
// so each render pays for its copy of the image from start to end.
// Usage: vis_render_bench [RENDERS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cursor_recorder.h"
#include "plugin_host.h"
#include "pointer_art.h"
#include "pointer_meter.h"
#include "vis_host.h"

namespace {

constexpr double kRenderIntervalUs = 15000.0;

BOOL WINAPI destroyWhatIsInstalled(HCURSOR pointer, DWORD) { return DestroyCursor(pointer); }

class Stopwatch {
 public:
  Stopwatch() {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
  }
  double elapsedUs() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (now.QuadPart - start_.QuadPart) * 1e6 / frequency_.QuadPart;
  }

 private:
  LARGE_INTEGER frequency_, start_;
};

// A spectrum row that moves the meter over its whole range.
void nextSpectrum(unsigned& seed, std::uint8_t* row) {
  for (int bin = 0; bin < quillet::PointerMeter::kBinsRead; ++bin)
    row[bin] = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  const int renders = argc > 1 ? std::atoi(argv[1]) : 20000;
  try {
    host::PluginFolder folder(host::besideThisProgram("quillet.dll"));
    host::VisPlugin plugin(folder.dllPath());
    host::ImportPatch sink(plugin.instance(), "user32.dll", "SetSystemCursor",
                           reinterpret_cast<const void*>(&destroyWhatIsInstalled));
    if (plugin.start() != 0) {
      std::fprintf(stderr, "start failed\n");
      return 1;
    }

    unsigned seed = 1;
    const Stopwatch renderClock;
    for (int i = 0; i < renders; ++i) {
      nextSpectrum(seed, plugin.module().spectrum[0]);
      plugin.render();
    }
    const double renderUs = renderClock.elapsedUs() / renders;

    // The parts of a render, measured the same way in the same run.
    const HCURSOR image = LoadCursorA(plugin.instance(), MAKEINTRESOURCEA(quillet::pointerResourceId(20)));
    const Stopwatch copyClock;
    for (int i = 0; i < renders; ++i) destroyWhatIsInstalled(CopyCursor(image), 0);
    const double copyUs = copyClock.elapsedUs() / renders;

    quillet::PointerMeter meter;
    std::uint8_t row[quillet::PointerMeter::kBinsRead];
    int indexSum = 0;
    seed = 1;
    const Stopwatch meterClock;
    for (int i = 0; i < renders; ++i) {
      nextSpectrum(seed, row);
      indexSum += meter.pickCursor(row);
    }
    const double meterUs = meterClock.elapsedUs() / renders;
    plugin.finish();

    std::printf("renders: %d\n", renders);
    std::printf("render in quillet.dll:           %8.2f us per call\n", renderUs);
    std::printf("  of which copying the pointer:  %8.2f us (CopyCursor + DestroyCursor)\n", copyUs);
    std::printf("  of which the meter:            %8.4f us (pickCursor; index sum %d)\n", meterUs, indexSum);
    std::printf("render / 15 ms interval:         %8.5f (%.3f%% of the interval)\n", renderUs / kRenderIntervalUs,
                100.0 * renderUs / kRenderIntervalUs);
    return 0;
  } catch (const host::HostError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
