// The host as a command-line program: runs a WAV file through dsp_orlix.dll
// and vis_quillet.dll as the player would, writes the leveled WAV and reports
// what the plug-ins did, as a table, a summary and a plot.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "frequency_row.h"
#include "level_plot.h"
#include "levels.h"
#include "pending_file.h"
#include "plug_ins.h"
#include "progress_line.h"
#include "stopwatch.h"
#include "test_signal.h"
#include "version.h"
#include "wav_file.h"

namespace {

using host::HostError;

constexpr const char* kDemoInput = "level-demo-input.wav";
constexpr const char* kDemoOutput = "level-demo.wav";
// Shorter files scroll their table past quickly enough.
constexpr double kProgressAfterSeconds = 60;
// The shell's code for a program stopped by Ctrl-C (128 + SIGINT).
constexpr int kInterruptedExit = 130;

// Set by Ctrl-C or a closing console; the work stops at the next block and
// unwinds, removing what it had begun.
volatile LONG interruptRequested = 0;
HANDLE cleanedUp = CreateEventA(nullptr, TRUE, FALSE, nullptr);

struct Interrupted {};

void stopIfInterrupted() {
  if (interruptRequested) throw Interrupted{};
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  InterlockedExchange(&interruptRequested, 1);
  // After a close, logoff or shutdown the system ends the process once this
  // returns: give the work time to remove its files first.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) WaitForSingleObject(cleanedUp, 4000);
  return TRUE;
}

std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string decibelText(double decibels) { return decibels > -200 ? formatted("%.1f", decibels) : "-inf"; }

// Time spent in one stage, summed over its calls.
class StageClock {
 public:
  template <class Work>
  void time(Work work) {
    const host::Stopwatch watch;
    work();
    seconds_ += watch.seconds();
  }
  double seconds() const { return seconds_; }

 private:
  double seconds_ = 0;
};

std::string settingsText(const leveler::LevelerSettings& settings) {
  std::string text;
  for (const leveler::SettingField& field : leveler::kSettingFields)
    text += (text.empty() ? "" : " ") + std::string(field.key) + "=" + std::to_string(field.get(settings));
  return text;
}

std::FILE* openForWriting(const std::string& path) {
  return _wfopen(host::wide(path).c_str(), L"wb");
}

// A file of the report, written under a temporary name that is opened at
// once, so that an unwritable path is refused before any audio is read.
class ReportFile {
 public:
  explicit ReportFile(const std::string& path) : pending_(path), file_(openForWriting(pending_.temporaryPath())) {
    if (!file_) throw HostError(path + ": cannot be written (missing folder, no permission, or a folder of that name)");
  }
  ~ReportFile() {
    if (file_) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }
  void commit() {
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    std::fclose(file_);
    file_ = nullptr;
    if (!written) throw HostError(pending_.finalPath() + ": cannot be written (disk full?)");
    pending_.commit();
  }

