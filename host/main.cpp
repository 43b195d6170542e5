// The host as a command-line program: runs a WAV file through dsp_orlix.dll
// and quillet.dll as the player would, writes the leveled WAV and reports
// what the plug-ins did, as a table, a summary and a plot.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cursor_recorder.h"
#include "level_plot.h"
#include "leveler_settings.h"
#include "levels.h"
#include "pending_file.h"
#include "plugin_host.h"
#include "pointer_art.h"
#include "frequency_row.h"
#include "statistics_dialog.h"
#include "test_signal.h"
#include "vis_host.h"
#include "wav_file.h"

namespace {

using host::HostError;

constexpr const char* kUsage =
    "usage: host level [IN.wav OUT.wav] [options]   level a WAV file (without files: a generated 60 s signal)\n"
    "       host copy IN.wav OUT.wav [--short]      the same reading and writing, no plug-ins (a benchmark floor)\n"
    "       host generate OUT.wav [--seconds N]     write the test signal (16-bit stereo, 44.1 kHz)\n"
    "options of level:\n"
    "  --target N      target mean magnitude in thousandths of full scale, 0 to 50 (Scale, default 30)\n"
    "  --cutoff N      cutoff magnitude in thousandths, 1 to 100 (Initial, default 10)\n"
    "  --window N      window length in blocks, 0 to 2000 (Frames, default 1000)\n"
    "  --mode M        sliding or fixed window (Sliding, default sliding)\n"
    "  --short         576-sample blocks through processShort instead of 1152 through processLong\n"
    "  --dsp DLL       the leveler (default: dsp_orlix.dll beside host.exe)\n"
    "  --vis DLL       the pointer meter (default: quillet.dll beside host.exe)\n"
    "  --plot FILE     the plot (default: OUT with the extension .svg)\n";

constexpr const char* kDemoInput = "level-demo-input.wav";
constexpr const char* kDemoOutput = "level-demo.wav";
constexpr double kProgressAfterSeconds = 10;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string baseName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

std::string withExtension(const std::string& path, const char* extension) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of("\\/");
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? path.substr(0, dot) : path) + extension;
}

std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string decibelText(double decibels) { return decibels > -200 ? formatted("%.1f", decibels) : "-inf"; }

class Stopwatch {
 public:
  Stopwatch() {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
  }
  double seconds() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start_.QuadPart) / frequency_.QuadPart;
  }

 private:
  LARGE_INTEGER frequency_, start_;
};

// Time spent in one stage, summed over its calls.
class StageClock {
 public:
  template <class Work>
  void time(Work work) {
    const Stopwatch watch;
    work();
    seconds_ += watch.seconds();
  }
  double seconds() const { return seconds_; }

 private:
  double seconds_ = 0;
};

struct Options {
  std::string input, output, plot;
  std::string dspDll = host::besideThisProgram("dsp_orlix.dll");
  std::string visDll = host::besideThisProgram("quillet.dll");
  leveler::LevelerSettings settings;
  bool shortBlocks = false;
  double generateSeconds = audio::kTestPatternSeconds;
};

const leveler::SettingField& settingField(const std::string& key) {
  for (const leveler::SettingField& field : leveler::kSettingFields)
    if (key == field.key) return field;
  throw std::logic_error("no setting " + key);
}

// The plug-in would quietly replace a value out of range: refuse it instead.
std::uint32_t settingValue(const std::string& option, const std::string& key, const char* text) {
  const leveler::SettingField& field = settingField(key);
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end || end == text || value < static_cast<long>(field.minValue) || value > static_cast<long>(field.maxValue))
    throw UsageError("host: " + option + " " + text + ": " + key + " goes from " + std::to_string(field.minValue) +
                     " to " + std::to_string(field.maxValue));
  return static_cast<std::uint32_t>(value);
}

