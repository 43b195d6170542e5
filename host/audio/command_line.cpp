/*
 * Turns the argument list into a checked Invocation, and writes settings and usage back out as
 * text. parseCommandLine fixes the command first, because the options it allows depend on it, then
 * walks the remaining arguments, each wrapped in an OptionArgument that may move the walk's index
 * on past a value. Arguments that readOption does not claim are collected as files, and checks
 * that need several options or the files together run after the walk. User mistakes leave as
 * UsageError with a one-line reason. Ranges and defaults come from the shared settings table, so
 * parsing, error messages and help text agree.
 */
#include "command_line.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cli {
namespace {

// Must stay a single digit: dialogCount reads one character only.
constexpr int kMostDialogs = 4;

struct SettingOption {
  const char* option;
  const char* key;      // in plugin.ini
  const char* dialog;   // the dialog's label
  const char* meaning;  // "the target", for messages
};

// The order here is the order in which optionsText prints the options. Each key has to exist in
// leveler::kSettingFields, or settingField throws as soon as the option is used.
constexpr SettingOption kSettingOptions[] = {
    {"--target", "Scale", "Volume Scaling Factor", "the target"},
    {"--cutoff", "Initial", "Cutoff Samples", "the cutoff"},
    {"--window", "Frames", "Sample Window Frames", "the window"},
};

// Returns the table's own entry, found by a linear search. A missing key is a mistake in the
// program and not in the command line, hence logic_error and not UsageError.
const leveler::SettingField& settingField(const std::string& key) {
  for (const leveler::SettingField& field : leveler::kSettingFields)
    if (key == field.key) return field;
  throw std::logic_error("no setting " + key);
}

std::string lowerCase(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can have; the cast to
  // unsigned char avoids that.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The plug-in would quietly replace a value out of range: refuse it instead.
std::uint32_t settingValue(const SettingOption& setting, const std::string& text) {
  const leveler::SettingField& field = settingField(setting.key);
  // Built before parsing because both refusals below end with it.
  const std::string range = std::string(setting.meaning) + " goes from " + std::to_string(field.minValue) + " to " +
                            std::to_string(field.maxValue);
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character it can't use, so "12x" leaves end at 'x' and is refused.
  // It leaves end on the terminator for an empty text and skips leading blanks, so "" and " 12"
  // need tests of their own.
  if (text.empty() || *end || std::isspace(static_cast<unsigned char>(text[0])))
    throw UsageError(std::string(setting.option) + " " + text + ": not a number; " + range);
  // The casts keep the comparison signed: "-1" counts as below the minimum and not as a huge
  // unsigned number. Digits too many for a long come back from strtol clamped to its ends and meet
  // this same check.
  if (value < static_cast<long>(field.minValue) || value > static_cast<long>(field.maxValue))
    throw UsageError(std::string(setting.option) + " " + text + ": out of range; " + range);
  return static_cast<std::uint32_t>(value);
}

// "0 to 50; default 30", from the settings table.
std::string rangeAndDefault(const char* key) {
  const leveler::SettingField& field = settingField(key);
  return std::to_string(field.minValue) + " to " + std::to_string(field.maxValue) + "; default " +
         std::to_string(field.defaultValue);
}

}  // namespace

std::string thousandthsInDecibels(unsigned thousandths) {
  char text[32];
  // 1000 thousandths are full scale, 0 dB. For 30: 20 * log10(0.03) = -30.46, printed as "-30.5".
  std::snprintf(text, sizeof text, "%.1f", 20 * std::log10(thousandths / 1000.0));
  // The logarithm of 0 is minus infinity, which C libraries spell differently; the fixed text
  // gives one spelling everywhere.
  return thousandths == 0 ? "-inf" : text;
}

std::string withExtension(const std::string& path, const char* extension) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of("\\/");
  // A dot counts only after the last separator of either kind: "out.wav" becomes "out.svg", but
  // "takes.1/out" has its dot in the folder's name and becomes "takes.1/out.svg".
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? path.substr(0, dot) : path) + extension;
}

// Gives text that parseCommandLine would read back to the same settings. Each setting adds a
// trailing space, which separates it from the next one and at last from --mode.
std::string optionsText(const leveler::LevelerSettings& settings) {
  std::string text;
  for (const SettingOption& setting : kSettingOptions)
    text += std::string(setting.option) + " " + std::to_string(settingField(setting.key).get(settings)) + " ";
  return text + "--mode " + (settings.Sliding ? "sliding" : "fixed");
}

