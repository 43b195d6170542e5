// The report's plot: what it must not draw, and that long runs stay small.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "level_plot.h"

namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

std::string polylineOfColour(const std::string& svg, const std::string& colour, std::size_t which = 0) {
  std::size_t at = 0;
  for (std::size_t i = 0; i <= which; ++i) {
    at = svg.find("<polyline fill=\"none\" stroke=\"" + colour, i == 0 ? 0 : at + 1);
    if (at == std::string::npos) return "";
  }
  return svg.substr(at, svg.find("/>", at) - at);
}

constexpr const char* kGainColour = "#2a7f3f";
constexpr const char* kPointerColour = "#5b3fa8";

TEST(LevelPlot, AGainTheDialogDidNotShowInterruptsTheLine) {
  audio::PlotData data;
  for (int s = 1; s <= 6; ++s) data.seconds.push_back({s * 44100u, -20, -25, s == 3 ? NAN : 50.0 * s});
  const std::string svg = audio::levelPlotSvg(data);
  EXPECT_EQ(count(svg, "stroke=\"" + std::string(kGainColour) + "\" stroke-width=\"1.5\""), 2u);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
}

// Silence has no level: the lines pause there and the second is shaded.
TEST(LevelPlot, SilentSecondsAreShadedAndTheLevelLinesPause) {
  audio::PlotData data;
  data.sampleRate = 8000;
  data.seconds = {{8000, -20, -30, 100}, {16000, -INFINITY, -INFINITY, 300}, {24000, -20, -30, 100}};
  const std::string svg = audio::levelPlotSvg(data);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(count(svg, "stroke=\"#d0601b\" stroke-width=\"1.5\""), 2u);
  EXPECT_NE(svg.find("<rect x=\"360.0\" y=\"56.0\" width=\"290.0\" height=\"220.0\" fill=\"#e8e8f4\"/>"), std::string::npos)
      << "the middle third of the time axis, shaded";
}

// Coordinates are whole tenths computed in integers: a time that falls
// exactly between two tenths is rounded up, whatever the compiler.
TEST(LevelPlot, ExactTimesGiveTheSameTextEverywhere) {
  audio::PlotData data;
  data.sampleRate = 44100;
  data.seconds = {{60 * 44100, -20, -25, 100}};
  data.pointerImages.assign(4000, 20);  // 60 s at 15 ms: image k starts at x = 70 + 0.2175 k
  const std::string strip = polylineOfColour(audio::levelPlotSvg(data), kPointerColour);
  EXPECT_NE(strip.find(" 83.1,472.0 83.1,472.0 "), std::string::npos) << "k = 60, x = 83.05 rounds up";
}

// An hour at one image every 15 ms is 240,000 images; the strip keeps the
// highest of each stretch so that the document stays small.
TEST(LevelPlot, AnHourOfPointerImagesStaysASmallDocument) {
  audio::PlotData data;
  for (int s = 1; s <= 3600; ++s) data.seconds.push_back({s * 44100u, -20, -25, 100});
  data.pointerImages.assign(240000, 3);
  data.pointerImages[123456] = 20;
  const std::string svg = audio::levelPlotSvg(data);
  EXPECT_LT(svg.size(), 600000u);
  const std::string strip = polylineOfColour(svg, kPointerColour);
  EXPECT_LE(count(strip, ","), 4000u);
  EXPECT_NE(strip.find(",472.0 "), std::string::npos) << "the single image 20 is kept";  // the top of its panel
}

// Long files are read in minutes; the target is a line with its level.
TEST(LevelPlot, MinutesOnLongFilesAndALineAtTheTarget) {
  audio::PlotData data;
  for (int s = 1; s <= 1800; ++s) data.seconds.push_back({s * 44100u, -20, -25, 100});
  data.targetDecibels = -35;
  data.targetLabel = "--target 18";
  const std::string svg = audio::levelPlotSvg(data);
  EXPECT_NE(svg.find(">25 min</text>"), std::string::npos);
  EXPECT_EQ(svg.find(" s</text>"), std::string::npos);
  EXPECT_NE(svg.find("<line x1=\"70.0\" y1=\"166.0\" x2=\"940.0\" y2=\"166.0\" stroke=\"#2a5db0\""), std::string::npos)
      << "half way down the level panel";
  EXPECT_NE(svg.find(">--target 18</text>"), std::string::npos);
}

TEST(LevelPlot, TitleIsEscaped) {
  audio::PlotData data;
  data.title = "a<b & c>d.wav";
  const std::string svg = audio::levelPlotSvg(data);
  EXPECT_NE(svg.find("a&lt;b &amp; c&gt;d.wav"), std::string::npos);
}

}  // namespace
