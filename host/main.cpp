// The host as a command-line program: runs a WAV file through dsp_orlix.dll
// and vis_quillet.dll as the player would, writes the leveled WAV and reports
// what the plug-ins did, as a table, a summary and a plot.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "interruption.h"
#include "level_pipeline.h"
#include "level_plan.h"
#include "level_report.h"
#include "output_files.h"
#include "plug_ins.h"
#include "print_now.h"
#include "progress_line.h"
#include "standard_streams.h"
#include "test_signal.h"
#include "version.h"

namespace {

constexpr const char* kDemoInput = "level-demo-input.wav";
constexpr const char* kDemoOutput = "level-demo.wav";
// Shorter files scroll their table past quickly enough.
constexpr double kProgressAfterSeconds = 60;

// Where the lines go: standard error once standard output carries the audio.
bool onTerminal(const cli::Invocation& options) {
  const DWORD lines = options.output == cli::kStream ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  return GetFileType(GetStdHandle(lines)) == FILE_TYPE_CHAR || options.progress;
}

// The input, a file or standard input.
std::unique_ptr<audio::WavReader> openInput(const cli::Invocation& options, const std::string& name) {
  if (options.input != cli::kStream) return std::make_unique<audio::WavReader>(options.input);
  return std::make_unique<audio::WavReader>(host::standardInput(), name);
}

// The frames a run keeps room for: the input's, or for a stream of unknown
// length twice what it is said to last, and ten minutes more, else a day.
std::uint64_t roomFrames(const cli::Invocation& options, const audio::WavReader& reader) {
  if (reader.lengthKnown()) return reader.frameCount();
  const double seconds =
      options.inputSeconds > 0 ? std::max(2 * options.inputSeconds, options.inputSeconds + 600) : cli::kMostStreamSeconds;
  return static_cast<std::uint64_t>(seconds * reader.format().sampleRate);
}

// The chunks an output file carries: the input's, and where a stream of a
// format other than PCM comes without a fact chunk (its writer could not
// give the frame count, as ffmpeg gives none in a pipe), one, as a file of
// that format has; the writer gives it the count.
std::vector<audio::WavChunk> chunksOfTheOutputFile(const cli::Invocation& options, const audio::WavReader& reader) {
  std::vector<audio::WavChunk> chunks = reader.otherChunks();
  const bool hasFact =
      std::any_of(chunks.begin(), chunks.end(), [](const audio::WavChunk& chunk) { return chunk.id == "fact"; });
  if (options.input == cli::kStream && !reader.format().isInteger() && !hasFact)
    chunks.insert(chunks.begin(), audio::WavChunk{"fact", std::vector<unsigned char>(4)});
  return chunks;
}

int level(const cli::Invocation& options) {
  const bool toStream = options.output == cli::kStream;
  if (toStream) host::sendTextTo(stderr);  // standard output carries the audio alone
  else host::refuseNameOfAnotherFormat(options.output);
  const host::LevelPlan plan = host::planLevel(options);
  const std::unique_ptr<audio::WavReader> input = openInput(options, plan.inputName);
  audio::WavReader& reader = *input;
  if (options.input != cli::kStream) host::refuseClashingOutputs(options.input, plan.outputs(options));
  for (const std::string& path : plan.outputs(options)) host::PendingFile::removeLeftoversBeside(path);

  const std::uint64_t room = roomFrames(options, reader);
  std::unique_ptr<host::PendingFile> output = toStream ? nullptr : std::make_unique<host::PendingFile>(options.output);
  const std::unique_ptr<audio::WavWriter> writer =
      toStream ? std::make_unique<audio::WavWriter>(host::standardOutput(), "standard output", reader.format(),
                                                    reader.otherChunks())
               : host::createWriter(*output, reader.format(),
                                    reader.lengthKnown() ? reader.frameCount()
                                                         : static_cast<std::uint64_t>(options.inputSeconds *
                                                                                      reader.format().sampleRate),
                                    chunksOfTheOutputFile(options, reader));
  std::unique_ptr<host::ReportFile> plot =
      plan.plotPath.empty() ? nullptr : std::make_unique<host::ReportFile>(plan.plotPath);
  std::unique_ptr<host::ReportFile> tableFile =
      plan.tableToFile ? std::make_unique<host::ReportFile>(options.table) : nullptr;

  const audio::WavFormat& format = reader.format();
  host::LevelerPlugIn leveler(plan.dspDll, options.settings, format.channels);
  const host::HandOver handOver = options.destroyPointers ? host::HandOver::Destroyed : host::HandOver::Kept;
  std::unique_ptr<host::MeterThread> meter =
      options.noMeter ? nullptr : std::make_unique<host::MeterThread>(plan.visDll, handOver, plan.spectrumHelper);

  const double audioSeconds = reader.lengthKnown() ? static_cast<double>(reader.frameCount()) / format.sampleRate
                                                   : options.inputSeconds;
  // A stream of unknown length may be long.
  const bool longEnough = audioSeconds > kProgressAfterSeconds || !reader.lengthKnown();
  host::ProgressLine progress(onTerminal(options) && !options.quiet && options.table != "-" && longEnough
                                  ? host::textStream() : nullptr, audioSeconds);
  std::FILE* table = plan.tableToFile ? tableFile->get() : options.quiet || progress.shown() ? nullptr : host::textStream();
  // The copies' statistics show in the table and the plot alone: where neither
  // is made, loading the copies and opening their dialogs would buy nothing.
  const std::uint64_t seconds = (room + format.sampleRate - 1) / format.sampleRate;
  std::unique_ptr<host::StatisticsPass> statistics =
      table || plot ? std::make_unique<host::StatisticsPass>(plan.dspDll, options.settings, format.channels,
                                                             options.shortBlocks, seconds, plan.dialogs)
                    : nullptr;

  if (!options.quiet) {
    host::printLevelingPlan(options, plan, reader, meter != nullptr, statistics != nullptr);
    if (table == host::textStream()) host::printTableHeader(table);
  }
  if (plan.tableToFile) host::printTableHeader(table);
  const host::RunReport report = host::runPipeline(reader, *writer, &leveler, statistics.get(), meter.get(),
                                                   options.shortBlocks, table, progress, room);

  if (plot) {
    const std::string svg = audio::levelPlotSvg(host::plotData(options, plan.inputName, format.sampleRate, report,
                                                               plan.dspDll, plan.visDll, meter != nullptr));
    std::fwrite(svg.data(), 1, svg.size(), plot->get());
  }
  if (output) output->commit();
  if (plot) plot->commit();
  if (tableFile) tableFile->commit();
  host::printLevelingSummary(options, format, report, meter != nullptr, plan.plotPath, plan.tableToFile);
  return 0;
}

int copy(const cli::Invocation& options) {
  host::refuseNameOfAnotherFormat(options.output);
  audio::WavReader reader(options.input);
  host::refuseToOverwrite(options.input, options.output);
  host::PendingFile::removeLeftoversBeside(options.output);
  host::PendingFile output(options.output);
  const std::unique_ptr<audio::WavWriter> writer = host::createWriter(output, reader);
  host::ProgressLine noProgress(nullptr, 0);
  const host::RunReport report =
      host::runPipeline(reader, *writer, nullptr, nullptr, nullptr, options.shortBlocks, nullptr, noProgress,
                        reader.frameCount());
  output.commit();
  host::printNotes(reader, options.input);
  host::printNow(host::textStream(), "Copied %s (%s, %.1f s) to %s in %.3f s: %s\n", options.input.c_str(),
                 host::formatText(reader.format()).c_str(), report.audioSeconds, options.output.c_str(),
                 report.wallSeconds, host::speedText(report.audioSeconds, report.wallSeconds).c_str());
  return 0;
}

// Past 6 h 45 min the signal is written as RF64, as level writes a long output.
void generate(const std::string& path, double seconds) {
  audio::WavFormat format;  // 16-bit stereo, 44.1 kHz
  const auto frames = static_cast<std::uint64_t>(seconds * format.sampleRate);
  host::refuseNameOfAnotherFormat(path);
  host::PendingFile::removeLeftoversBeside(path);
  host::PendingFile file(path);
  const std::unique_ptr<audio::WavWriter> writer = host::createWriter(file, format, frames);
  audio::TestSignal signal(format.sampleRate);
  constexpr std::size_t kLength = 4096;
  std::vector<float> block(audio::kTestSignalChannels * kLength);
  for (std::uint64_t left = frames; left > 0;) {
    host::stopIfInterrupted();
    const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(left, kLength));
    signal.next(block.data(), kLength, frames);
    writer->writePlanar(block.data(), kLength, frames);
    left -= frames;
  }
  writer->close();
  file.commit();
}

