// The host's command line: the spellings a user may choose, and a one-line
// reason for every command line that asks for nothing sensible.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

using cli::Command;
using cli::parseCommandLine;

// The arguments start at the command, without the program's name. One line mixes both spellings of
// an option's value, so a parser that handled only the space or only the equals sign would fail
// here.
TEST(CommandLine, TakesOptionsWithASpaceOrAnEqualsSignAndModesInAnyCase) {
  const cli::Invocation a = parseCommandLine({"level", "in.wav", "out.wav", "--target", "20", "--cutoff=5",
                                              "--window=0", "--mode", "FIXED", "--short", "--no-meter", "--quiet",
                                              "--table=-", "--plot", "p.svg"});
  EXPECT_EQ(a.command, Command::Level);
  EXPECT_EQ(a.input, "in.wav");
  EXPECT_EQ(a.output, "out.wav");
  // The settings carry other names than the options that fill them: --target sets Scale, --cutoff
  // Initial, --window Frames and --mode Sliding, where fixed is 0 and sliding 1.
  EXPECT_EQ(a.settings.Scale, 20u);
  EXPECT_EQ(a.settings.Initial, 5u);
  // Zero is the lowest window accepted, so it has to come through as a value given and not as an
  // option left out.
  EXPECT_EQ(a.settings.Frames, 0u);
  EXPECT_EQ(a.settings.Sliding, 0);
  EXPECT_TRUE(a.shortBlocks && a.noMeter && a.quiet);
  // Parsed on lines of their own, since the line above holds --no-meter and --plot, which
  // contradict these two.
  EXPECT_TRUE(parseCommandLine({"level", "--destroy-pointers"}).destroyPointers);
  EXPECT_TRUE(parseCommandLine({"level", "--no-plot"}).noPlot);
  EXPECT_EQ(a.table, "-");
  EXPECT_EQ(a.plot, "p.svg");
  // With no files at all, level is accepted and both names stay empty; one file alone is refused
  // further down.
  const cli::Invocation defaults = parseCommandLine({"level", "--mode=Sliding"});
  EXPECT_TRUE(defaults.input.empty() && defaults.output.empty()) << "the generated signal";
  EXPECT_EQ(defaults.settings.Sliding, 1);
  EXPECT_EQ(defaults.settings.Scale, 30u);
}

// What the host runs beside its block loop, by the cores it may run on.
TEST(CommandLine, ThreadsBesideTheBlockLoopSuitTheCores) {
  const cli::Invocation defaults = parseCommandLine({"level"});
  struct Case {
    unsigned cores;
    int dialogs;
    bool spectrumHelper;
  };
  // The rows sit on both sides of each change: the helper starts at three cores, the second dialog
  // at four, and 64 cores still give two.
  for (const Case& c : {Case{1, 1, false}, Case{2, 1, false}, Case{3, 1, true}, Case{4, 2, true}, Case{64, 2, true}}) {
    EXPECT_EQ(cli::dialogsFor(defaults, c.cores), c.dialogs) << c.cores << " cores";
    EXPECT_EQ(cli::spectrumHelperFor(c.cores), c.spectrumHelper) << c.cores << " cores";
  }
  // One core would give one dialog by itself, so a result of 3 shows that --dialogs outranks the
  // core count.
  EXPECT_EQ(cli::dialogsFor(parseCommandLine({"level", "--dialogs=3"}), 1), 3) << "the user's number";
}

TEST(CommandLine, HelpAndVersionWhereverTheyAreAsked) {
  // Help comes before the other complaints: without -h, the line with in.wav alone would be
  // refused for its missing OUT.wav, and a bare copy for both its files.
  for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"level", "--help"}, {"level", "in.wav", "-h"}, {"copy", "--help"}})
    EXPECT_EQ(parseCommandLine(line).command, Command::Help) << line.back();
  EXPECT_EQ(parseCommandLine({"--version"}).command, Command::Version);
}

// A command line and a piece of the message it must bring. The piece is searched for inside the
// whole message, so a fragment such as "not a number" is enough.
struct Refusal {
  std::vector<std::string> line;
  const char* message;
};

