// The host program's command line: what the user asked for, checked, with
// the settings in the plug-in's own vocabulary. Portable, so that every
// spelling and every refusal is tested natively.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "leveler_settings.h"

namespace cli {

// A command line that asks for nothing sensible: one line saying why, and
// the program exits with 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Command { Help, Version, Level, Copy, Generate, Batch };

struct Invocation {
  Command command = Command::Help;
  std::string input, output;  // level without files: both empty, the generated signal; "-": a stream
  // With IN "-": what the messages and the plot's title call the stream, and
  // about how long it is (0: unknown), for the progress line and the room
  // the run keeps; the results never depend on it.
  std::string inputName;
  double inputSeconds = 0;
  std::string plot;           // empty: the output with the extension .svg
  std::string table;          // empty: on standard output unless a progress line shows; "-": there always
  std::string dspDll, visDll;  // empty: the ones beside the program
  leveler::LevelerSettings settings;
  bool shortBlocks = false;
  bool noMeter = false;
  bool noPlot = false;
  bool destroyPointers = false;  // the host's SetSystemCursor destroys each pointer, as Windows does
  int dialogs = 0;  // the leveler's copies read for the statistics; 0: as many as the machine's cores suit
  bool quiet = false;     // the summary only
  bool progress = false;  // a progress line even when standard output does not look like a terminal
  double generateSeconds = 60;
};

// The longest audio a stream of unknown length may hold, and --seconds the most.
inline constexpr double kMostStreamSeconds = 24 * 3600;

// `arguments` without the program's own name.
Invocation parseCommandLine(const std::vector<std::string>& arguments);

// How many copies of the leveler take turns to give the statistics from
// their dialogs, for the `cores` the host may run on where the user named no
// number.
int dialogsFor(const Invocation& invocation, unsigned cores);

// Whether a helper thread makes every other spectrum row for the meter's
// thread, for the `cores` the host may run on.
bool spectrumHelperFor(unsigned cores);

// The whole usage, for --help.
std::string usageText();

// The settings as the options that give them: "--target 30 --cutoff 10 ...".
std::string optionsText(const leveler::LevelerSettings& settings);

// A level given in thousandths of full scale, in dBFS: "-30.5".
std::string thousandthsInDecibels(unsigned thousandths);

// The standard stream a file argument of "-" stands for.
inline constexpr const char* kStream = "-";

// `path` with its extension (if any) replaced.
std::string withExtension(const std::string& path, const char* extension);

}  // namespace cli
