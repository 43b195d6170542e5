/*
 * Plays short sequences of spectrum bins into a PointerMeter and checks the chosen image and the
 * shown level after each call. The meter carries its level from one call to the next, so the steps
 * of a case depend on their order and on the starting level.
 */
#include "pointer_meter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

namespace {

using Bins = std::array<std::uint8_t, quillet::PointerMeter::kBinsRead>;

struct Step {
  Bins bins;
  std::int32_t shownLevel;
  int index;
};

struct MeterCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  std::int32_t shownLevelBefore;
  std::vector<Step> steps;
};

// GoogleTest finds this by argument lookup and prints the name instead of the struct's raw bytes.
void PrintTo(const MeterCase& meterCase, std::ostream* out) { *out << meterCase.name; }

constexpr Bins kSilence = {};

// Every call gets a whole spectrum row whose bins beyond the seventh are at
// full scale: they must not count.
std::array<std::uint8_t, 576> rowWith(const Bins& bins) {
  std::array<std::uint8_t, 576> row;
  row.fill(255);
  for (std::size_t bin = 0; bin < bins.size(); ++bin) row[bin] = bins[bin];
  return row;
}

class PointerMeterTest : public ::testing::TestWithParam<MeterCase> {};

TEST_P(PointerMeterTest, ShownLevelAndImageAfterEachCall) {
  quillet::PointerMeter meter(GetParam().shownLevelBefore);
  int call = 0;
  for (const Step& step : GetParam().steps) {
    const auto row = rowWith(step.bins);
    // pickCursor has to run before shownLevel is read, since the expected level is the one after
    // this call.
    EXPECT_EQ(meter.pickCursor(row.data()), step.index) << "call " << call;
    EXPECT_EQ(meter.shownLevel(), step.shownLevel) << "call " << call;
    ++call;
  }
}

// Steady 100s show the rule: six bins over five give 120, and (120 + 4 * 100) / 5 = 104. The next
// call finds 104 no higher than the shown level and falls by 20 to 84; the third rises to 104
// again. The expected images fit the level divided by 13, rounded down and held at 20: 104 gives
// 8, 84 gives 6, and 380 gives 20.
INSTANTIATE_TEST_SUITE_P(
    Meter, PointerMeterTest,
    ::testing::Values(
        // The average divides six bins by five: (306 + 4 * 255) / 5.
        MeterCase{"FullScaleReachesTheLastImage", 0, {{{255, 255, 255, 255, 255, 255, 255}, 265, 20}}},
        MeterCase{"SeventhBinCountsOnlyForThePeak", 0, {{{0, 0, 0, 0, 0, 0, 255}, 204, 15}}},
        MeterCase{"SteadyInputAlternates",
                  0,
                  {{{100, 100, 100, 100, 100, 100, 100}, 104, 8},
                   {{100, 100, 100, 100, 100, 100, 100}, 84, 6},
                   {{100, 100, 100, 100, 100, 100, 100}, 104, 8}}},
        MeterCase{"RisingBins", 0, {{{10, 20, 30, 40, 50, 60, 70}, 64, 4}}},
        MeterCase{"SilenceFallsInStepsOfTwenty",
                  100,
                  {{kSilence, 80, 6}, {kSilence, 60, 4}, {kSilence, 40, 3}, {kSilence, 20, 1}, {kSilence, 0, 0},
                   {kSilence, 0, 0}}},
        MeterCase{"FallStopsAtZero", 12, {{kSilence, 0, 0}}},
        MeterCase{"LowerInputStillFallsOnlyByTwenty", 265, {{{100, 100, 100, 100, 100, 100, 100}, 245, 18}}},
        // A meter resumed above the top level never indexes past the last image.
        MeterCase{"ResumedAboveTheTopShowsTheLastImage", 400, {{kSilence, 380, 20}}}),
    [](const ::testing::TestParamInfo<MeterCase>& info) { return std::string(info.param.name); });

}  // namespace
