// How the host knows what a killed run of its own left behind: only names and
// marks spelled exactly as it writes them, so that no one else's file or
// folder with a name like them passes for one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "leftovers.h"

namespace {

using leftovers::FolderMarker;
using leftovers::ProcessStamp;

// The text form is the id in decimal, a dash, and the second number as sixteen lowercase hex
// digits.
const ProcessStamp kRun{32, 0x01dd93c5a659ab1cull};
const std::string kRunText = "32-01dd93c5a659ab1c";

TEST(ProcessStamp, ReadsBackOnlyTheSpellingItWrites) {
  EXPECT_EQ(leftovers::stampText(kRun), kRunText);
  EXPECT_EQ(leftovers::parseStamp(kRunText), kRun);
  // The largest 32-bit id paired with zero: the second half keeps all sixteen digits, so a zero is
  // still padded to full width.
  EXPECT_EQ(leftovers::parseStamp("4294967295-0000000000000000"), (ProcessStamp{4294967295u, 0}));
  // Each string is one step away from the written form: a part missing, a sign, a space, a leading
  // zero, capital hex, fifteen or seventeen digits, a trailing newline. The last id is 2^32, one
  // more than 32 bits hold.
  for (const char* other : {"", "32", "32-", "-01dd93c5a659ab1c", "+32-01dd93c5a659ab1c", " 32-01dd93c5a659ab1c",
                            "032-01dd93c5a659ab1c", "32-01DD93C5A659AB1C", "32-1dd93c5a659ab1c", "32-01dd93c5a659ab1c0",
                            "32-0x1dd93c5a659ab1c", "32-01dd93c5a659ab1c\n", "4294967296-01dd93c5a659ab1c"})
    EXPECT_FALSE(leftovers::parseStamp(other)) << other;
}

TEST(PartialOutput, IsKnownByItsNameAndItsFirstBytes) {
  EXPECT_EQ(leftovers::partialPath("C:\\music\\out.wav", kRun), "C:\\music\\out.wav.partial-" + kRunText);
  EXPECT_EQ(leftovers::partialOwner("out.wav.partial-" + kRunText), kRun);
  // A bare number after the suffix is not a stamp, text after the stamp spoils it, and a name that
  // is nothing but the suffix belongs to no output.
  for (const std::string& other : std::vector<std::string>{"report.docx.partial-2", "x.partial-0", "out.wav.partial-" + kRunText + ".bak",
                                                      "out.wav.partial-32", ".partial-" + kRunText})
    EXPECT_FALSE(leftovers::partialOwner(other)) << other;

  struct Start {
    std::string bytes;
    bool output;
  };
  // Literals with zero bytes need their length of 12 spelled out, or the string would end at the
  // first zero. No bytes at all count as output, while "RIFF" alone does not: the form name WAVE
  // must follow the size.
  for (const Start& start : {Start{"", true}, Start{std::string("RIFF\0\0\0\0WAVE", 12), true},
                             Start{"RF64\xff\xff\xff\xffWAVE", true}, Start{"<svg xmlns=", true},
                             Start{"  time s  in", true}, Start{std::string("RIFF\0\0\0\0AVI ", 12), false},
                             Start{"RIFF", false}, Start{"my notes", false}, Start{"PK\3\4", false}})
    EXPECT_EQ(leftovers::beginsAsOutput(start.bytes), start.output) << start.bytes;
}

TEST(FolderMarker, ReadsBackOnlyExactlyWhatTheHostWrites) {
  const std::string text = leftovers::markerText({kRun, "dsp_orlix.dll"});
  const std::optional<FolderMarker> marker = leftovers::parseMarker(text);
  // Stops here on failure, as the lines below dereference the optional.
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->run, kRun);
  EXPECT_EQ(marker->dllName, "dsp_orlix.dll");

  // Cutting the real text at these two places keeps the rest of each altered marker valid, so a
  // refusal comes from the altered line alone.
  const std::size_t dllLine = text.rfind("dll ");
  const std::string title = text.substr(0, text.find("run "));
  // The last four names hold a parent folder, are one, are empty, or carry a drive: a marker must
  // name a plain file.
  for (const std::string& other : std::vector<std::string>{std::string(), text.substr(0, text.size() - 2), text + "\r\n", text + "x\r\n",
                                  " " + text, "a" + text.substr(1), title + "run 32-01DD93C5A659AB1C\r\ndll a.dll\r\n",
                                  text.substr(0, dllLine) + "dll ..\\x.dll\r\n", text.substr(0, dllLine) + "dll ..\r\n",
                                  text.substr(0, dllLine) + "dll \r\n", text.substr(0, dllLine) + "dll C:x.dll\r\n"})
    EXPECT_FALSE(leftovers::parseMarker(other)) << other;
}

TEST(FolderName, GivesItsMakersIdInTheHostsFormOnly) {
  // The second id is above 2^31 - 1, so it passes only if read as unsigned.
  EXPECT_EQ(leftovers::folderOwner("plugin-32-1"), 32u);
  EXPECT_EQ(leftovers::folderOwner("plugin-4000000000-photos"), 4000000000u);  // a name, not a proof
  for (const char* other : {"plugin--notes", "plugin-32", "plugin-+3-1", "plugin-99999999999-x", "plugins-3-1", "x-3-1"})
    EXPECT_FALSE(leftovers::folderOwner(other)) << other;
}

}  // namespace
