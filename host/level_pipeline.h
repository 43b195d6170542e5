// The block loop of the host: a WAV file read block by block, through the
// leveler and the meter as the player drives them, into the output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "level_plot.h"
#include "plug_ins.h"
#include "progress_line.h"
#include "statistics_pass.h"
#include "wav_file.h"

namespace host {

// What a run measured, for the table, the summary and the plot.
struct RunReport {
  std::vector<audio::PlotSecond> seconds;
  std::vector<double> inputLevels, outputLevels;
  std::vector<int> pointerImages;
  int pointerIntervalMs = 15;
  double audioSeconds = 0, wallSeconds = 0, levelerSeconds = 0, spectrumSeconds = 0, renderSeconds = 0;
  double statisticsSeconds = 0;  // the copies giving the statistics, summed, on threads of their own
  int statisticsCopies = 0;
  std::uint64_t samplesBeyondFullScale = 0;
};

// Reads the input block by block, levels it if `leveler` is set (with the
// dialog's statistics from `statistics` if that is set too) and hands the
// meter a spectrum row every render interval if `meter` is, and writes the
// output; a row per second goes to `table` where it is set. `roomFrames`:
// the most the run keeps room for (the statistics' seconds, the meter's
// renders), the input's length where it is known; a stream running past it
// fails the run.
RunReport runPipeline(audio::WavReader& reader, audio::WavWriter& writer, LevelerPlugIn* leveler,
                      StatisticsPass* statistics, MeterThread* meter, bool shortBlocks, std::FILE* table,
                      ProgressLine& progress, std::uint64_t roomFrames);

}  // namespace host