Options parseOptions(int argc, char** argv, std::vector<std::string>& positional) {
  Options options;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw UsageError("host: " + arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--target") options.settings.Scale = settingValue(arg, "Scale", value());
    else if (arg == "--cutoff") options.settings.Initial = settingValue(arg, "Initial", value());
    else if (arg == "--window") options.settings.Frames = settingValue(arg, "Frames", value());
    else if (arg == "--mode") {
      const std::string mode = value();
      if (mode != "sliding" && mode != "fixed") throw UsageError("host: --mode is sliding or fixed, not " + mode);
      options.settings.Sliding = mode == "sliding";
    } else if (arg == "--short") options.shortBlocks = true;
    else if (arg == "--dsp") options.dspDll = value();
    else if (arg == "--vis") options.visDll = value();
    else if (arg == "--plot") options.plot = value();
    else if (arg == "--seconds") {
      options.generateSeconds = std::atof(value());
      if (!(options.generateSeconds > 0 && options.generateSeconds <= 24 * 3600))
        throw UsageError("host: --seconds wants a duration from 0 to 86400");
    } else if (arg.rfind("--", 0) == 0) throw UsageError("host: unknown option " + arg);
    else positional.push_back(arg);
  }
  return options;
}

std::string iniSection(const leveler::LevelerSettings& settings) {
  std::string text = "[Quindle v1.0]\r\n";
  for (const leveler::SettingField& field : leveler::kSettingFields)
    text += std::string(field.key) + "=" + std::to_string(field.get(settings)) + "\r\n";
  return text;
}

std::string settingsText(const leveler::LevelerSettings& settings) {
  std::string text;
  for (const leveler::SettingField& field : leveler::kSettingFields)
    text += (text.empty() ? "" : " ") + std::string(field.key) + "=" + std::to_string(field.get(settings));
  return text;
}

// Messages of the plug-in classes name the DLL's copy; the user knows the
// original, and the Windows error number alone says little.
HostError aboutUserDll(const HostError& error, const std::string& copyPath, const std::string& userPath) {
  std::string message = error.what();
  if (message.rfind(copyPath, 0) == 0) message.erase(0, copyPath.size() + (message.compare(copyPath.size(), 2, ": ") == 0 ? 2 : 1));
  for (std::size_t at; (at = message.find(copyPath)) != std::string::npos;) message.replace(at, copyPath.size(), "it");
  const std::string badFormat = "error " + std::to_string(ERROR_BAD_EXE_FORMAT);
  if (const std::size_t at = message.find(badFormat); at != std::string::npos)
    message.replace(at, badFormat.size(), "not a 32-bit Windows DLL");
  return HostError(userPath + ": " + message);
}

std::unique_ptr<host::PluginFolder> folderFor(const std::string& dllPath) {
  try {
    return std::make_unique<host::PluginFolder>(dllPath);
  } catch (const HostError&) {
    throw HostError(dllPath + ": cannot be read (missing or not accessible)");
  }
}

// Which of the meter's 21 images a pointer is: its pictures, as loaded from
// the DLL's own resources.
class PointerImages {
 public:
  explicit PointerImages(HMODULE meter) {
    for (int index = 0; index < quillet::kPointerCount; ++index) {
      const int resource = quillet::pointerResourceId(index);
      const HCURSOR pointer = LoadCursorA(meter, MAKEINTRESOURCEA(resource));
      if (!pointer) throw HostError("the meter has no pointer resource " + std::to_string(resource));
      pictures_.push_back(host::capturePointer(pointer));
    }
  }
  // -1 for a pointer that is none of them (the one restored at finish).
  int indexOf(const host::PointerPicture& picture) const {
    for (int index = 0; index < quillet::kPointerCount; ++index)
      if (pictures_[index].opaqueCount() == picture.opaqueCount() && pictures_[index] == picture) return index;
    return -1;
  }

 private:
  std::vector<host::PointerPicture> pictures_;
};

// Both plug-ins loaded from folders of their own, driven as the player
// drives them: the leveler with its dialog open for the statistics, the
// meter with its pointer installations recorded instead of made.
class PlugIns {
 public:
  PlugIns(const Options& options, int channels)
      : visDll_(options.visDll), dspFolder_(folderFor(options.dspDll)), visFolder_(folderFor(options.visDll)) {
    dspFolder_->writeIni(iniSection(options.settings));
    try {
      dsp_ = std::make_unique<host::DspPlugin>(dspFolder_->dllPath(), channels);
    } catch (const HostError& e) {
      throw aboutUserDll(e, dspFolder_->dllPath(), options.dspDll);
    }
    try {
      vis_ = std::make_unique<host::VisPlugin>(visFolder_->dllPath());
      images_ = std::make_unique<PointerImages>(vis_->instance());
      recorder_ = std::make_unique<host::CursorRecorder>(vis_->instance());
    } catch (const HostError& e) {
      throw aboutUserDll(e, visFolder_->dllPath(), options.visDll);
    }
  }