// The ranges, defaults and their decibel values are put in from the settings table and
// kMostDialogs, so a change there reaches the help by itself; the option names and the other
// defaults are written out here and have to be kept in step by hand.
std::string usageText() {
  return "usage: host level [IN.wav OUT.wav] [options]   level a WAV file (without files: a generated 60 s signal);\n"
         "                                               IN '-' reads it from standard input, OUT '-' writes it to\n"
         "                                               standard output (its lines then go to standard error)\n"
         "       host copy IN.wav OUT.wav [--short]      the same reading and writing, no plug-ins (a benchmark floor)\n"
         "       host generate OUT.wav [--seconds N]     write the test signal (16-bit stereo, 44.1 kHz)\n"
         "       host batch                              level file after file as level does, each file's arguments\n"
         "                                               and audio framed on the standard streams (level.sh's jobs)\n"
         "       host --help | --version\n"
         "\n"
         "The leveler's settings, as its dialog names them and as plugin.ini stores them:\n"
         "  --target N     Volume Scaling Factor (Scale): the mean magnitude to reach, in thousandths of full\n"
         "                 scale, " + rangeAndDefault("Scale") + " = " +
         thousandthsInDecibels(settingField("Scale").defaultValue) + " dBFS\n"
         "  --cutoff N     Cutoff Samples (Initial): samples below this magnitude are not counted, in thousandths,\n"
         "                 " + rangeAndDefault("Initial") + " = " +
         thousandthsInDecibels(settingField("Initial").defaultValue) + " dBFS\n"
         "  --window N     Sample Window Frames (Frames): blocks measured (a block of 1152 samples lasts 26 ms at\n"
         "                 44.1 kHz), " + rangeAndDefault("Frames") + "\n"
         "  --mode M       Sliding Window (Sliding): sliding (1) or fixed (0), in any case; default sliding\n"
         "Other options of level:\n"
         "  --short        576-sample blocks through processShort instead of 1152 through processLong\n"
         "  --no-meter     level only: no visualization plug-in, no pointer column\n"
         "  --destroy-pointers  the host's SetSystemCursor destroys each pointer it is given, as Windows does, so\n"
         "                 the meter makes a fresh pointer per render (slower); by default it takes nothing over,\n"
         "                 as Wine does, and the meter hands over its own images\n"
         "  --dialogs N    copies of the leveler, each with its dialog, that level the same blocks beside the block\n"
         "                 loop and take turns by second to give the table's statistics: 1 to " +
         std::to_string(kMostDialogs) + "; default 2 where\n"
         "                 the host may run on 4 cores or more, else 1\n"
         "  --dsp DLL      the leveler (default: dsp_orlix.dll beside host.exe)\n"
         "  --vis DLL      the pointer meter (default: vis_quillet.dll beside host.exe)\n"
         "  --plot FILE    the plot (default: OUT with the extension .svg; none where OUT is '-')\n"
         "  --no-plot      no plot; with no table either, no copies of the leveler for the statistics\n"
         "  --table FILE   the table per second into FILE; '-' for standard output even with a progress line\n"
         "  --progress     a progress line instead of the table even where standard output is no console\n"
         "  --quiet        the summary only\n"
         "  --input-name NAME  with IN '-': the name the lines and the plot give the stream (default: standard\n"
         "                 input)\n"
         "  --input-seconds S  with IN '-': about how long the stream is, for the progress line and the room kept\n"
         "                 for its statistics (default: room for 24 hours); the results never depend on it\n"
         "Options take their value as '--target 20' or '--target=20'.\n"
         "\n"
         "The table per second: levels in dBFS (RMS), the gain the dialog shows as Effective Scaling Factor\n"
         "(in % and in dB), Sample Window Filled, Percentage Samples Used, and the meter's pointer image (0 to 20).\n";
}

namespace {

// One option as given: its value inline ('--target=20') or the next argument.
class OptionArgument {
 public:
  // Keeps a reference to the caller's index, so that value() can step over the argument it takes.
  OptionArgument(const std::vector<std::string>& arguments, std::size_t& index)
      : arguments_(arguments), index_(index), name_(arguments[index]) {
    // Anything without a leading "--" stays whole, so a file called "a=b.wav" is not cut at its
    // equals sign.
    if (name_.rfind("--", 0) != 0) return;
    // Splits at the first equals sign only: "--plot=a=b.svg" gives the name "--plot" and the value
    // "a=b.svg".
    if (const std::size_t equals = name_.find('='); equals != std::string::npos) {
      inlineValue_ = name_.substr(equals + 1);
      name_.erase(equals);
      // A flag of its own, because "--plot=" has an inline value that is empty, which differs from
      // having none.
      hasInlineValue_ = true;
    }
  }
  const std::string& name() const { return name_; }
  // Call it once per option: without an inline value each call moves the caller's index on and
  // would take a further argument. The next argument is taken whatever it looks like, which lets
  // "--table -" work.
  std::string value() {
    if (hasInlineValue_) return inlineValue_;
    if (index_ + 1 >= arguments_.size()) throw UsageError(name_ + " needs a value");
    return arguments_[++index_];
  }
  // Refuses "--quiet=1" and the like, so a value given to a flag is not silently dropped.
  void setFlag(bool& target) const {
    if (hasInlineValue_) throw UsageError(name_ + " takes no value");
    target = true;
  }
  void onlyFor(bool allowed, const char* command) const {
    if (!allowed) throw UsageError(name_ + " is an option of " + command);
  }