// Numbers are tried just outside their range, such as 51 for a target that ends at 50. The message
// puts a space between option and value even where the user typed an equals sign.
TEST(CommandLine, RefusesWithOneLineSayingWhatIsWrong) {
  for (const Refusal& r : std::vector<Refusal>{
           {{}, "no command given"},
           {{"levle", "a.wav"}, "unknown command levle"},
           {{"--target", "20"}, "an option before the command: --target"},
           {{"level", "in.wav"}, "level needs OUT.wav"},
           {{"copy"}, "copy needs IN.wav and OUT.wav"},
           {{"level", "a", "b", "c"}, "level: one file too many: c"},
           {{"batch", "a"}, "batch takes no arguments: each file's come on standard input"},
           {{"level", "--target", "abc"}, "--target abc: not a number; the target goes from 0 to 50"},
           {{"level", "--target=51"}, "--target 51: out of range; the target goes from 0 to 50"},
           {{"level", "--cutoff", "0"}, "--cutoff 0: out of range; the cutoff goes from 1 to 100"},
           {{"level", "--window", "2001"}, "--window 2001: out of range; the window goes from 0 to 2000"},
           {{"level", "--window", " 5"}, "not a number"},
           {{"level", "--mode", "loud"}, "--mode loud: sliding or fixed"},
           {{"level", "--target"}, "--target needs a value"},
           {{"level", "--short=yes"}, "--short takes no value"},
           {{"level", "--loud"}, "unknown option --loud"},
           {{"copy", "a", "b", "--target", "3"}, "--target is an option of level"},
           {{"generate", "a", "--seconds", "0"}, "--seconds 0: a duration from 0 to 86400 seconds"},
           {{"level", "--dialogs", "0"}, "--dialogs 0: a number from 1 to 4"},
           {{"level", "--dialogs=12"}, "--dialogs 12: a number from 1 to 4"},
           {{"level", "a", "b", "--no-meter", "--vis", "v.dll"}, "--vis and --no-meter contradict each other"},
           {{"level", "--no-meter", "--vis", "v.dll"}, "--vis and --no-meter contradict each other"},
           {{"level", "--destroy-pointers", "--no-meter"}, "--destroy-pointers and --no-meter contradict each other"},
           {{"level", "--no-plot", "--plot", "p.svg"}, "--plot and --no-plot contradict each other"},
           {{"copy", "-", "b.wav"}, "copy takes files; '-' is for level"},
           {{"generate", "-"}, "generate takes files; '-' is for level"},
           {{"level", "a.wav", "-", "--table", "-"}, "--table - and OUT '-': standard output carries the audio"},
           {{"level", "a.wav", "b.wav", "--input-name", "x"}, "--input-name is for IN '-', a stream"},
           {{"level", "-", "b.wav", "--input-seconds", "0"}, "--input-seconds 0: a duration from 0 to 86400 seconds"},
           {{"level", "a.wav", "b.wav", "--input-seconds", "9"}, "--input-seconds is for IN '-', a stream"},
       }) {
    try {
      // The result is dropped because the call is expected to throw; the line after it runs only
      // if the command line was accepted. That failure doesn't end the loop, so the remaining rows
      // are still tried.
      parseCommandLine(r.line);
      ADD_FAILURE() << "accepted: " << r.message;
    } catch (const cli::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
}

// The help names each setting three ways and says what the default level is.
TEST(CommandLine, UsageMapsTheDialogsNamesToOptionsAndIniKeys) {
  const std::string usage = cli::usageText();
  // The pieces include the help's column spacing, so realigning the text means changing them too.
  // Both levels agree with 20 * log10(N / 1000): 30 gives -30.46, shown as -30.5, and 10 gives
  // -40.0.
  for (const char* part : {"--target N     Volume Scaling Factor (Scale)", "default 30 = -30.5 dBFS",
                           "--cutoff N     Cutoff Samples (Initial)", "default 10 = -40.0 dBFS",
                           "--window N     Sample Window Frames (Frames)", "--mode M       Sliding Window (Sliding)"})
    EXPECT_NE(usage.find(part), std::string::npos) << part;
}

// The settings table is the one description of a setting: the help and the
// README's table give each setting's range and default as the table does.
TEST(CommandLine, HelpAndReadmeGiveTheTablesRangesAndDefaults) {
  const std::string usage = cli::usageText();
  std::ifstream readmeFile(PROJECT_README);
  const std::string readme{std::istreambuf_iterator<char>(readmeFile), {}};
  // A file that can't be opened reads as an empty string, so this stops with the path instead of a
  // puzzling failure about a missing row.
  ASSERT_FALSE(readme.empty()) << PROJECT_README;
  for (const leveler::SettingField& field : leveler::kSettingFields) {
    if (std::string(field.key) == "Sliding") continue;  // named, not numbered: sliding or fixed
    SCOPED_TRACE(field.key);
    const std::string min = std::to_string(field.minValue), max = std::to_string(field.maxValue);
    const std::size_t helpEntry = usage.find(std::string("(") + field.key + ")");
    ASSERT_NE(helpEntry, std::string::npos);
    // The entry is cut off at the next option, so that a neighbour's range can't satisfy the
    // check. After the last option find returns npos, and the huge count left by the subtraction
    // is clipped by substr to the end of the text.
    const std::string help = usage.substr(helpEntry, usage.find("\n  --", helpEntry) - helpEntry);
    EXPECT_NE(help.find(min + " to " + max + "; default " + std::to_string(field.defaultValue)), std::string::npos)
        << help;
    const std::size_t rowStart = readme.find(std::string("| `") + field.key + "` |");
    // Must hold before the cut below, as substr throws when it starts at npos.
    ASSERT_NE(rowStart, std::string::npos);
    const std::string row = readme.substr(rowStart, readme.find('\n', rowStart) - rowStart);
    // The README writes a range with an en dash, as in 0–50; a plain hyphen there would not match.
    EXPECT_NE(row.find(min + "\u2013" + max), std::string::npos) << row;
    EXPECT_NE(row.find("; " + std::to_string(field.defaultValue)), std::string::npos) << row;
  }
}

}  // namespace