  const host::PluginFolder& dspFolder() const { return *dspFolder_; }
  const host::DspPlugin& dsp() const { return *dsp_; }
  host::VisPlugin& vis() const { return *vis_; }

  ~PlugIns() {
    if (started_) try {
        finish();
      } catch (const HostError&) {  // already on an error path
      }
  }

  void start() {
    dsp_->start();
    started_ = true;
    try {
      dialog_ = std::make_unique<host::StatisticsDialog>(*dsp_);
    } catch (const HostError& e) {
      std::printf("Note: %s; gain, window filled and samples used stay empty\n", e.what());
    }
    if (vis_->start() != 0) throw HostError(visDll_ + ": the meter's start slot failed");
    noteInstallations();
  }

  // The image installed by the render just made. The meter's hidden window
  // lives on this thread, which therefore handles its messages between
  // renders as a player's visualization thread does.
  int render() {
    vis_->render();
    noteInstallations();
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    return lastImage_;
  }

  // Returns the seconds spent waiting for the dialog.
  double readStatistics(host::DialogStatistics& statistics) { return dialog_ ? dialog_->read(statistics) : 0; }

  void finish() {
    started_ = false;
    if (dialog_) dialog_->pressOk();
    vis_->finish();
    noteInstallations();
    dsp_->finish();
  }

 private:
  void noteInstallations() {
    const auto& installations = recorder_->installations();
    for (; seen_ < installations.size(); ++seen_)
      lastImage_ = installations[seen_].valid ? images_->indexOf(installations[seen_].picture) : -1;
    // The recorder keeps every picture; a fresh one keeps memory flat over long files.
    if (seen_ >= kRecordingsKept) {
      recorder_.reset();
      recorder_ = std::make_unique<host::CursorRecorder>(vis_->instance());
      seen_ = 0;
    }
  }

  static constexpr std::size_t kRecordingsKept = 1000;

  std::string visDll_;
  std::unique_ptr<host::PluginFolder> dspFolder_, visFolder_;
  std::unique_ptr<host::DspPlugin> dsp_;
  std::unique_ptr<host::VisPlugin> vis_;
  std::unique_ptr<PointerImages> images_;
  std::unique_ptr<host::CursorRecorder> recorder_;
  std::unique_ptr<host::StatisticsDialog> dialog_;
  std::size_t seen_ = 0;
  int lastImage_ = -1;
  bool started_ = false;
};

class ProgressBar {
 public:
  explicit ProgressBar(bool shown) : shown_(shown) {}
  ~ProgressBar() { done(); }
  void update(double fraction) {
    const int percent = static_cast<int>(fraction * 100);
    if (!shown_ || percent == percent_) return;
    percent_ = percent;
    draw();
  }
  template <class Print>
  void around(Print print) {
    if (shown_ && percent_ >= 0) std::fprintf(stderr, "\r%60s\r", "");
    print();
    if (shown_ && percent_ >= 0) {
      std::fflush(stdout);
      draw();
    }
  }
  void done() {
    if (shown_ && percent_ >= 0) std::fprintf(stderr, "\r%60s\r", "");
    percent_ = -1;
  }

 private:
  void draw() const {
    const int filled = percent_ * 40 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", 40 - filled, "",
                 percent_);
  }
  bool shown_;
  int percent_ = -1;
};

struct RunReport {
  std::vector<audio::PlotSecond> seconds;
  std::vector<double> inputLevels, outputLevels;
  std::vector<int> pointerImages;
  double pointerInterval = 0.015;
  double audioSeconds = 0, wallSeconds = 0, levelerSeconds = 0, spectrumSeconds = 0, renderSeconds = 0;
  std::uint64_t clippedSamples = 0;
};