 private:
  // Both references belong to the caller's loop, so an OptionArgument must not outlive the
  // iteration that made it.
  const std::vector<std::string>& arguments_;
  std::size_t& index_;
  std::string name_;
  std::string inlineValue_;
  bool hasInlineValue_ = false;
};

// False for an argument that is no command: the usage, or a refusal.
bool readCommand(const std::string& command, Invocation& invocation) {
  // Leaves invocation.command at its default, Help.
  if (command == "--help" || command == "-h" || command == "help") return false;
  if (command == "--version") {
    invocation.command = Command::Version;
    return false;
  }
  if (command == "level") invocation.command = Command::Level;
  else if (command == "copy") invocation.command = Command::Copy;
  else if (command == "generate") invocation.command = Command::Generate;
  else if (command == "batch") invocation.command = Command::Batch;
  else throw UsageError((command.rfind("-", 0) == 0 ? "an option before the command: " : "unknown command ") + command);
  return true;
}

// Seconds above 0 and up to a day; 0 for anything else.
double duration(const std::string& text) {
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // 0 can stand for a refusal because 0 itself is not a valid duration. "nan" fails the comparison
  // with 0 and "inf" the one with the upper limit; 86400 is still accepted.
  return !text.empty() && !*end && seconds > 0 && seconds <= kMostStreamSeconds ? seconds : 0;
}

double generateSeconds(const std::string& text) {
  const double seconds = duration(text);
  if (seconds == 0) throw UsageError("--seconds " + text + ": a duration from 0 to 86400 seconds");
  return seconds;
}

int dialogCount(const std::string& text) {
  // Longer or empty texts become 0 and are refused below. A single character that is no digit
  // falls outside 1 to 4 as well: 'x' gives 120 - 48 = 72.
  const int count = text.size() == 1 ? text[0] - '0' : 0;
  if (count < 1 || count > kMostDialogs)
    throw UsageError("--dialogs " + text + ": a number from 1 to " + std::to_string(kMostDialogs));
  return count;
}

// False where the argument is no option, but a file.
bool readOption(OptionArgument& option, Invocation& invocation) {
  const std::string& name = option.name();
  // The branches below call onlyFor before they touch the value, and the comma operator guarantees
  // that order in the one-line ones. An option of another command is thus refused as such, not for
  // a missing or bad value.
  const bool leveling = invocation.command == Command::Level;
  for (const SettingOption& setting : kSettingOptions) {
    if (name != setting.option) continue;
    option.onlyFor(leveling, "level");
    settingField(setting.key).set(invocation.settings, settingValue(setting, option.value()));
    return true;
  }
  if (name == "--mode") {
    option.onlyFor(leveling, "level");
    const std::string mode = lowerCase(option.value());
    if (mode != "sliding" && mode != "fixed") throw UsageError("--mode " + mode + ": sliding or fixed");
    invocation.settings.Sliding = mode == "sliding";
  } else if (name == "--short") {
    // Batch never gets here, so everything but Generate means Level or Copy.
    option.onlyFor(invocation.command != Command::Generate, "level and copy");
    option.setFlag(invocation.shortBlocks);
  } else if (name == "--no-meter") option.onlyFor(leveling, "level"), option.setFlag(invocation.noMeter);
  else if (name == "--destroy-pointers") option.onlyFor(leveling, "level"), option.setFlag(invocation.destroyPointers);
  else if (name == "--quiet") option.onlyFor(leveling, "level"), option.setFlag(invocation.quiet);
  else if (name == "--progress") option.onlyFor(leveling, "level"), option.setFlag(invocation.progress);
  else if (name == "--dialogs") option.onlyFor(leveling, "level"), invocation.dialogs = dialogCount(option.value());
  else if (name == "--dsp") option.onlyFor(leveling, "level"), invocation.dspDll = option.value();
  else if (name == "--vis") option.onlyFor(leveling, "level"), invocation.visDll = option.value();
  else if (name == "--plot") option.onlyFor(leveling, "level"), invocation.plot = option.value();
  else if (name == "--no-plot") option.onlyFor(leveling, "level"), option.setFlag(invocation.noPlot);
  else if (name == "--table") option.onlyFor(leveling, "level"), invocation.table = option.value();
  else if (name == "--input-name") option.onlyFor(leveling, "level"), invocation.inputName = option.value();
  else if (name == "--input-seconds") {
    option.onlyFor(leveling, "level");
    const std::string text = option.value();
    invocation.inputSeconds = duration(text);
    // 0 has to be refused here because in the Invocation it means that the length is unknown.
    if (invocation.inputSeconds == 0) throw UsageError("--input-seconds " + text + ": a duration from 0 to 86400 seconds");
  } else if (name == "--seconds") {
    option.onlyFor(invocation.command == Command::Generate, "generate");
    invocation.generateSeconds = generateSeconds(option.value());
  } else if (name.rfind("-", 0) == 0 && name.size() > 1) {
    // A lone "-" is let through to the next branch: it is a file argument that names a standard
    // stream.
    throw UsageError("unknown option " + name);
  } else {
    return false;
  }
  return true;
}

// Options of the meter mean nothing without it, with files or without.
void refuseMeterOptionsWithoutMeter(const Invocation& invocation) {
  if (!invocation.noMeter) return;
  if (!invocation.visDll.empty()) throw UsageError("--vis and --no-meter contradict each other");
  if (invocation.destroyPointers) throw UsageError("--destroy-pointers and --no-meter contradict each other");
}

// Level without files runs the generated signal; copy takes IN and OUT, generate OUT alone.
void setFiles(const std::string& command, const std::vector<std::string>& files, Invocation& invocation) {
  // Also the index of the first file too many, which the message below names.
  const std::size_t wanted = invocation.command == Command::Generate ? 1 : 2;
  if (invocation.command == Command::Level && files.empty()) return;
  if (files.size() > wanted) throw UsageError(command + ": one file too many: " + files[wanted]);
  if (files.size() < wanted)
    throw UsageError(command + " needs " + (invocation.command == Command::Generate ? "OUT.wav" : files.empty() ? "IN.wav and OUT.wav" : "OUT.wav"));
  // Generate has no input, so its single file is both the first and the last and goes to the
  // output.
  invocation.input = wanted == 2 ? files[0] : "";
  invocation.output = files.back();
  const bool streams = invocation.input == kStream || invocation.output == kStream;
  if (streams && invocation.command != Command::Level) throw UsageError(command + " takes files; '-' is for level");
}

// A stream's name and length are for a stream; standard output carries the audio alone.
void refuseStreamOptionsWithoutStreams(const Invocation& invocation) {
  // Needs setFiles to have run. The generated signal leaves the input empty, so these options are
  // refused there too.
  if (invocation.input != kStream) {
    if (!invocation.inputName.empty()) throw UsageError("--input-name is for IN '-', a stream");
    if (invocation.inputSeconds > 0) throw UsageError("--input-seconds is for IN '-', a stream");
  }
  if (invocation.output == kStream && invocation.table == kStream)
    throw UsageError("--table - and OUT '-': standard output carries the audio; name a file for the table");
}

}  // namespace