// Runs `work`, saying on standard error what stopped it; its exit code.
template <class Work>
int reported(Work work) {
  try {
    return work();
  } catch (const cli::UsageError& e) {
    host::printNow(stderr, "host: %s\nhost --help shows the usage\n", e.what());
    return 2;
  } catch (const host::Interrupted&) {
    host::printNow(stderr, "\nhost: interrupted; the unfinished output was removed\n");
    return host::kInterruptedExit;
  } catch (const std::exception& e) {
    host::printNow(stderr, "host: %s\n", e.what());
    return 1;
  }
}

// One request's `host level` run; its streams must be the ones its mode frames.
int levelRequest(const std::vector<std::string>& fields) {
  std::vector<std::string> arguments{"level"};
  arguments.insert(arguments.end(), fields.begin() + 1, fields.end());
  const cli::Invocation options = cli::parseCommandLine(arguments);
  const bool inputFramed = fields[0][0] == 'S', outputFramed = fields[0][1] == 'S';
  if (options.command != cli::Command::Level || options.input.empty() ||
      (options.input == cli::kStream) != inputFramed || (options.output == cli::kStream) != outputFramed)
    throw cli::UsageError("batch: a request of mode " + fields[0] + " names IN and OUT, '-' where S frames it");
  return level(options);
}