void printTableHeader() {
  std::printf("%8s %11s %9s %14s %13s %12s %8s\n", "time s", "input dBFS", "gain", "window filled", "samples used",
              "output dBFS", "pointer");
}

// Splits the audio into seconds and measures each before and after the
// plug-ins. A block may end a second (or several, at low rates).
class SecondLevels {
 public:
  SecondLevels(std::uint64_t rate, std::uint64_t totalFrames) : rate_(rate), totalFrames_(totalFrames) {}

  // Before leveling: the input levels of the seconds the block ends.
  void measureInput(const float* block, std::size_t length, std::size_t frames, int channels) {
    parts_.clear();
    inputs_.clear();
    for (std::size_t i = 0; i < frames;) {
      const std::uint64_t secondEnd = ((done_ + i) / rate_ + 1) * rate_;
      const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(frames, secondEnd - done_));
      parts_.push_back({i, end, done_ + end == secondEnd || done_ + end == totalFrames_});
      i = end;
    }
    for (const Part& part : parts_) {
      input_.add(block, length, part.begin, part.end, channels);
      if (part.endsSecond) inputs_.push_back(input_.decibels()), input_.clear();
    }
  }

  bool blockEndsASecond() const { return !inputs_.empty(); }

  // After leveling: row(end in seconds, input dBFS, output dBFS) for each
  // second the block ended.
  template <class Row>
  void measureOutput(const float* block, std::size_t length, int channels, Row row) {
    std::size_t ended = 0;
    for (const Part& part : parts_) {
      output_.add(block, length, part.begin, part.end, channels);
      if (!part.endsSecond) continue;
      row(static_cast<double>(done_ + part.end) / rate_, inputs_[ended++], output_.decibels());
      output_.clear();
    }
    if (!parts_.empty()) done_ += parts_.back().end;
  }

 private:
  struct Part {
    std::size_t begin, end;
    bool endsSecond;
  };
  std::uint64_t rate_, totalFrames_, done_ = 0;
  std::vector<Part> parts_;
  std::vector<double> inputs_;
  audio::LevelMeter input_, output_;
};

// Reads the input block by block, levels and meters it if `plugIns` is set,
// and writes the output.
RunReport run(audio::WavReader& reader, audio::WavWriter& writer, PlugIns* plugIns, bool shortBlocks) {
  const audio::WavFormat& format = reader.format();
  const std::size_t length = shortBlocks ? 576 : 1152;
  const int channels = format.channels;
  const std::uint64_t rate = format.sampleRate;
  std::vector<float> block(channels * length);
  audio::SpectrumAnalyzer spectrum;
  SecondLevels seconds(rate, reader.frameCount());
  RunReport report;
  report.audioSeconds = static_cast<double>(reader.frameCount()) / rate;
  ProgressBar progress(report.audioSeconds > kProgressAfterSeconds &&
                       GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR);
  StageClock leveler, spectrumRows, meter;
  double waits = 0;
  const int renderInterval = plugIns && plugIns->vis().module().renderInterval > 0
                                 ? plugIns->vis().module().renderInterval : 15;
  report.pointerInterval = renderInterval / 1000.0;
  std::uint64_t renders = 0;
  host::DialogStatistics statistics;
  auto printRow = [&](double endSeconds, double inDb, double outDb) {
    report.seconds.push_back({endSeconds, inDb, outDb, statistics.gainPercent()});
    report.inputLevels.push_back(inDb);
    report.outputLevels.push_back(outDb);
    const int image = report.pointerImages.empty() ? -1 : report.pointerImages.back();
    auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    progress.around([&] {
      std::printf("%8.1f %11s %9s %14s %13s %12s %8s\n", endSeconds, decibelText(inDb).c_str(),
                  orDash(statistics.gain).c_str(), orDash(statistics.filled).c_str(), orDash(statistics.used).c_str(),
                  decibelText(outDb).c_str(), image >= 0 ? std::to_string(image).c_str() : "-");
    });
  };

  if (plugIns) plugIns->start();
  const Stopwatch wall;  // from here on, the pipeline alone
  for (std::uint64_t done = 0; reader.framesLeft() > 0;) {
    const std::size_t frames = reader.readPlanar(block.data(), length);
    if (plugIns) {
      seconds.measureInput(block.data(), length, frames, channels);
      leveler.time([&] {
        if (shortBlocks) plugIns->dsp().processShort(block.data());
        else plugIns->dsp().processLong(block.data());
      });
    }
    writer.writePlanar(block.data(), length, frames);
    if (plugIns) {
      // Every render interval of audio, a row from the latest output, as the player does while playing.
      spectrumRows.time([&] { spectrum.append(block.data(), length, frames, channels); });
      for (std::uint64_t at; (at = (renders + 1) * renderInterval * rate / 1000) <= spectrum.framesAppended(); ++renders) {
        spectrumRows.time([&] { spectrum.rowEndingAt(at, plugIns->vis().module().spectrum[0]); });
        meter.time([&] { report.pointerImages.push_back(plugIns->render()); });
      }
      if (seconds.blockEndsASecond()) waits += plugIns->readStatistics(statistics);
      seconds.measureOutput(block.data(), length, channels, printRow);
    }
    done += frames;
    progress.update(static_cast<double>(done) / reader.frameCount());
  }
  writer.close();
  report.wallSeconds = wall.seconds() - waits;
  progress.done();
  if (plugIns) plugIns->finish();
  report.levelerSeconds = leveler.seconds();
  report.spectrumSeconds = spectrumRows.seconds();
  report.renderSeconds = meter.seconds();
  report.clippedSamples = writer.clippedSamples();
  return report;
}

