#include "percent_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace leveler {
namespace {

std::string printfText(double percent) {
  char text[64];
  std::snprintf(text, sizeof text, "%0.1f%%", percent);
  return text;
}

TEST(PercentText, ReadsAsPrintfInTheCLocale) {
  // Exact binary halves go to the even tenth; values a hair off a half go the way they lie.
  const double cases[] = {0.0,   -0.0,  300.0, 100.1, 0.05, 0.25,  0.75,  2.25,   2.35,  0.04999,
                          99.95, 999.95, 1e-300, 5e-324, -12.25, 1e16, 123456.789, 0.95, 9.95, 4.5e15};
  for (const double value : cases) EXPECT_EQ(formatPercent(value).data(), printfText(value)) << value;
}

// The ratios the engine reports: a gain times 100, a share of counted samples.
TEST(PercentText, MatchesPrintfOverTheEnginesRange) {
  std::mt19937_64 random(14);
  std::uniform_real_distribution<double> anywhere(0.0, 5000.0);
  for (int i = 0; i < 200000; ++i) {
    const double value = anywhere(random);
    ASSERT_EQ(formatPercent(value).data(), printfText(value)) << value;
  }
  for (int count = 0; count <= 2305; ++count)
    for (const int total : {577, 1153, 2305})
      ASSERT_EQ(formatPercent(100.0 * count / total).data(), printfText(100.0 * count / total)) << count;
  for (int tenths = 0; tenths <= 50000; ++tenths)
    ASSERT_EQ(formatPercent(tenths / 10.0 + 0.05).data(), printfText(tenths / 10.0 + 0.05)) << tenths;
}

}  // namespace
}  // namespace leveler
