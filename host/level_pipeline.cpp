/*
 * Runs audio block by block from the reader through the optional leveler to the writer, while
 * levels, statistics and meter renders are gathered alongside. Each block is overwritten in place
 * by the leveler, so input is measured before that step and output after it. Rows for finished
 * seconds are added at once but completed later, when their statistics and renders have caught up.
 * After the last block the writer is closed and the helpers are finished before the remaining rows
 * are completed and the timings collected.
 */
#include "level_pipeline.h"

#include <algorithm>
#include <cmath>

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
  // If the work throws, its time is not added.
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
  // Each position is computed from the render's index, so truncation does not add up: at 44100 Hz
  // and 15 ms the first two fall at frames 661 and 1323. One block may bring several renders due,
  // or none.
  for (std::uint64_t at; (at = (renders + 1) * intervalMs * rate / 1000) <= history.framesAppended(); ++renders) {
    history.windowEndingAt(at, meter.nextWindow());
    meter.render();
  }
}

}  // namespace

// A null leveler, statistics, meter or table switches that part off; without a leveler the samples
// are copied through and no rows of seconds are made.
RunReport runPipeline(audio::WavReader& reader, audio::WavWriter& writer, LevelerPlugIn* leveler,
                      StatisticsPass* statistics, MeterThread* meter, bool shortBlocks, std::FILE* table,
                      ProgressLine& progress, std::uint64_t roomFrames) {
  const audio::WavFormat& format = reader.format();
  const std::size_t length = LevelerPlugIn::blockLength(shortBlocks);
  const int channels = format.channels;
  const std::uint64_t rate = format.sampleRate;
  std::vector<float> block(channels * length);
  audio::MonoHistory history(audio::monoMixWeights(channels, format.channelMask));
  audio::SecondLevels seconds(rate);
  RunReport report;
  StageClock levelerClock;
  report.pointerIntervalMs = meter ? meter->renderInterval() : 15;
  std::uint64_t renders = 0;
  std::vector<std::uint64_t> rendersBySecond;  // renders handed over when each second ended
  // Called by measureOutput for a second that has ended. The gain stays NAN until completeSeconds
  // fills it in, and both lists grow together so that one index serves them.
  auto addRow = [&](std::uint64_t endFrame, double inDb, double outDb) {
    report.seconds.push_back({endFrame, inDb, outDb, NAN});
    report.inputLevels.push_back(inDb);
    report.outputLevels.push_back(outDb);
    rendersBySecond.push_back(renders);
  };
  // A second is complete once its statistics have been read and the meter
  // has made the renders handed over before it ended.
  std::size_t completed = 0;
  const DialogStatistics noStatistics;
  auto completeSeconds = [&](std::size_t ready) {
    // Stops at the first second that is not ready, so table rows come out in order and none is
    // printed twice.
    for (; completed < ready && (!meter || meter->rendersDone() >= rendersBySecond[completed]); ++completed) {
      const DialogStatistics& shown = statistics ? statistics->second(completed) : noStatistics;
      audio::PlotSecond& second = report.seconds[completed];
      second.gainPercent = shown.gainPercent();
      if (table)
        printTableRow(table, static_cast<double>(second.endFrame) / rate, second.inputDecibels,
                      second.outputDecibels, shown, meter ? meter->imageAfter(rendersBySecond[completed]) : -1);
    }
  };

  // The meter starts on its thread while the copies open their dialogs.
  if (meter) meter->start((roomFrames * 1000 + 999) / (report.pointerIntervalMs * rate));
  if (leveler) leveler->start();
  // When start() reports false the run goes on without statistics, and the report shows zeros for
  // them.
  if (statistics && !statistics->start()) statistics = nullptr;
  if (meter) meter->awaitStart();
  const Stopwatch wall;  // from here on, the pipeline alone
  for (std::uint64_t done = 0; !reader.atEnd();) {
    stopIfInterrupted();
    // Checked before reading, when the number of frames still to come is unknown, so room for a
    // full block is required.
    if (done + length > roomFrames && !reader.lengthKnown())
      throw audio::AudioError(reader.name() + ": runs past the " + std::to_string(roomFrames / rate) +
                              " s the run keeps room for (--input-seconds gives a stream's length)");
    const std::size_t frames = reader.readPlanar(block.data(), length);
    if (leveler) {
      // Must come before process(), which replaces the input samples in the block.
      seconds.measureInput(block.data(), length, frames, channels, reader.atEnd());
      if (statistics) statistics->beforeLeveling(block.data());
      levelerClock.time([&] { leveler->process(block.data(), shortBlocks); });
    }
    // Only the frames that came from the file are written, so the zeros padding the last block do
    // not lengthen the output.
    writer.writePlanar(block.data(), length, frames);
    if (meter) {
      history.append(block.data(), length, frames);
      renderDueRows(*meter, history, renders, report.pointerIntervalMs, rate);
    }
    if (leveler) {
      const std::size_t before = report.seconds.size();
      seconds.measureOutput(block.data(), length, channels, addRow);
      // The growth of report.seconds tells the statistics how many seconds ended in this block.
      if (statistics) statistics->afterLeveling(block.data(), report.seconds.size() - before);
      completeSeconds(statistics ? std::min(statistics->secondsRead(), report.seconds.size()) : report.seconds.size());
    }
    done += frames;
    progress.update(static_cast<double>(done) / rate);
  }
  report.audioSeconds = static_cast<double>(reader.framesRead()) / rate;
  writer.close();
  if (meter) report.pointerImages = meter->finish();
  if (statistics) statistics->finish();
  // Seconds still waiting for statistics or renders in the loop are completed here, after both
  // helpers have finished.
  completeSeconds(report.seconds.size());
  // Read before leveler->finish(), so closing the leveler is not counted.
  report.wallSeconds = wall.seconds();
  progress.clear();
  if (leveler) leveler->finish();
  report.levelerSeconds = levelerClock.seconds();
  report.statisticsSeconds = statistics ? statistics->busySeconds() : 0;
  report.statisticsCopies = statistics ? statistics->copies() : 0;
  report.spectrumSeconds = meter ? meter->rowSeconds() : 0;
  report.renderSeconds = meter ? meter->renderSeconds() : 0;
  report.samplesBeyondFullScale = writer.samplesBeyondFullScale();
  return report;
}

}  // namespace host
