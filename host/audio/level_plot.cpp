/*
 * Draws a leveling run as one SVG text. levelPlotSvg builds a TimeAxis reaching to the later end
 * of the audio and the pointer images, and each drawing function appends its elements to the same
 * Svg. The panel functions run first and return the Panel whose scale the curves then use; their
 * filled backgrounds would hide anything drawn earlier. The header is put in front only in finish,
 * when the height is known.
 */
#include "level_plot.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "levels.h"
#include "pointer_meter.h"

namespace audio {
namespace {

// Lengths in tenths of an SVG unit, the precision the document is written in.
using Tenths = long long;
constexpr Tenths kWidth = 9600, kLeft = 700, kRight = 200, kPlotWidth = kWidth - kLeft - kRight;
constexpr double kFloorDecibels = -70;
constexpr int kHighestImage = quillet::kPointerCount - 1;
// Limits the stretches pointerLine makes; each of them adds two points to the line.
constexpr std::size_t kMostPointerPoints = 2000;

// The sign is written apart because -5 / 10 is 0 and would lose it: -5 gives "-0.5", 123 gives
// "12.3".
std::string number(Tenths value) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%lld", value < 0 ? "-" : "", std::llabs(value) / 10, std::llabs(value) % 10);
  return text;
}

std::string whole(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

// Maps values to heights on the page, where y grows downwards, so `high` lies at `top`. `low` and
// `high` must differ, and both must be above 0 on a logarithmic panel.
struct Panel {
  Tenths top, height;
  double low, high;  // value range, bottom to top
  bool logarithmic;
  Tenths y(double value) const {
    const double v = logarithmic ? std::log10(value) : value;
    const double lo = logarithmic ? std::log10(low) : low, hi = logarithmic ? std::log10(high) : high;
    // Values outside the range are held at the panel's edge. With top 560, height 2200 and a range
    // of -70 to 0, -20 gives 560 + round(2200 * (1 - 50 / 70)) = 1189.
    return top + std::llround(static_cast<double>(height) * (1 - (std::min(std::max(v, lo), hi) - lo) / (hi - lo)));
  }
  // Exact for the pointer panel's whole image numbers.
  Tenths y(int value) const { return top + (height * (static_cast<Tenths>(high) - value)) / static_cast<Tenths>(high - low); }
  Tenths bottom() const { return top + height; }
};

// Time in milliframes (a thousandth of a frame), where both the seconds'
// frame counts and the pointer's milliseconds are whole numbers.
class TimeAxis {
 public:
  // A duration of at least 1 keeps x() from dividing by zero when there is nothing to plot.
  TimeAxis(std::uint64_t rate, std::uint64_t duration) : rate_(rate), duration_(std::max<std::uint64_t>(duration, 1)) {}
  std::uint64_t ofFrame(std::uint64_t frame) const { return frame * 1000; }
  // A millisecond is rate / 1000 frames, hence exactly `rate` milliframes.
  std::uint64_t ofMilliseconds(std::uint64_t ms) const { return ms * rate_; }
  std::uint64_t ofSeconds(std::uint64_t s) const { return s * 1000 * rate_; }
  // Rounded half up, in integers.
  Tenths x(std::uint64_t time) const {
    // Adding half the divisor before dividing does the rounding. For 3 s of 10 s at any rate this
    // is 700 + 8700 * 0.3 = 3310.
    return kLeft + static_cast<Tenths>((2 * static_cast<std::uint64_t>(kPlotWidth) * time + duration_) / (2 * duration_));
  }
  double seconds() const { return static_cast<double>(duration_) / (1000.0 * rate_); }

 private:
  std::uint64_t rate_, duration_;
};

// Elements are kept in the order of the calls, and later ones cover earlier ones. Only the content
// of text() is escaped; colours, anchors and dashes go into attributes as they are, so they must
// be plain literals.
class Svg {
 public:
  void text(Tenths x, Tenths y, const std::string& content, const char* anchor = "start", int size = 12) {
    out_ << "<text x=\"" << number(x) << "\" y=\"" << number(y) << "\" font-size=\"" << size
         << "\" text-anchor=\"" << anchor << "\">" << escaped(content) << "</text>\n";
  }
  void line(Tenths x1, Tenths y1, Tenths x2, Tenths y2, const char* colour, const char* dash = nullptr) {
    out_ << "<line x1=\"" << number(x1) << "\" y1=\"" << number(y1) << "\" x2=\"" << number(x2) << "\" y2=\""
         << number(y2) << "\" stroke=\"" << colour << "\" stroke-width=\"1\"";
    if (dash) out_ << " stroke-dasharray=\"" << dash << "\"";
    out_ << "/>\n";
  }
  void rect(Tenths x, Tenths y, Tenths width, Tenths height, const char* fill, const char* stroke = nullptr) {
    out_ << "<rect x=\"" << number(x) << "\" y=\"" << number(y) << "\" width=\"" << number(width) << "\" height=\""
         << number(height) << "\" fill=\"" << fill << "\"";
    if (stroke) out_ << " stroke=\"" << stroke << "\"";
    out_ << "/>\n";
  }
  void polyline(const std::vector<std::pair<Tenths, Tenths>>& points, const char* colour) {
    if (points.empty()) return;
    out_ << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\" points=\"";
    for (const auto& [px, py] : points) out_ << number(px) << ',' << number(py) << ' ';
    out_ << "\"/>\n";
  }
  void frame(const Panel& panel, const std::string& label) {
    rect(kLeft, panel.top, kPlotWidth, panel.height, "#fbfbfb", "#888");
    text(kLeft, panel.top - 60, label, "start", 12);
  }
  // The label's baseline is set 4 units below the grid line, so that the digits stand about level
  // with it.
  void yTick(Tenths y, const std::string& label) {
    line(kLeft, y, kLeft + kPlotWidth, y, "#e2e2e2");
    text(kLeft - 60, y + 40, label, "end", 11);
  }
  // Size and view box are in whole units, so `height` should be a multiple of ten tenths: 6180
  // gives 618.
  std::string finish(Tenths height) {
    std::ostringstream document;
    document << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth / 10 << "\" height=\"" << height / 10
             << "\" viewBox=\"0 0 " << kWidth / 10 << ' ' << height / 10 << "\" font-family=\"sans-serif\">\n"
             << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
             << out_.str() << "</svg>\n";
    return document.str();
  }

 private:
  // Quotes may stay as they are, since the result stands between tags and not in an attribute.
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

  std::ostringstream out_;
};

// At most a dozen labelled ticks, in seconds; minutes on long files.
std::uint64_t tickStep(double seconds) {
  // The first step that fits wins: 200 s is 13.3 steps of 15 s but 6.7 of 30 s, so 30 is taken.
  for (const std::uint64_t step : {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600})
    if (seconds / static_cast<double>(step) <= 12) return step;
  return 7200;
}

// Level in dBFS, with the seconds of silent input shaded, not drawn at the floor.
Panel levelPanel(Svg& svg, const PlotData& data, const TimeAxis& time) {
  const Panel levels{560, 2200, kFloorDecibels, 0, false};
  svg.frame(levels, "level, dBFS (RMS per second)");
  // The negated comparison counts NaN as silent too. The bounds check lets the loop below look one
  // second ahead at the end.
  auto silent = [&](std::size_t i) { return i < data.seconds.size() && !(data.seconds[i].inputDecibels > kSilenceDecibels); };
  for (std::size_t i = 0; i < data.seconds.size(); ++i) {
    if (!silent(i)) continue;
    const Tenths from = time.x(i == 0 ? 0 : time.ofFrame(data.seconds[i - 1].endFrame));
    while (silent(i + 1)) ++i;  // one band for a run of silent seconds
    // `i` is now the run's last silent second. The width is the difference of two rounded edges,
    // so the band ends exactly where x() puts that second's end.
    svg.rect(from, levels.top, time.x(time.ofFrame(data.seconds[i].endFrame)) - from, levels.height, "#e8e8f4");
  }
  // The cast selects the rounding overload that the curves use. The integer one cuts off and would
  // put the -20 tick at 1188, not 1189.
  for (int db = static_cast<int>(kFloorDecibels); db <= 0; db += 10) svg.yTick(levels.y(double(db)), std::to_string(db));
  return levels;
}

// Whole decades around every known gain, and 100 % always.
Panel gainPanel(Svg& svg, const PlotData& data) {
  // Starting both at 100 keeps 100 % in the range, even when no gain is known.
  double lowestGain = 100, highestGain = 100;
  for (const PlotSecond& s : data.seconds)
    if (s.gainPercent > 0) lowestGain = std::min(lowestGain, s.gainPercent), highestGain = std::max(highestGain, s.gainPercent);
  // Gains from 35 to 250 give a panel from 10 to 1000.
  const double gainLow = std::pow(10, std::floor(std::log10(lowestGain))), gainHigh = std::pow(10, std::ceil(std::log10(highestGain)));
  // If every gain is exactly 100, both bounds are 100; raising the upper one to 1000 keeps the
  // scale from dividing by zero.
  const Panel gain{3040, 1400, gainLow, std::max(gainHigh, gainLow * 10), true};
  svg.frame(gain, "gain of the leveler, % (as its dialog shows it)");
  // The small allowance keeps the top tick should rounding leave `decade` slightly above
  // `gain.high`.
  for (double decade = gain.low; decade <= gain.high * 1.001; decade *= 10) {
    svg.yTick(gain.y(decade), whole(decade));
    // Three times a decade lies near its middle on the logarithmic scale. The test leaves it out
    // above the top decade, where y() would hold it at the edge.
    if (decade * 3 < gain.high) svg.yTick(gain.y(decade * 3), whole(decade * 3));
  }
  return gain;
}

Panel pointerPanel(Svg& svg) {
  const Panel pointer{4720, 900, 0, kHighestImage, false};
  svg.frame(pointer, "pointer image index (quillet)");
  for (int image = 0; image <= kHighestImage; image += 5) svg.yTick(pointer.y(image), std::to_string(image));
  return pointer;
}

void timeTicks(Svg& svg, const TimeAxis& time, std::uint64_t end, Tenths axisY) {
  const std::uint64_t step = tickStep(time.seconds());
  // Every step from 60 up is a multiple of 60, so t / 60 loses nothing in the labels.
  const bool minutes = step >= 60;
  for (std::uint64_t t = 0; time.ofSeconds(t) <= end; t += step) {
    const Tenths x = time.x(time.ofSeconds(t));
    svg.line(x, axisY, x, axisY + 50, "#888");
    svg.text(x, axisY + 180, minutes ? std::to_string(t / 60) + " min" : std::to_string(t) + " s", "middle", 11);
  }
}

void targetLine(Svg& svg, const PlotData& data, const Panel& levels) {
  // The default target is NaN, which means no line and no label.
  if (!std::isfinite(data.targetDecibels)) return;
  const Tenths y = levels.y(data.targetDecibels);
  svg.line(kLeft, y, kLeft + kPlotWidth, y, "#2a5db0", "6 4");
  svg.text(kLeft + kPlotWidth - 40, y - 40, data.targetLabel, "end", 11);
}

// Silence has no level to draw: the line pauses there, as for an unknown gain.
void levelAndGainLines(Svg& svg, const PlotData& data, const TimeAxis& time, const Panel& levels, const Panel& gain) {
  // Each vector holds the current unbroken stretch of its line. An unknown value draws the stretch
  // and empties the vector, so the next known value starts a new polyline.
  std::vector<std::pair<Tenths, Tenths>> input, output, gainLine;
  auto extend = [&](std::vector<std::pair<Tenths, Tenths>>& points, bool known, Tenths x, Tenths y, const char* colour) {
    if (known) {
      points.emplace_back(x, y);
    } else if (!points.empty()) {
      svg.polyline(points, colour);
      points.clear();
    }
  };
  for (const PlotSecond& s : data.seconds) {
    const Tenths x = time.x(time.ofFrame(s.endFrame));
    // Only a level that is not finite breaks the line: a second at -65 dBFS lies in a shaded band
    // and is drawn as well.
    extend(input, std::isfinite(s.inputDecibels), x, levels.y(s.inputDecibels), "#9a9a9a");
    extend(output, std::isfinite(s.outputDecibels), x, levels.y(s.outputDecibels), "#d0601b");
    // The second test keeps an unknown or zero gain away from the logarithm; the 0 passed instead
    // is not used.
    extend(gainLine, s.gainPercent > 0, x, s.gainPercent > 0 ? gain.y(s.gainPercent) : 0, "#2a7f3f");
  }
  // Stretches that last until the final second have met no gap to draw them, so they are drawn
  // here.
  svg.polyline(input, "#9a9a9a");
  svg.polyline(output, "#d0601b");
  svg.polyline(gainLine, "#2a7f3f");
}

// The meter changes image every few renders: each point shows the highest
// image of its stretch, as a step.
void pointerLine(Svg& svg, const PlotData& data, const TimeAxis& time, const Panel& pointer) {
  // Rounded up, so that the stretches never exceed the limit: 5000 images give 6999 / 2000 = 3 per
  // stretch, hence 1667 stretches.
  const std::size_t bucket = std::max<std::size_t>(1, (data.pointerImages.size() + kMostPointerPoints - 1) / kMostPointerPoints);
  std::vector<std::pair<Tenths, Tenths>> images;
  for (std::size_t first = 0; first < data.pointerImages.size(); first += bucket) {
    const std::size_t last = std::min(first + bucket, data.pointerImages.size());
    const int highest = *std::max_element(data.pointerImages.begin() + first, data.pointerImages.begin() + last);
    // A stretch holding nothing but -1 is drawn at image 0.
    const Tenths y = pointer.y(std::max(highest, 0));
    images.emplace_back(time.x(time.ofMilliseconds(first * data.pointerIntervalMs)), y);
    // The stretch ends at the x where the next begins, which makes the change between them a
    // vertical edge.
    images.emplace_back(time.x(time.ofMilliseconds(last * data.pointerIntervalMs)), y);
  }
  svg.polyline(images, "#5b3fa8");
}

// The colours repeat those in levelAndGainLines, pointerLine and levelPanel and must change with
// them. `width` is the distance to the next entry, so a longer label needs a larger one.
void legend(Svg& svg, Tenths legendY) {
  struct Entry {
    const char* colour;
    const char* label;
    Tenths width;
  };
  Tenths x = kLeft;
  for (const Entry& entry : {Entry{"#9a9a9a", "input level", 1300}, Entry{"#d0601b", "output level", 1400},
                             Entry{"#2a7f3f", "gain", 900}, Entry{"#5b3fa8", "pointer image", 1500}}) {
    svg.line(x, legendY - 40, x + 240, legendY - 40, entry.colour);
    svg.text(x + 300, legendY, entry.label);
    x += entry.width;
  }
  svg.rect(x, legendY - 100, 240, 100, "#e8e8f4");
  svg.text(x + 300, legendY, "silent input (" + whole(kSilenceDecibels) + " dBFS or less)");
}

}  // namespace

std::string levelPlotSvg(const PlotData& data) {
  // A rate of 0 would make TimeAxis::seconds divide by zero.
  const std::uint64_t rate = std::max<std::uint32_t>(data.sampleRate, 1);
  const std::uint64_t audioEnd = data.seconds.empty() ? 0 : data.seconds.back().endFrame * 1000;
  const std::uint64_t pointerEnd = data.pointerImages.size() * static_cast<std::uint64_t>(data.pointerIntervalMs) * rate;
  // The ticks stop at this end, while TimeAxis raises a zero to 1 for itself; an empty run thus
  // gets the single tick "0 s".
  const std::uint64_t end = std::max(audioEnd, pointerEnd);
  const TimeAxis time(rate, end);
  Svg svg;
  svg.text(kLeft, 240, data.title, "start", 14);
  const Panel levels = levelPanel(svg, data, time);
  const Panel gain = gainPanel(svg, data);
  const Panel pointer = pointerPanel(svg);
  const Tenths axisY = pointer.bottom();
  timeTicks(svg, time, end, axisY);
  targetLine(svg, data, levels);
  levelAndGainLines(svg, data, time, levels, gain);
  pointerLine(svg, data, time, pointer);
  const Tenths legendY = axisY + 400;
  legend(svg, legendY);
  return svg.finish(legendY + 160);
}

}  // namespace audio