std::string spreadText(const std::vector<double>& levels) {
  const audio::LevelSpread spread = audio::spreadOf(levels);
  if (spread.audible == 0) return "silent throughout";
  return "seconds from " + decibelText(spread.quiet) + " to " + decibelText(spread.loud) +
         " dBFS (10th to 90th percentile, silence left out): spread " + formatted("%.1f", spread.spread()) + " dB";
}

std::string speedText(double audioSeconds, double seconds) {
  return seconds > 0 ? formatted("%.0fx realtime", audioSeconds / seconds) : "too fast to time";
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
  const DWORD attributes = GetFileAttributesA(output.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw HostError(output + ": is a folder; name the output file");
}

std::unique_ptr<audio::WavWriter> createWriter(const host::PendingFile& file, const audio::WavFormat& format) {
  try {
    return std::make_unique<audio::WavWriter>(file.temporaryPath(), format);
  } catch (const audio::AudioError&) {
    throw HostError(file.finalPath() + ": cannot be written (missing folder, no permission, or a folder of that name)");
  }
}

int level(const Options& options) {
  audio::WavReader reader(options.input);
  const std::string plotPath = options.plot.empty() ? withExtension(options.output, ".svg") : options.plot;
  refuseToOverwrite(options.input, options.output);
  refuseToOverwrite(options.input, plotPath);
  if (host::sameFile(options.output, plotPath)) throw HostError(plotPath + ": is also the output WAV file");

  PlugIns plugIns(options, reader.format().channels);
  host::PendingFile output(options.output), plot(plotPath);
  const std::unique_ptr<audio::WavWriter> writer = createWriter(output, reader.format());

  std::printf("Leveling %s (%s, %.1f s) through %s and metering it through %s\n", options.input.c_str(),
              formatText(reader.format()).c_str(), static_cast<double>(reader.frameCount()) / reader.format().sampleRate,
              baseName(options.dspDll).c_str(), baseName(options.visDll).c_str());
  std::printf("Settings %s written to plugin.ini beside a copy of %s in %s (a folder of its own, removed at the "
              "end) before loading it\n", settingsText(options.settings).c_str(), baseName(options.dspDll).c_str(),
              plugIns.dspFolder().directory().c_str());
  std::printf("Blocks of %d samples per channel through %s; gain, window filled and samples used as the leveler's "
              "dialog shows them\n", options.shortBlocks ? 576 : 1152, options.shortBlocks ? "processShort" : "processLong");
  printTableHeader();
  const RunReport report = run(reader, *writer, &plugIns, options.shortBlocks);

  audio::PlotData data;
  data.title = baseName(options.input) + " through " + baseName(options.dspDll) + " (" + settingsText(options.settings) +
               ") and " + baseName(options.visDll);
  data.seconds = report.seconds;
  data.pointerInterval = report.pointerInterval;
  data.pointerImages = report.pointerImages;
  {
    std::ofstream svg(plot.temporaryPath(), std::ios::binary);
    svg << audio::levelPlotSvg(data);
    if (!svg.flush()) throw HostError(plotPath + ": cannot be written");
  }
  output.commit();
  plot.commit();

  std::printf("\nInput:  %s\n", spreadText(report.inputLevels).c_str());
  std::printf("Output: %s\n", spreadText(report.outputLevels).c_str());
  if (reader.format().isInteger())
    std::printf("Clipped when writing %s: %llu samples (the leveler itself never limits)\n",
                audio::describe(reader.format().encoding).c_str(), static_cast<unsigned long long>(report.clippedSamples));
  else
    std::printf("Written as %s: nothing clipped, values beyond full scale are kept\n",
                audio::describe(reader.format().encoding).c_str());
  std::printf("Time: %.3f s for %.1f s of audio, %s (leveler alone %s, spectrum rows %s, the meter's render %s; "
              "the waits for the dialog's statistics not counted)\n",
              report.wallSeconds, report.audioSeconds, speedText(report.audioSeconds, report.wallSeconds).c_str(),
              speedText(report.audioSeconds, report.levelerSeconds).c_str(),
              speedText(report.audioSeconds, report.spectrumSeconds).c_str(),
              speedText(report.audioSeconds, report.renderSeconds).c_str());
  std::printf("Leveled WAV: %s\nPlot:        %s\n", options.output.c_str(), plotPath.c_str());
  return 0;
}

int copy(const Options& options) {
  audio::WavReader reader(options.input);
  refuseToOverwrite(options.input, options.output);
  host::PendingFile output(options.output);
  const std::unique_ptr<audio::WavWriter> writer = createWriter(output, reader.format());
  const RunReport report = run(reader, *writer, nullptr, options.shortBlocks);
  output.commit();
  std::printf("Copied %s (%s, %.1f s) to %s in %.3f s: %s\n", options.input.c_str(), formatText(reader.format()).c_str(),
              report.audioSeconds, options.output.c_str(), report.wallSeconds,
              speedText(report.audioSeconds, report.wallSeconds).c_str());
  return 0;
}

void generate(const std::string& path, double seconds) {
  audio::WavFormat format;  // 16-bit stereo, 44.1 kHz
  host::PendingFile file(path);
  const std::unique_ptr<audio::WavWriter> writer = createWriter(file, format);
  audio::TestSignal signal(format.sampleRate);
  constexpr std::size_t kLength = 4096;
  std::vector<float> block(audio::kTestSignalChannels * kLength);
  for (std::uint64_t left = static_cast<std::uint64_t>(seconds * format.sampleRate); left > 0;) {
    const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(left, kLength));
    signal.next(block.data(), kLength, frames);
    writer->writePlanar(block.data(), kLength, frames);
    left -= frames;
  }
  writer->close();
  file.commit();
}

int dispatch(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  std::vector<std::string> files;
  Options options = parseOptions(argc, argv, files);
  if (command == "generate" && files.size() == 1) {
    generate(files[0], options.generateSeconds);
    std::printf("Wrote %.1f s of test signal to %s\n", options.generateSeconds, files[0].c_str());
    return 0;
  }
  if (command == "copy" && files.size() == 2) {
    options.input = files[0], options.output = files[1];
    return copy(options);
  }
  if (command == "level" && files.empty()) {
    generate(kDemoInput, audio::kTestPatternSeconds);
    std::printf("Generated a %.0f s test signal: %s\n", audio::kTestPatternSeconds, kDemoInput);
    options.input = kDemoInput, options.output = kDemoOutput;
    return level(options);
  }
  if (command == "level" && files.size() == 2) {
    options.input = files[0], options.output = files[1];
    return level(options);
  }
  throw UsageError(kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return dispatch(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s%s", e.what(), e.what()[std::strlen(e.what()) - 1] == '\n' ? "" : "\n");
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "host: %s\n", e.what());
    return 1;
  }
}