 private:
  host::PendingFile pending_;
  std::FILE* file_;
};

struct RunReport {
  std::vector<audio::PlotSecond> seconds;
  std::vector<double> inputLevels, outputLevels;
  std::vector<int> pointerImages;
  int pointerIntervalMs = 15;
  double audioSeconds = 0, wallSeconds = 0, levelerSeconds = 0, spectrumSeconds = 0, renderSeconds = 0;
  std::uint64_t clippedSamples = 0;
};

void printTableHeader(std::FILE* table) {
  std::fprintf(table, "%8s %11s %9s %8s %14s %13s %12s %8s\n", "time s", "input dBFS", "gain %", "gain dB",
               "window filled", "samples used", "output dBFS", "pointer");
}

std::string gainDecibels(double percent) { return percent > 0 ? formatted("%+.1f", 20 * std::log10(percent / 100)) : "-"; }

void printTableRow(std::FILE* table, double seconds, double inDb, double outDb, const host::DialogStatistics& statistics,
                   int image) {
  auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
  std::fprintf(table, "%8.1f %11s %9s %8s %14s %13s %12s %8s\n", seconds, decibelText(inDb).c_str(),
               orDash(statistics.gain).c_str(), gainDecibels(statistics.gainPercent()).c_str(),
               orDash(statistics.filled).c_str(), orDash(statistics.used).c_str(), decibelText(outDb).c_str(),
               image >= 0 ? std::to_string(image).c_str() : "-");
}

// Every render interval of audio, a row from the latest output, as the player does while playing.
void renderDueRows(host::MeterThread& meter, audio::SpectrumAnalyzer& spectrum, StageClock& spectrumRows,
                   std::uint64_t& renders, int intervalMs, std::uint64_t rate) {
  for (std::uint64_t at; (at = (renders + 1) * intervalMs * rate / 1000) <= spectrum.framesAppended(); ++renders) {
    std::uint8_t* row = meter.nextRow();
    spectrumRows.time([&] { spectrum.rowEndingAt(at, row); });
    meter.render();
  }
}

// Reads the input block by block, levels it if `leveler` is set and hands
// the meter a spectrum row every render interval if `meter` is, and writes
// the output.
RunReport run(audio::WavReader& reader, audio::WavWriter& writer, host::LevelerPlugIn* leveler,
              host::MeterThread* meter, bool shortBlocks, std::FILE* table, host::ProgressLine& progress) {
  const audio::WavFormat& format = reader.format();
  const std::size_t length = shortBlocks ? 576 : 1152;
  const int channels = format.channels;
  const std::uint64_t rate = format.sampleRate;
  std::vector<float> block(channels * length);
  audio::SpectrumAnalyzer spectrum;
  audio::SecondLevels seconds(rate, reader.frameCount());
  RunReport report;
  report.audioSeconds = static_cast<double>(reader.frameCount()) / rate;
  StageClock levelerClock, spectrumRows;
  double waits = 0;
  report.pointerIntervalMs = meter ? meter->renderInterval() : 15;
  std::uint64_t renders = 0;
  host::DialogStatistics statistics;
  auto addRow = [&](std::uint64_t endFrame, double inDb, double outDb) {
    report.seconds.push_back({endFrame, inDb, outDb, statistics.gainPercent()});
    report.inputLevels.push_back(inDb);
    report.outputLevels.push_back(outDb);
    if (table)
      printTableRow(table, static_cast<double>(endFrame) / rate, inDb, outDb, statistics, meter ? meter->latestImage() : -1);
  };

  if (leveler) leveler->start();
  if (meter) meter->start();
  const host::Stopwatch wall;  // from here on, the pipeline alone
  for (std::uint64_t done = 0; reader.framesLeft() > 0;) {
    stopIfInterrupted();
    const std::size_t frames = reader.readPlanar(block.data(), length);
    if (leveler) {
      seconds.measureInput(block.data(), length, frames, channels);
      levelerClock.time([&] { leveler->process(block.data(), shortBlocks); });
    }
    writer.writePlanar(block.data(), length, frames);
    if (meter) {
      spectrumRows.time([&] { spectrum.append(block.data(), length, frames, channels); });
      renderDueRows(*meter, spectrum, spectrumRows, renders, report.pointerIntervalMs, rate);
    }
    if (leveler) {
      if (seconds.blockEndsASecond()) waits += leveler->readStatistics(statistics);
      seconds.measureOutput(block.data(), length, channels, addRow);
    }
    done += frames;
    progress.update(static_cast<double>(done) / reader.frameCount());
  }
  writer.close();
  if (meter) report.pointerImages = meter->finish();
  report.wallSeconds = wall.seconds() - waits;
  progress.clear();
  if (leveler) leveler->finish();
  report.levelerSeconds = levelerClock.seconds();
  report.spectrumSeconds = spectrumRows.seconds();
  report.renderSeconds = meter ? meter->renderSeconds() : 0;
  report.clippedSamples = writer.clippedSamples();
  return report;
}

std::string spreadText(const std::vector<double>& levels, const std::vector<double>& inputLevels) {
  const audio::LevelSpread spread = audio::spreadOf(levels, inputLevels);
  const std::string silence = "input above " + formatted("%.0f", audio::kSilenceDecibels) + " dBFS";
  if (spread.audible == 0) return "no second with " + silence;
  return "seconds from " + decibelText(spread.quiet) + " to " + decibelText(spread.loud) +
         " dBFS (10th to 90th percentile of the " + std::to_string(spread.audible) + " seconds with " + silence +
         "): spread " + formatted("%.1f", spread.spread()) + " dB";
}

std::string speedText(double audioSeconds, double seconds) {
  const double factor = seconds > 0 ? audioSeconds / seconds : 0;
  return seconds > 0 ? formatted(factor < 100 ? "%.1fx realtime" : "%.0fx realtime", factor) : "too fast to time";
}

std::string formatText(const audio::WavFormat& format) {
  return audio::describe(format.encoding) + (format.channels == 1 ? " mono " : " stereo ") +
         std::to_string(format.sampleRate) + " Hz";
}

// Checked before anything is created: no output may overwrite the input, nor
// take the place of a folder only once all the work is done.
void refuseToOverwrite(const std::string& input, const std::string& output) {
  if (host::sameFile(input, output))
    throw HostError(output + ": is the input file; the output needs a name of its own");
  if (host::isFolder(output)) throw HostError(output + ": is a folder; name the output file");
}

std::unique_ptr<audio::WavWriter> createWriter(const host::PendingFile& file, const audio::WavReader& reader) {
  try {
    return std::make_unique<audio::WavWriter>(file.temporaryPath(), reader.format(), reader.otherChunks(),
                                              reader.frameCount());
  } catch (const audio::AudioError&) {
    throw HostError(file.finalPath() + ": cannot be written (missing folder, no permission, or a folder of that name)");
  }
}

void printNotes(const audio::WavReader& reader, const std::string& path) {
  for (const std::string& note : reader.notes()) std::printf("Note: %s: %s\n", path.c_str(), note.c_str());
}

// Checked before anything is created: no output may be the input or another output.
void refuseClashingOutputs(const std::string& input, const std::vector<std::string>& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    refuseToOverwrite(input, outputs[i]);
    for (std::size_t j = 0; j < i; ++j)
      if (host::sameFile(outputs[i], outputs[j])) throw HostError(outputs[i] + ": is also " + outputs[j]);
  }
}

