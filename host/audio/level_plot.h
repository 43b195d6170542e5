// The picture of a leveling run: input and output level and the gain over
// time, with the pointer image the meter showed below, as an SVG document.
// Times come as whole frames and milliseconds and every coordinate is
// computed in whole tenths, so that the document is the same text whatever
// compiler and floating-point unit made it.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace audio {

struct PlotSecond {
  std::uint64_t endFrame;  // the second ends before this frame
  double inputDecibels;    // -infinity for silence
  double outputDecibels;   // -infinity for silence
  double gainPercent;      // NaN when unknown
};

struct PlotData {
  std::string title;
  std::uint32_t sampleRate = 44100;
  std::vector<PlotSecond> seconds;
  int pointerIntervalMs = 15;      // between two pointer images
  std::vector<int> pointerImages;  // 0 to 20, or -1 when none was installed
  double targetDecibels = NAN;     // drawn as a line when known
  std::string targetLabel;
};

std::string levelPlotSvg(const PlotData& data);

}  // namespace audio
