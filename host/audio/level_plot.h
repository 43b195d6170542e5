// The picture of a leveling run: input and output level and the gain over
// time, with the pointer image the meter showed below, as an SVG document.
#pragma once

#include <string>
#include <vector>

namespace audio {

struct PlotSecond {
  double endSeconds;
  double inputDecibels;   // -infinity for silence
  double outputDecibels;  // -infinity for silence
  double gainPercent;     // NaN when unknown
};

struct PlotData {
  std::string title;
  std::vector<PlotSecond> seconds;
  double pointerInterval = 0.015;   // seconds between two pointer images
  std::vector<int> pointerImages;  // 0 to 20, or -1 when none was installed
};

std::string levelPlotSvg(const PlotData& data);

}  // namespace audio