void printLevelingPlan(const cli::Invocation& options, const audio::WavReader& reader, double audioSeconds,
                       const std::string& dspDll, const std::string& visDll, bool metered) {
  printNotes(reader, options.input);
  std::printf("Leveling %s (%s, %.1f s) through %s%s\n", options.input.c_str(), formatText(reader.format()).c_str(),
              audioSeconds, host::baseName(dspDll).c_str(),
              metered ? (" and metering it through " + host::baseName(visDll)).c_str() : "");
  std::printf("Settings %s written to plugin.ini beside a copy of %s in a temporary folder of its own (removed at "
              "the end) before loading it\n", settingsText(options.settings).c_str(), host::baseName(dspDll).c_str());
  std::printf("Blocks of %d samples per channel through %s; gain, window filled and samples used as the leveler's "
              "dialog shows them\n", options.shortBlocks ? 576 : 1152, options.shortBlocks ? "processShort" : "processLong");
}

audio::PlotData plotData(const cli::Invocation& options, std::uint32_t sampleRate, const RunReport& report,
                         const std::string& dspDll, const std::string& visDll, bool metered) {
  audio::PlotData data;
  data.title = host::baseName(options.input) + " through " + host::baseName(dspDll) + " (" +
               cli::optionsText(options.settings) + ")" +
               (metered ? " and " + host::baseName(visDll) : "");
  data.sampleRate = sampleRate;
  data.seconds = report.seconds;
  data.pointerIntervalMs = report.pointerIntervalMs;
  data.pointerImages = report.pointerImages;
  if (options.settings.Scale > 0) {
    data.targetDecibels = 20 * std::log10(options.settings.Scale / 1000.0);
    data.targetLabel = "--target " + std::to_string(options.settings.Scale) + ": mean magnitude " +
                       cli::thousandthsInDecibels(options.settings.Scale) + " dBFS";
  }
  return data;
}

