#include "level_pipeline.h"

#include "frequency_row.h"
#include "interruption.h"
#include "level_report.h"
#include "levels.h"
#include "stopwatch.h"

namespace host {
namespace {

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

// Every render interval of audio, a row from the latest output, as the player does while playing.
void renderDueRows(MeterThread& meter, const audio::MonoHistory& history, std::uint64_t& renders, int intervalMs,
                   std::uint64_t rate) {
  for (std::uint64_t at; (at = (renders + 1) * intervalMs * rate / 1000) <= history.framesAppended(); ++renders) {
    history.windowEndingAt(at, meter.nextWindow());
    meter.render();
  }
}

}  // namespace

RunReport runPipeline(audio::WavReader& reader, audio::WavWriter& writer, LevelerPlugIn* leveler, MeterThread* meter,
                      bool shortBlocks, std::FILE* table, ProgressLine& progress) {
  const audio::WavFormat& format = reader.format();
  const std::size_t length = shortBlocks ? 576 : 1152;
  const int channels = format.channels;
  const std::uint64_t rate = format.sampleRate;
  std::vector<float> block(channels * length);
  audio::MonoHistory history(audio::monoMixWeights(channels, format.channelMask));
  audio::SecondLevels seconds(rate, reader.frameCount());
  RunReport report;
  report.audioSeconds = static_cast<double>(reader.frameCount()) / rate;
  StageClock levelerClock;
  report.pointerIntervalMs = meter ? meter->renderInterval() : 15;
  std::uint64_t renders = 0;
  DialogStatistics statistics;
  auto addRow = [&](std::uint64_t endFrame, double inDb, double outDb) {
    report.seconds.push_back({endFrame, inDb, outDb, statistics.gainPercent()});
    report.inputLevels.push_back(inDb);
    report.outputLevels.push_back(outDb);
    if (table)
      printTableRow(table, static_cast<double>(endFrame) / rate, inDb, outDb, statistics, meter ? meter->latestImage() : -1);
  };

  if (leveler) leveler->start();
  if (meter) meter->start();
  const Stopwatch wall;  // from here on, the pipeline alone
  for (std::uint64_t done = 0; reader.framesLeft() > 0;) {
    stopIfInterrupted();
    const std::size_t frames = reader.readPlanar(block.data(), length);
    if (leveler) {
      seconds.measureInput(block.data(), length, frames, channels);
      levelerClock.time([&] { leveler->process(block.data(), shortBlocks); });
    }
    writer.writePlanar(block.data(), length, frames);
    if (meter) {
      history.append(block.data(), length, frames);
      renderDueRows(*meter, history, renders, report.pointerIntervalMs, rate);
    }
    if (leveler) {
      if (seconds.blockEndsASecond()) leveler->readStatistics(statistics);
      seconds.measureOutput(block.data(), length, channels, addRow);
    }
    done += frames;
    progress.update(static_cast<double>(done) / reader.frameCount());
  }
  writer.close();
  if (meter) report.pointerImages = meter->finish();
  report.wallSeconds = wall.seconds() - (leveler ? leveler->statisticsWaits() : 0);
  progress.clear();
  if (leveler) leveler->finish();
  report.levelerSeconds = levelerClock.seconds();
  report.statisticsWaits = leveler ? leveler->statisticsWaits() : 0;
  report.spectrumSeconds = meter ? meter->rowSeconds() : 0;
  report.renderSeconds = meter ? meter->renderSeconds() : 0;
  report.clippedSamples = writer.clippedSamples();
  return report;
}

}  // namespace host