// `host batch`: files leveled one after the other in one process, so that a
// job of many files starts Wine and the host once. Each request (see
// FramedStandardStreams) begins with its mode, S or F for the input and the
// output (framed on the standard streams, or a file), then the arguments of
// `host level`; its lines, all on standard error, end with 0x1E "end" and
// its exit code. An interrupt ends the batch.
int batch() {
  host::sendTextTo(stderr);
  host::removeStalePluginFolders();  // once: each file's copy of the leveler is removed with its run
  host::FramedStandardStreams streams;
  std::vector<std::string> fields;
  while (streams.nextRequest(fields)) {
    const std::string mode = fields.empty() ? "" : fields[0];
    if (mode.size() != 2 || mode.find_first_not_of("SF") != std::string::npos) {
      host::printNow(stderr, "host: batch: a request begins with its mode, SS, SF, FS or FF\n");
      return 2;
    }
    streams.beginFile(mode[0] == 'S', mode[1] == 'S');
    const int code = reported([&] { return levelRequest(fields); });
    if (code == host::kInterruptedExit) return code;
    streams.endFile();
    host::printNow(stderr, "\x1e" "end %d\n", code);
  }
  return 0;
}

int dispatch(cli::Invocation options) {
  switch (options.command) {
    case cli::Command::Help:
      host::printNow(host::textStream(), "%s", cli::usageText().c_str());
      return 0;
    case cli::Command::Version:
      host::printNow(host::textStream(), "host %s (the Orlix plug-ins' stand-in player)\n", ORLIX_VERSION_TEXT);
      return 0;
    case cli::Command::Generate:
      generate(options.output, options.generateSeconds);
      host::printNow(host::textStream(), "Wrote %.1f s of test signal to %s\n", options.generateSeconds, options.output.c_str());
      return 0;
    case cli::Command::Copy:
      return copy(options);
    case cli::Command::Batch:
      return batch();
    case cli::Command::Level:
      if (options.input.empty()) {
        generate(kDemoInput, audio::kTestPatternSeconds);
        if (!options.quiet)
          host::printNow(host::textStream(), "Generated a %.0f s test signal: %s\n", audio::kTestPatternSeconds, kDemoInput);
        options.input = kDemoInput, options.output = kDemoOutput;
      }
      host::removeStalePluginFolders();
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
  host::watchForInterrupts();
  const int code = reported([] { return dispatch(cli::parseCommandLine(arguments())); });
  host::cleanedUp();
  return code;
}
