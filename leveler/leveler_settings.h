// The four user settings and their valid ranges: one table drives reading with
// checks, writing back and the dialog's slider ranges.
#pragma once

#include <array>
#include <cstdint>

namespace leveler {

struct LevelerSettings {
  std::uint32_t Frames = 1000;  // window length, in blocks
  std::uint32_t Scale = 30;     // target mean magnitude, in thousandths
  std::uint32_t Initial = 10;   // cutoff magnitude, in thousandths; seed of the mean
  std::uint8_t Sliding = 1;     // 1 = sliding window, 0 = fixed window
};

struct SettingField {
  const char* key;
  std::uint32_t minValue;
  std::uint32_t maxValue;
  std::uint32_t (*get)(const LevelerSettings&);
  void (*set)(LevelerSettings&, std::uint32_t);  // narrows to the setting's width
};

// In the order the keys are read, checked and written.
inline constexpr std::array<SettingField, 4> kSettingFields{{
    {"Frames", 0, 2000, [](const LevelerSettings& s) -> std::uint32_t { return s.Frames; },
     [](LevelerSettings& s, std::uint32_t v) { s.Frames = v; }},
    {"Scale", 0, 50, [](const LevelerSettings& s) -> std::uint32_t { return s.Scale; },
     [](LevelerSettings& s, std::uint32_t v) { s.Scale = v; }},
    {"Initial", 1, 100, [](const LevelerSettings& s) -> std::uint32_t { return s.Initial; },
     [](LevelerSettings& s, std::uint32_t v) { s.Initial = v; }},
    {"Sliding", 0, 1, [](const LevelerSettings& s) -> std::uint32_t { return s.Sliding; },
     [](LevelerSettings& s, std::uint32_t v) { s.Sliding = static_cast<std::uint8_t>(v); }},
}};

inline std::uint32_t defaultValue(const SettingField& field) { return field.get(LevelerSettings{}); }

// The settings with each value clamped into its valid range.
LevelerSettings clampedToRange(const LevelerSettings& settings);

// Stores a value as read from the settings file: it is first narrowed to the
// setting's width (Sliding keeps its low 8 bits), then, if outside the valid
// range as an unsigned number, replaced by the default.
void setCheckedValue(LevelerSettings& settings, const SettingField& field, std::uint32_t raw);

}  // namespace leveler
