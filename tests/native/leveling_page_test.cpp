// docs/LEVELING.md is written by scripts/compare.sh, which takes minutes and
// is not part of the tests. These tests check what is committed: that the
// page's tables parse, that every leveler row carries all its figures, that
// the charts it shows exist, and that the README's guide quotes the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The build must define this as the directory that holds README.md and docs.
const std::filesystem::path kSource = LEVELING_SOURCE_DIR;

// An unreadable file records a failure but still returns an empty list, so the caller runs on.
// ASSERT_TRUE would not compile here, since it needs a function returning void.
std::vector<std::string> linesOf(const std::filesystem::path& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << "cannot read " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  // Without this return, a blank cell would pass npos to substr as the start, which throws.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The line must begin with a bar and should end with one, because the first and last characters
// are cut unseen: "| a | b |" becomes "a" and "b".
std::vector<std::string> cellsOf(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream stream(line.substr(1, line.size() - 2));  // without the outer bars
  for (std::string cell; std::getline(stream, cell, '|');) cells.push_back(trimmed(cell));
  return cells;
}

struct Table {
  std::string section;  // the heading above it
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // The raw text of rows, index for index, kept so that a README row can be compared with the page
  // as a whole line.
  std::vector<std::string> rowLines;
};

std::vector<Table> tablesOf(const std::vector<std::string>& lines) {
  std::vector<Table> tables;
  std::string section;
  for (size_t i = 0; i < lines.size(); ++i) {
    // "### " headings do not match, so a table under one belongs to the "## " section around it.
    if (lines[i].rfind("## ", 0) == 0) section = lines[i].substr(3);
    if (lines[i].rfind("|", 0) != 0) continue;
    Table table{section, cellsOf(lines[i]), {}, {}};
    // The bounds test comes first, so a header on the last line fails here instead of reading past
    // the end. The separator may hold only bars and dashes; spaces or alignment colons fail.
    EXPECT_TRUE(i + 1 < lines.size() && std::regex_match(lines[i + 1], std::regex(R"((\|-+)+\|)")))
        << "a table without a separator line under: " << lines[i];
    // Starts past the header and the separator. It leaves i on the first line after the table,
    // which the outer loop then steps over, so a heading is seen only if another line, such as a
    // blank one, lies between it and the table.
    for (i += 2; i < lines.size() && lines[i].rfind("|", 0) == 0; ++i) {
      table.rows.push_back(cellsOf(lines[i]));
      table.rowLines.push_back(lines[i]);
    }
    tables.push_back(table);
  }
  return tables;
}

// A figure as compare.sh writes it: a number, or "silent" (digital zero) or
// "never" (did not settle); several joined by " / "; a wall time as "12.3 s (75×)".
bool isFigureCell(const std::string& cell) {
  // A digit must stand on both sides of a decimal point: "-12.5", "+3" and "silent / 4.1" pass,
  // while "12." and an empty cell fail.
  static const std::string figure = R"((-?[0-9]+(\.[0-9]+)?|\+[0-9]+(\.[0-9]+)?|silent|never))";
  static const std::regex figures("^" + figure + "( / " + figure + ")*$");
  static const std::regex wallTime(R"(^[0-9]+\.[0-9] s \([0-9]+×\)$)");
  return std::regex_match(cell, figures) || std::regex_match(cell, wallTime);
}

class LevelingPage : public ::testing::Test {
 protected:
  // Must stay declared before tables, whose initialiser reads it; members are initialised in
  // declaration order. GoogleTest builds a new fixture for each test, so the page is read afresh
  // each time.
  std::vector<std::string> page = linesOf(kSource / "docs/LEVELING.md");
  std::vector<Table> tables = tablesOf(page);
};

TEST_F(LevelingPage, EveryLevelerRowHasAllItsFigures) {
  // Counted so that a page without such tables cannot pass by skipping the whole loop.
  int levelerTables = 0;
  for (const Table& table : tables) {
    if (table.header.empty() || table.header[0] != "Leveler") continue;
    ++levelerTables;
    ASSERT_FALSE(table.rows.empty()) << table.section;
    for (const auto& row : table.rows) {
      // Fatal on purpose: the loop below indexes the header with the row's column numbers, so a
      // longer row would read past it.
      ASSERT_EQ(row.size(), table.header.size()) << table.section << ": " << row[0];
      const bool untouched = row[0].rfind("input", 0) == 0;
      for (size_t c = 1; c < row.size(); ++c) {
        if (untouched && table.header[c] == "wall time") continue;  // nothing ran
        EXPECT_TRUE(isFigureCell(row[c])) << table.section << ", " << row[0] << ", " << table.header[c] << ": \""
                                          << row[c] << "\"";
      }
    }
  }
  // Four programmes, each with its table of figures; the multi-part ones with
  // a table per track or turn, the step test with its step figures.
  EXPECT_GE(levelerTables, 7);
}

TEST_F(LevelingPage, EachProgrammeComparesTheSameLevelers) {
  for (const char* programme : {"Shuffled playlist", "Speech", "Orchestral piece", "Step test"}) {
    // Takes the first match, so where a section has several leveler tables, only the first one is
    // checked for the names.
    const auto table = std::find_if(tables.begin(), tables.end(), [&](const Table& t) {
      return t.section == programme && !t.header.empty() && t.header[0] == "Leveler";
    });
    ASSERT_NE(table, tables.end()) << "no table of figures for " << programme;
    std::vector<std::string> names;
    for (const auto& row : table->rows) names.push_back(row[0]);
    // Names must match to the letter, but their order is free and extra rows are allowed.
    for (const char* leveler : {"input (untouched)", "dsp_orlix, defaults", "ffmpeg dynaudnorm",
                                "ffmpeg loudnorm (one pass)", "sox gain -n (static, peak to 0 dBFS)"})
      EXPECT_NE(std::find(names.begin(), names.end(), leveler), names.end()) << programme << ": " << leveler;
  }
}

TEST_F(LevelingPage, GuideAndTargetTablesAreComplete) {
  for (const char* section : {"Recommended settings", "What each target gives"}) {
    const auto table = std::find_if(tables.begin(), tables.end(), [&](const Table& t) { return t.section == section; });
    ASSERT_NE(table, tables.end()) << section;
    ASSERT_FALSE(table->rows.empty()) << section;
    for (const auto& row : table->rows) {
      ASSERT_EQ(row.size(), table->header.size()) << section << ": " << row[0];
      // Column 0 names the row. The others may hold any text here, since these tables are not
      // limited to figures.
      for (size_t c = 1; c < row.size(); ++c) EXPECT_FALSE(row[c].empty()) << section << ", " << row[0];
    }
  }
}

TEST_F(LevelingPage, ChartsItShowsExist) {
  // Captures the path between the parentheses, which is resolved below docs:
  // "![Speech](img/speech.svg)" would look for docs/img/speech.svg. Images of other types are not
  // matched.
  const std::regex image(R"(!\[[^\]]*\]\(([^)]+\.svg)\))");
  int charts = 0;
  for (const std::string& line : page) {
    for (std::sregex_iterator it(line.begin(), line.end(), image), end; it != end; ++it, ++charts)
      EXPECT_TRUE(std::filesystem::exists(kSource / "docs" / (*it)[1].str())) << (*it)[1];
  }
  // An exact count, so adding or removing a chart on the page means changing this number too.
  EXPECT_EQ(charts, 4);
}

TEST(ReadmeGuide, QuotesThePageFigures) {
  const std::vector<std::string> readme = linesOf(kSource / "README.md");
  const std::vector<std::string> page = linesOf(kSource / "docs/LEVELING.md");
  const auto guide = std::find(readme.begin(), readme.end(), "## Choosing the settings");
  ASSERT_NE(guide, readme.end()) << "the README has no section \"Choosing the settings\"";
  // The slice keeps the heading itself, because tablesOf takes the section name from it. It also
  // runs on to the end of the README, which is why tables of later sections are filtered out
  // below.
  const auto guideTables = tablesOf(std::vector<std::string>(guide, readme.end()));
  ASSERT_FALSE(guideTables.empty());
  int quoted = 0;
  for (const Table& table : guideTables) {
    if (table.section != "Choosing the settings") continue;
    for (const std::string& line : table.rowLines) {
      ++quoted;
      // Whole lines are compared, so a difference in spacing alone fails, even with equal figures.
      EXPECT_NE(std::find(page.begin(), page.end(), line), page.end())
          << "the README's guide row is not on docs/LEVELING.md (rerun scripts/compare.sh and copy it):\n"
          << line;
    }
  }
  EXPECT_GE(quoted, 3);
}

}  // namespace
