/*
 * Words the results of a run for people: a table row per second, a closing summary and the title
 * and target line of the plot. Numbers pass through formatted(), levels through decibelText() and
 * speeds through speedText(), so the same value reads alike wherever it appears. Table rows go to
 * the FILE the caller passes, the notes and the summary to textStream(), which main redirects when
 * standard output carries audio.
 */
#include "level_report.h"

#include <cmath>

#include "levels.h"
#include "plugin_host.h"
#include "print_now.h"

namespace host {
namespace {

// Minus infinity, the level of pure silence, fails the comparison too, so it never reaches the
// number format.
std::string decibelText(double decibels) { return decibels > -200 ? formatted("%.1f", decibels) : "-inf"; }

// An amplitude ratio: 100 percent gives +0.0, 200 gives +6.0 and 50 gives -6.0. Zero has no
// logarithm and prints as a dash.
std::string gainDecibels(double percent) { return percent > 0 ? formatted("%+.1f", 20 * std::log10(percent / 100)) : "-"; }

// The input's levels are passed for the output's line as well, since the silence threshold in the
// text refers to the input in both.
std::string spreadText(const std::vector<double>& levels, const std::vector<double>& inputLevels) {
  const audio::LevelSpread spread = audio::spreadOf(levels, inputLevels);
  const std::string silence = "input above " + formatted("%.0f", audio::kSilenceDecibels) + " dBFS";
  // Without an audible second there are no percentiles to report.
  if (spread.audible == 0) return "no second with " + silence;
  return "seconds from " + decibelText(spread.quiet) + " to " + decibelText(spread.loud) +
         " dBFS (10th to 90th percentile of the " + std::to_string(spread.audible) + " seconds with " + silence +
         "): spread " + formatted("%.1f", spread.spread()) + " dB";
}

}  // namespace

// The format must consume exactly one double. Text beyond 63 characters is cut off by snprintf,
// not written past the buffer.
std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// One decimal below a factor of 100, none from there on: 90 s of audio in 4 s is "22.5x realtime",
// 600 s in 4 s is "150x realtime". A time of zero is caught before the division.
std::string speedText(double audioSeconds, double seconds) {
  const double factor = seconds > 0 ? audioSeconds / seconds : 0;
  return seconds > 0 ? formatted(factor < 100 ? "%.1fx realtime" : "%.0fx realtime", factor) : "too fast to time";
}

std::string formatText(const audio::WavFormat& format) {
  const std::string channels = format.channels == 1   ? "mono"
                               : format.channels == 2 ? "stereo"
                                                      : std::to_string(format.channels) + " channels";
  return audio::describe(format.encoding) + " " + channels + " " + std::to_string(format.sampleRate) + " Hz";
}

void printNotes(const audio::WavReader& reader, const std::string& path) {
  for (const std::string& note : reader.notes()) printNow(textStream(), "Note: %s: %s\n", path.c_str(), note.c_str());
}

// The column widths must stay equal to those in printTableRow(), or headings and values drift
// apart.
void printTableHeader(std::FILE* table) {
  printNow(table, "%8s %11s %9s %8s %14s %13s %12s %8s\n", "time s", "input dBFS", "gain %", "gain dB",
           "window filled", "samples used", "output dBFS", "pointer");
}

void printTableRow(std::FILE* table, double seconds, double inDb, double outDb, const DialogStatistics& statistics,
                   int image) {
  // An empty statistic becomes a dash, so its column isn't left blank.
  auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  // A negative image number means there is no pointer to show; 0 is a valid image.
  printNow(table, "%8.1f %11s %9s %8s %14s %13s %12s %8s\n", seconds, decibelText(inDb).c_str(),
           orDash(statistics.gain).c_str(), gainDecibels(statistics.gainPercent()).c_str(),
           orDash(statistics.filled).c_str(), orDash(statistics.used).c_str(), decibelText(outDb).c_str(),
           image >= 0 ? std::to_string(image).c_str() : "-");
}

audio::PlotData plotData(const cli::Invocation& options, const std::string& inputName, std::uint32_t sampleRate,
                         const RunReport& report, const std::string& dspDll, const std::string& visDll, bool metered) {
  audio::PlotData data;
  data.title = baseName(inputName) + " through " + baseName(dspDll) + " (" + cli::optionsText(options.settings) +
               ")" + (metered ? " and " + baseName(visDll) : "");
  data.sampleRate = sampleRate;
  data.seconds = report.seconds;
  data.pointerIntervalMs = report.pointerIntervalMs;
  data.pointerImages = report.pointerImages;
  // Scale counts thousandths of full scale: 1000 is 0 dBFS and 500 about -6.0. Dividing by 1000.0
  // avoids integer division, which would turn 500 into 0. At zero the logarithm is undefined, so
  // the target fields keep their defaults.
  if (options.settings.Scale > 0) {
    data.targetDecibels = 20 * std::log10(options.settings.Scale / 1000.0);
    data.targetLabel = "--target " + std::to_string(options.settings.Scale) + ": mean magnitude " +
                       cli::thousandthsInDecibels(options.settings.Scale) + " dBFS";
  }
  return data;
}

void printLevelingSummary(const cli::Invocation& options, const audio::WavFormat& format, const RunReport& report,
                          bool metered, const std::string& plotPath, bool tableToFile) {
  // The empty line sets the summary off from the plan and table, which a quiet run doesn't print.
  printNow(textStream(), "%sInput:  %s\n", options.quiet ? "" : "\n",
           spreadText(report.inputLevels, report.inputLevels).c_str());
  printNow(textStream(), "Output: %s\n", spreadText(report.outputLevels, report.inputLevels).c_str());
  // The cast matches %llu whichever type std::uint64_t is on the platform.
  const auto beyond = static_cast<unsigned long long>(report.samplesBeyondFullScale);
  if (format.isInteger())
    printNow(textStream(), "Clipped when writing %s: %llu samples beyond full scale (the leveler itself never limits)\n",
             audio::describe(format.encoding).c_str(), beyond);
  else
    printNow(textStream(), "Written as %s: %llu samples beyond full scale, kept as they are (the leveler itself never limits)\n",
             audio::describe(format.encoding).c_str(), beyond);
  // Both variants start with their own punctuation because they continue the parenthesis after the
  // leveler's speed.
  const std::string meterTimes = metered ? ", spectrum rows " + speedText(report.audioSeconds, report.spectrumSeconds) +
                                               " and the meter's render " +
                                               speedText(report.audioSeconds, report.renderSeconds) + " on its own thread"
                                         : "; no meter";
  // The time is a sum over the copies, so the speed understates what they reach side by side: four
  // copies busy 5 s each on 200 s of audio show 10.0x, not 40.0x. With no copies the text is
  // empty.
  const std::string statisticsTimes =
      report.statisticsCopies == 0 ? ""
      : "; the statistics from " +
            (report.statisticsCopies == 1 ? std::string("a copy's dialog ")
                                          : std::to_string(report.statisticsCopies) + " copies' dialogs ") +
            speedText(report.audioSeconds, report.statisticsSeconds) +
            (report.statisticsCopies == 1 ? "" : " (their times summed)") + " beside it";
  printNow(textStream(), "Time: %.3f s for %.1f s of audio, %s (leveler alone %s%s%s)\n", report.wallSeconds,
           report.audioSeconds, speedText(report.audioSeconds, report.wallSeconds).c_str(),
           speedText(report.audioSeconds, report.levelerSeconds).c_str(), meterTimes.c_str(), statisticsTimes.c_str());
  printNow(textStream(), "Leveled WAV: %s\n", options.output == cli::kStream ? "standard output" : options.output.c_str());
  if (!plotPath.empty()) printNow(textStream(), "Plot:        %s\n", plotPath.c_str());
  if (tableToFile) printNow(textStream(), "Table:       %s\n", options.table.c_str());
}

}  // namespace host
