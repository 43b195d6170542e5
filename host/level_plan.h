// What `level` is about to do, settled from the command line before any
// file is created, and told to the user before the first block.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "wav_file.h"

namespace host {

struct LevelPlan {
  std::string plotPath;  // the option's, or OUT with .svg; none with --no-plot, or for OUT "-" without the option
  std::string inputName;  // the input as the lines and the plot name it
  bool tableToFile = false;
  std::string dspDll, visDll;  // the options', or the ones beside the program
  int dialogs = 1;  // copies of the leveler read for the statistics: the option's, or as the cores suit
  bool spectrumHelper = false;  // a helper thread makes every other spectrum row for the meter's
  // The files among the output, the plot and the table file.
  std::vector<std::string> outputs(const cli::Invocation& options) const;
};

LevelPlan planLevel(const cli::Invocation& options);

void printLevelingPlan(const cli::Invocation& options, const LevelPlan& plan, const audio::WavReader& reader,
                       bool metered, bool withStatistics);

}  // namespace host
