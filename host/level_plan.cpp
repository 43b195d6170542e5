/*
 * Turns the parsed options into the set of files, plug-ins and copies that a leveling run uses,
 * and describes that set to the user. planLevel() works from the options and the processor count
 * alone, so main can check and clean up the plan's outputs() before it creates any of them.
 * printLevelingPlan() comes later, once the reader is open and it is settled whether a meter and
 * statistics take part.
 */
#include "level_plan.h"

#include <bitset>
#include <cstdio>

#include "level_report.h"
#include "plug_ins.h"
#include "print_now.h"

namespace host {
namespace {

std::string settingsText(const leveler::LevelerSettings& settings) {
  std::string text;
  for (const leveler::SettingField& field : leveler::kSettingFields)
    text += (text.empty() ? "" : " ") + std::string(field.key) + "=" + std::to_string(field.get(settings));
  return text;
}

// The cores this process may run on, which its affinity (taskset around
// Wine, start /affinity on Windows) may make fewer than the machine's.
unsigned usableCores() {
  // A mask holds one bit per core, so 0x0F counts as 4. Windows reports a zero mask for a process
  // whose threads span several processor groups; that falls through to the system's count instead
  // of yielding no cores.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process)
    return static_cast<unsigned>(std::bitset<8 * sizeof process>(process).count());
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

}  // namespace

// Standard streams are left out because the callers treat each entry as a path on disk, to compare
// with others and to clear leftovers beside.
std::vector<std::string> LevelPlan::outputs(const cli::Invocation& options) const {
  std::vector<std::string> paths;
  if (options.output != cli::kStream) paths.push_back(options.output);
  if (!plotPath.empty()) paths.push_back(plotPath);
  if (tableToFile) paths.push_back(options.table);
  return paths;
}

LevelPlan planLevel(const cli::Invocation& options) {
  LevelPlan plan;
  // The order matters: a plot named explicitly wins even over noPlot or a streamed output, which
  // only suppress the default name.
  plan.plotPath = !options.plot.empty()                             ? options.plot
                  : options.noPlot || options.output == cli::kStream ? ""
                                                                     : cli::withExtension(options.output, ".svg");
  plan.inputName = options.input != cli::kStream ? options.input
                   : options.inputName.empty()    ? "standard input"
                                                  : options.inputName;
  // A table of "-" counts as no file, so it never reaches outputs().
  plan.tableToFile = !options.table.empty() && options.table != "-";
  plan.dspDll = options.dspDll.empty() ? besideThisProgram("dsp_orlix.dll") : options.dspDll;
  plan.visDll = options.visDll.empty() ? besideThisProgram("vis_quillet.dll") : options.visDll;
  const unsigned cores = usableCores();
  plan.dialogs = cli::dialogsFor(options, cores);
  plan.spectrumHelper = cli::spectrumHelperFor(cores);
  return plan;
}

void printLevelingPlan(const cli::Invocation& options, const LevelPlan& plan, const audio::WavReader& reader,
                       bool metered, bool withStatistics) {
  // The cast keeps the fraction: 66150 frames at 44100 Hz give "1.5 s", where integer division
  // would give 1.
  const std::string length =
      reader.lengthKnown() ? formatted("%.1f s", static_cast<double>(reader.frameCount()) / reader.format().sampleRate)
                           : "a stream, its length known at its end";
  printNotes(reader, plan.inputName);
  // The c_str() pointers belong to temporaries that live until the call's full expression ends, so
  // they must not be stored beforehand.
  printNow(textStream(), "Leveling %s (%s, %s) through %s%s\n", plan.inputName.c_str(),
           formatText(reader.format()).c_str(), length.c_str(), baseName(plan.dspDll).c_str(),
           metered ? (" and metering it through " + baseName(plan.visDll) + ", its spectrum rows made on " +
                      (plan.spectrumHelper ? "its thread and a helper's" : "its own thread"))
                         .c_str()
                   : "");
  printNow(textStream(), "Settings %s written to plugin.ini beside each copy of %s in a temporary folder of its own (removed "
           "at the end) before loading it\n", settingsText(options.settings).c_str(), baseName(plan.dspDll).c_str());
  // The count excludes the copy that levels the audio, hence "second" for one and "more" for
  // several.
  const std::string readers =
      plan.dialogs == 1 ? "the dialog of a second copy shows them, which levels the same blocks beside it"
                        : "the dialogs of " + std::to_string(plan.dialogs) +
                              " more copies show them, which level the same blocks beside it and take turns by second";
  printNow(textStream(), "Blocks of %d samples per channel through %s; %s\n",
           static_cast<int>(LevelerPlugIn::blockLength(options.shortBlocks)),
           options.shortBlocks ? "processShort" : "processLong",
           withStatistics ? ("gain, window filled and samples used as " + readers).c_str()
                          : "no copies for the statistics, as neither a table nor a plot is made");
}

}  // namespace host