Invocation parseCommandLine(const std::vector<std::string>& arguments) {
  Invocation invocation;
  if (arguments.empty()) throw UsageError("no command given");
  // For help and version the rest of the arguments is not looked at.
  if (!readCommand(arguments[0], invocation)) return invocation;
  if (invocation.command == Command::Batch) {
    if (arguments.size() > 1) throw UsageError("batch takes no arguments: each file's come on standard input");
    return invocation;
  }
  std::vector<std::string> files;
  // The index also advances inside option.value(): for "--target 20", readOption consumes the "20"
  // and the loop goes on behind it.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    OptionArgument option(arguments, i);
    // A fresh Invocation asks for Help and drops whatever was read so far. An error in an earlier
    // argument has already been thrown by then.
    if (option.name() == "--help" || option.name() == "-h") return Invocation{};
    if (!readOption(option, invocation)) files.push_back(option.name());
  }
  refuseMeterOptionsWithoutMeter(invocation);
  if (invocation.noPlot && !invocation.plot.empty()) throw UsageError("--plot and --no-plot contradict each other");
  // Comes before the stream checks, which read the input and output it sets.
  setFiles(arguments[0], files, invocation);
  refuseStreamOptionsWithoutStreams(invocation);
  return invocation;
}

// A second copy halves each one's reads of its dialog, the slower part of its
// work, where cores are left for it beside the block loop and the meter; on
// fewer, the copies would take the block loop's time.
int dialogsFor(const Invocation& invocation, unsigned cores) {
  // A number the user gave wins whatever the cores: --dialogs 3 on two cores gives 3. Otherwise 4
  // cores give 2 copies, and 3 or fewer, 0 included, give 1.
  return invocation.dialogs ? invocation.dialogs : cores >= 4 ? 2 : 1;
}

// On two cores the block loop, the statistics copy, the meter's thread and a
// helper would take turns, and the meter's thread would wait for rows the
// helper had no core to make: the meter's thread alone goes faster there.
bool spectrumHelperFor(unsigned cores) { return cores >= 3; }

}  // namespace cli