void printLevelingSummary(const cli::Invocation& options, const audio::WavFormat& format, const RunReport& report,
                          bool metered, const std::string& plotPath, bool tableToFile) {
  std::printf("%sInput:  %s\n", options.quiet ? "" : "\n", spreadText(report.inputLevels, report.inputLevels).c_str());
  std::printf("Output: %s\n", spreadText(report.outputLevels, report.inputLevels).c_str());
  if (format.isInteger())
    std::printf("Clipped when writing %s: %llu samples (the leveler itself never limits)\n",
                audio::describe(format.encoding).c_str(), static_cast<unsigned long long>(report.clippedSamples));
  else
    std::printf("Written as %s: nothing clipped, values beyond full scale are kept\n",
                audio::describe(format.encoding).c_str());
  const std::string meterTimes = metered ? ", spectrum rows " + speedText(report.audioSeconds, report.spectrumSeconds) +
                                               ", the meter's render " + speedText(report.audioSeconds, report.renderSeconds) +
                                               " on its own thread"
                                         : "; no meter";
  std::printf("Time: %.3f s for %.1f s of audio, %s (leveler alone %s%s; the waits for the dialog's statistics not "
              "counted)\n", report.wallSeconds, report.audioSeconds,
              speedText(report.audioSeconds, report.wallSeconds).c_str(),
              speedText(report.audioSeconds, report.levelerSeconds).c_str(), meterTimes.c_str());
  std::printf("Leveled WAV: %s\nPlot:        %s\n", options.output.c_str(), plotPath.c_str());
  if (tableToFile) std::printf("Table:       %s\n", options.table.c_str());
}

int level(const cli::Invocation& options) {
  audio::WavReader reader(options.input);
  const std::string plotPath = options.plot.empty() ? cli::withExtension(options.output, ".svg") : options.plot;
  const bool tableToFile = !options.table.empty() && options.table != "-";
  std::vector<std::string> outputs = {options.output, plotPath};
  if (tableToFile) outputs.push_back(options.table);
  refuseClashingOutputs(options.input, outputs);
  for (const std::string& path : outputs) host::PendingFile::removeLeftoversBeside(path);
  host::removeStalePluginFolders();

  host::PendingFile output(options.output);
  const std::unique_ptr<audio::WavWriter> writer = createWriter(output, reader);
  ReportFile plot(plotPath);
  std::unique_ptr<ReportFile> tableFile = tableToFile ? std::make_unique<ReportFile>(options.table) : nullptr;

  const std::string dspDll = options.dspDll.empty() ? host::besideThisProgram("dsp_orlix.dll") : options.dspDll;
  const std::string visDll = options.visDll.empty() ? host::besideThisProgram("vis_quillet.dll") : options.visDll;
  host::LevelerPlugIn leveler(dspDll, options.settings, reader.format().channels);
  std::unique_ptr<host::MeterThread> meter = options.noMeter ? nullptr : std::make_unique<host::MeterThread>(visDll);

  const double audioSeconds = static_cast<double>(reader.frameCount()) / reader.format().sampleRate;
  const bool onTerminal = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR || options.progress;
  host::ProgressLine progress(onTerminal && !options.quiet && options.table != "-" && audioSeconds > kProgressAfterSeconds
                                  ? stdout : nullptr, audioSeconds);
  std::FILE* table = tableToFile ? tableFile->get() : options.quiet || progress.shown() ? nullptr : stdout;

  if (!options.quiet) {
    printLevelingPlan(options, reader, audioSeconds, dspDll, visDll, meter != nullptr);
    if (table == stdout) printTableHeader(stdout);
  }
  if (tableToFile) printTableHeader(table);
  std::fflush(stdout);
  const RunReport report = run(reader, *writer, &leveler, meter.get(), options.shortBlocks, table, progress);

  const std::string svg = audio::levelPlotSvg(plotData(options, reader.format().sampleRate, report, dspDll, visDll, meter != nullptr));
  std::fwrite(svg.data(), 1, svg.size(), plot.get());
  output.commit();
  plot.commit();
  if (tableFile) tableFile->commit();
  printLevelingSummary(options, reader.format(), report, meter != nullptr, plotPath, tableToFile);
  return 0;
}

