// The dialog's percentages as text: exactly what printf's "%0.1f%%" writes in
// the C locale, whatever locale the host process has set. The C runtime's
// printf takes its decimal point from the process-wide locale, which any
// module of the player may change.
#pragma once

#include <array>

namespace leveler {

// Room for every value below 10^17 with its sign, point, digit, '%' and NUL.
using PercentText = std::array<char, 24>;

// `percent` rounded to tenths as printf rounds (an exact binary half to the
// even tenth), then one decimal place, '.' and '%'. For finite values below
// 10^17 in magnitude, far above any percentage the engine reports.
PercentText formatPercent(double percent);

}  // namespace leveler
