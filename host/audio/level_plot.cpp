#include "level_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace audio {
namespace {

constexpr double kWidth = 960, kLeft = 70, kRight = 20, kPlotWidth = kWidth - kLeft - kRight;
constexpr double kFloorDecibels = -70;
constexpr int kHighestImage = 20;
constexpr std::size_t kMostPointerPoints = 2000;

struct Panel {
  double top, height;
  double low, high;  // value range, bottom to top
  bool logarithmic;
  double y(double value) const {
    const double v = logarithmic ? std::log10(value) : value;
    const double lo = logarithmic ? std::log10(low) : low, hi = logarithmic ? std::log10(high) : high;
    return top + height * (1 - (std::min(std::max(v, lo), hi) - lo) / (hi - lo));
  }
};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string whole(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

class Svg {
 public:
  explicit Svg(double duration) : duration_(duration > 0 ? duration : 1) {}
  double x(double seconds) const { return kLeft + kPlotWidth * seconds / duration_; }

  void text(double x, double y, const std::string& content, const char* anchor = "start", int size = 12) {
    out_ << "<text x=\"" << number(x) << "\" y=\"" << number(y) << "\" font-size=\"" << size
         << "\" text-anchor=\"" << anchor << "\">" << escaped(content) << "</text>\n";
  }
  void line(double x1, double y1, double x2, double y2, const char* colour) {
    out_ << "<line x1=\"" << number(x1) << "\" y1=\"" << number(y1) << "\" x2=\"" << number(x2) << "\" y2=\""
         << number(y2) << "\" stroke=\"" << colour << "\" stroke-width=\"1\"/>\n";
  }
  void polyline(const std::vector<std::pair<double, double>>& points, const char* colour) {
    if (points.empty()) return;
    out_ << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\" points=\"";
    for (const auto& [px, py] : points) out_ << number(px) << ',' << number(py) << ' ';
    out_ << "\"/>\n";
  }
  void frame(const Panel& panel, const std::string& label) {
    out_ << "<rect x=\"" << kLeft << "\" y=\"" << panel.top << "\" width=\"" << kPlotWidth << "\" height=\""
         << panel.height << "\" fill=\"#fbfbfb\" stroke=\"#888\"/>\n";
    text(kLeft, panel.top - 6, label, "start", 12);
  }
  void yTick(const Panel& panel, double value, const std::string& label) {
    const double y = panel.y(value);
    line(kLeft, y, kLeft + kPlotWidth, y, "#e2e2e2");
    text(kLeft - 6, y + 4, label, "end", 11);
  }
  std::string finish(double height) {
    std::ostringstream document;
    document << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << height
             << "\" viewBox=\"0 0 " << kWidth << ' ' << height << "\" font-family=\"sans-serif\">\n"
             << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
             << out_.str() << "</svg>\n";
    return document.str();
  }

 private:
  static std::string escaped(const std::string& text) {
    std::string result;
    for (const char c : text) {
      if (c == '<') result += "&lt;";
      else if (c == '>') result += "&gt;";
      else if (c == '&') result += "&amp;";
      else result += c;
    }
    return result;
  }

  double duration_;
  std::ostringstream out_;
};

double niceStep(double duration) {
  for (const double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1800.0, 3600.0})
    if (duration / step <= 12) return step;
  return 7200;
}

}  // namespace

std::string levelPlotSvg(const PlotData& data) {
  const double pointerSpan = data.pointerImages.size() * data.pointerInterval;
  const double duration = std::max(data.seconds.empty() ? 0.0 : data.seconds.back().endSeconds, pointerSpan);
  Svg svg(duration);
  svg.text(kLeft, 24, data.title, "start", 14);

  const Panel levels{56, 220, kFloorDecibels, 0, false};
  svg.frame(levels, "level, dBFS (RMS per second)");
  for (double db = kFloorDecibels; db <= 0; db += 10) svg.yTick(levels, db, whole(db));

  double lowestGain = 100, highestGain = 100;
  for (const PlotSecond& s : data.seconds)
    if (s.gainPercent > 0) lowestGain = std::min(lowestGain, s.gainPercent), highestGain = std::max(highestGain, s.gainPercent);
  const double gainLow = std::pow(10, std::floor(std::log10(lowestGain))), gainHigh = std::pow(10, std::ceil(std::log10(highestGain)));
  const Panel gain{304, 140, gainLow, std::max(gainHigh, gainLow * 10), true};
  svg.frame(gain, "gain of the leveler, % (as its dialog shows it)");
  for (double decade = gain.low; decade <= gain.high * 1.001; decade *= 10) {
    svg.yTick(gain, decade, whole(decade));
    if (decade * 3 < gain.high) svg.yTick(gain, decade * 3, whole(decade * 3));
  }

  const Panel pointer{472, 90, 0, kHighestImage, false};
  svg.frame(pointer, "pointer image index (quillet)");
  for (int image = 0; image <= kHighestImage; image += 5) svg.yTick(pointer, image, std::to_string(image));

  const double axisY = pointer.top + pointer.height;
  const double step = niceStep(duration);
  for (double t = 0; t <= duration + 1e-9; t += step) {
    svg.line(svg.x(t), axisY, svg.x(t), axisY + 5, "#888");
    svg.text(svg.x(t), axisY + 18, whole(t) + " s", "middle", 11);
  }

  std::vector<std::pair<double, double>> input, output, gainLine;
  for (const PlotSecond& s : data.seconds) {
    input.emplace_back(svg.x(s.endSeconds), levels.y(s.inputDecibels));
    output.emplace_back(svg.x(s.endSeconds), levels.y(s.outputDecibels));
    if (s.gainPercent > 0) {
      gainLine.emplace_back(svg.x(s.endSeconds), gain.y(s.gainPercent));
    } else if (!gainLine.empty()) {  // unknown or zero: the line pauses
      svg.polyline(gainLine, "#2a7f3f");
      gainLine.clear();
    }
  }
  svg.polyline(input, "#9a9a9a");
  svg.polyline(output, "#d0601b");
  svg.polyline(gainLine, "#2a7f3f");

  // The meter changes image every few renders: each point shows the highest
  // image of its stretch, as a step.
  const std::size_t bucket = std::max<std::size_t>(1, (data.pointerImages.size() + kMostPointerPoints - 1) / kMostPointerPoints);
  std::vector<std::pair<double, double>> images;
  for (std::size_t first = 0; first < data.pointerImages.size(); first += bucket) {
    const std::size_t last = std::min(first + bucket, data.pointerImages.size());
    const int highest = *std::max_element(data.pointerImages.begin() + first, data.pointerImages.begin() + last);
    const double y = pointer.y(std::max(highest, 0));
    images.emplace_back(svg.x(first * data.pointerInterval), y);
    images.emplace_back(svg.x(last * data.pointerInterval), y);
  }
  svg.polyline(images, "#5b3fa8");

  const double legendY = axisY + 40;
  svg.line(kLeft, legendY - 4, kLeft + 24, legendY - 4, "#9a9a9a");
  svg.text(kLeft + 30, legendY, "input level");
  svg.line(kLeft + 130, legendY - 4, kLeft + 154, legendY - 4, "#d0601b");
  svg.text(kLeft + 160, legendY, "output level");
  svg.line(kLeft + 270, legendY - 4, kLeft + 294, legendY - 4, "#2a7f3f");
  svg.text(kLeft + 300, legendY, "gain");
  svg.line(kLeft + 360, legendY - 4, kLeft + 384, legendY - 4, "#5b3fa8");
  svg.text(kLeft + 390, legendY, "pointer image");
  return svg.finish(legendY + 16);
}

}  // namespace audio
