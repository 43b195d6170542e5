// Realtime factor of dsp_orlix.dll in the host: seconds of 44.1 kHz stereo
// audio leveled per second of wall time, through processLong as the player
// calls it. Usage: dsp_realtime [DLL] [seconds of audio]
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "stopwatch.h"

int main(int argc, char** argv) {
  const std::string dll = argc > 1 ? argv[1] : "dsp_orlix.dll";
  const double audioSeconds = argc > 2 ? std::atof(argv[2]) : 3600;
  constexpr int kChannels = 2;
  constexpr int kLength = 1152;
  constexpr double kRate = 44100;
  try {
    host::PluginFolder folder(dll);
    host::DspPlugin plugin(folder.dllPath(), kChannels);
    plugin.start();

    // A second of varied audio, copied into each block as a decoder would.
    std::vector<float> source(static_cast<std::size_t>(kRate) * kChannels);
    for (std::size_t i = 0; i < source.size(); ++i)
      source[i] = 0.3f * std::sin(i * 0.013f) * std::sin(i * 0.00007f) + 0.01f * std::sin(i * 1.7f);
    std::vector<float> block(kChannels * kLength);
    const long blocks = static_cast<long>(audioSeconds * kRate / kLength);

    const host::Stopwatch clock;
    std::size_t offset = 0;
    for (long b = 0; b < blocks; ++b) {
      if (offset + block.size() > source.size()) offset = 0;
      std::copy_n(&source[offset], block.size(), block.begin());
      offset += block.size();
      plugin.processLong(block.data());
    }
    const double wall = clock.seconds();
    plugin.finish();

    const double audio = blocks * kLength / kRate;
    std::printf("%.0f s of 44.1 kHz stereo in %.3f s: %.0fx realtime (%.2f us per 1152-sample block)\n", audio, wall,
                audio / wall, wall / blocks * 1e6);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dsp_realtime: %s\n", e.what());
    return 1;
  }
}