int copy(const cli::Invocation& options) {
  audio::WavReader reader(options.input);
  refuseToOverwrite(options.input, options.output);
  host::PendingFile::removeLeftoversBeside(options.output);
  host::PendingFile output(options.output);
  const std::unique_ptr<audio::WavWriter> writer = createWriter(output, reader);
  host::ProgressLine noProgress(nullptr, 0);
  const RunReport report = run(reader, *writer, nullptr, nullptr, options.shortBlocks, nullptr, noProgress);
  output.commit();
  printNotes(reader, options.input);
  std::printf("Copied %s (%s, %.1f s) to %s in %.3f s: %s\n", options.input.c_str(), formatText(reader.format()).c_str(),
              report.audioSeconds, options.output.c_str(), report.wallSeconds,
              speedText(report.audioSeconds, report.wallSeconds).c_str());
  return 0;
}

void generate(const std::string& path, double seconds) {
  audio::WavFormat format;  // 16-bit stereo, 44.1 kHz
  host::PendingFile::removeLeftoversBeside(path);
  host::PendingFile file(path);
  std::unique_ptr<audio::WavWriter> writer;
  try {
    writer = std::make_unique<audio::WavWriter>(file.temporaryPath(), format);
  } catch (const audio::AudioError&) {
    throw HostError(path + ": cannot be written (missing folder, no permission, or a folder of that name)");
  }
  audio::TestSignal signal(format.sampleRate);
  constexpr std::size_t kLength = 4096;
  std::vector<float> block(audio::kTestSignalChannels * kLength);
  for (std::uint64_t left = static_cast<std::uint64_t>(seconds * format.sampleRate); left > 0;) {
    stopIfInterrupted();
    const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(left, kLength));
    signal.next(block.data(), kLength, frames);
    writer->writePlanar(block.data(), kLength, frames);
    left -= frames;
  }
  writer->close();
  file.commit();
}

int dispatch(cli::Invocation options) {
  switch (options.command) {
    case cli::Command::Help:
      std::fputs(cli::usageText().c_str(), stdout);
      return 0;
    case cli::Command::Version:
      std::printf("host %s (the Orlix plug-ins' stand-in player)\n", ORLIX_VERSION_TEXT);
      return 0;
    case cli::Command::Generate:
      generate(options.output, options.generateSeconds);
      std::printf("Wrote %.1f s of test signal to %s\n", options.generateSeconds, options.output.c_str());
      return 0;
    case cli::Command::Copy:
      return copy(options);
    case cli::Command::Level:
      if (options.input.empty()) {
        generate(kDemoInput, audio::kTestPatternSeconds);
        if (!options.quiet) std::printf("Generated a %.0f s test signal: %s\n", audio::kTestPatternSeconds, kDemoInput);
        options.input = kDemoInput, options.output = kDemoOutput;
      }
      return level(options);
  }
  return 0;
}

// The command line in its wide form, as UTF-8: file names in any script.
std::vector<std::string> arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 1; i < count; ++i) result.push_back(host::utf8(wide[i]));
  LocalFree(wide);
  return result;
}

}  // namespace

int main() {
  // Lines end in LF, and text is UTF-8, wherever the output goes.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  cli::Invocation options;
  try {
    options = cli::parseCommandLine(arguments());
  } catch (const cli::UsageError& e) {
    std::fprintf(stderr, "host: %s\nhost --help shows the usage\n", e.what());
    return 2;
  }
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  int code = 1;
  try {
    code = dispatch(options);
  } catch (const Interrupted&) {
    std::fflush(stdout);
    std::fprintf(stderr, "\nhost: interrupted; the unfinished output was removed\n");
    code = kInterruptedExit;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "host: %s\n", e.what());
  }
  SetEvent(cleanedUp);
  return code;
}
