/*
 * Feeds raw integers through setCheckedValue into a fresh LevelerSettings and reads the result
 * back through the same field's getter, then compares the field table's order and defaults with
 * fixed lists.
 */
#include "leveler_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace leveler {
namespace {

struct ReadCase {
  const char* key;
  std::uint32_t raw;  // as the platform returns it: -1 arrives as 0xFFFFFFFF
  std::uint32_t expected;
};

const SettingField& fieldNamed(const char* key) {
  for (const SettingField& f : kSettingFields)
    if (std::string(f.key) == key) return f;
  // A mistyped key in a case throws here, and GoogleTest reports that as a failure.
  throw std::invalid_argument(key);
}

TEST(LevelerSettings, ValuesReadFromTheFileAreChecked) {
  // Out-of-range input goes to the default, not to the nearest limit: Frames 2001 gives 1000, not
  // 2000. Sliding's results follow the low byte, so 256 gives 0 and 257 gives 1.
  const ReadCase cases[] = {
      {"Frames", 2001, 1000}, {"Frames", 2000, 2000},       {"Frames", 0, 0},         {"Frames", 0xFFFFFFFF, 1000},
      {"Scale", 51, 30},      {"Scale", 0, 0},              {"Scale", 50, 50},        {"Initial", 0, 10},
      {"Initial", 101, 10},   {"Initial", 0xFFFFFFFF, 10},  {"Initial", 1, 1},        {"Initial", 100, 100},
      {"Sliding", 2, 1},      {"Sliding", 256, 0},          {"Sliding", 257, 1},      {"Sliding", 0, 0},
      {"Sliding", 0xFFFFFFFF, 1},
  };
  for (const ReadCase& c : cases) {
    LevelerSettings s;
    const SettingField& field = fieldNamed(c.key);
    setCheckedValue(s, field, c.raw);
    EXPECT_EQ(field.get(s), c.expected) << c.key << " = " << c.raw;
  }
}

TEST(LevelerSettings, TableOrderAndDefaults) {
  const char* keys[] = {"Frames", "Scale", "Initial", "Sliding"};
  const std::uint32_t defaults[] = {1000, 30, 10, 1};
  // The loop runs to the table's size, so both lists above must grow with it.
  for (std::size_t i = 0; i < kSettingFields.size(); ++i) {
    EXPECT_STREQ(kSettingFields[i].key, keys[i]);
    EXPECT_EQ(kSettingFields[i].defaultValue, defaults[i]);
    EXPECT_EQ(kSettingFields[i].get(LevelerSettings{}), defaults[i]) << "a new LevelerSettings holds the defaults";
  }
}

}  // namespace
}  // namespace leveler
