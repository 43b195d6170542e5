// The four user settings, their defaults and valid ranges: one table drives
// the defaults, reading with checks, writing back and the dialog's sliders.
#pragma once

#include <array>
#include <cstdint>

namespace leveler {

// Named as the keys of the settings file: Frames is the engine's window
// length (window frames), Scale its target level and Initial its threshold
// (the cutoff), both in thousandths of full scale, and Sliding its window mode.
struct LevelerSettings {
  // Every setting at its default, from the table below.
  constexpr LevelerSettings();

  std::uint32_t Frames;   // window length, in blocks
  std::uint32_t Scale;    // target mean magnitude, in thousandths
  std::uint32_t Initial;  // cutoff magnitude, in thousandths; seed of the mean
  std::uint8_t Sliding;   // 1 = sliding window, 0 = fixed window
};

// One setting: its key in the settings file, its default (also what replaces
// an invalid value) and its valid range, which is also its slider's.
struct SettingField {
  const char* key;
  std::uint32_t defaultValue;
  std::uint32_t minValue;
  std::uint32_t maxValue;
  std::uint32_t (*get)(const LevelerSettings&);
  void (*set)(LevelerSettings&, std::uint32_t);  // narrows to the setting's width
};

// In the order the keys are read, checked and written.
inline constexpr std::array<SettingField, 4> kSettingFields{{
    {"Frames", 1000, 0, 2000, [](const LevelerSettings& s) -> std::uint32_t { return s.Frames; },
     [](LevelerSettings& s, std::uint32_t v) { s.Frames = v; }},
    {"Scale", 30, 0, 50, [](const LevelerSettings& s) -> std::uint32_t { return s.Scale; },
     [](LevelerSettings& s, std::uint32_t v) { s.Scale = v; }},
    {"Initial", 10, 1, 100, [](const LevelerSettings& s) -> std::uint32_t { return s.Initial; },
     [](LevelerSettings& s, std::uint32_t v) { s.Initial = v; }},
    {"Sliding", 1, 0, 1, [](const LevelerSettings& s) -> std::uint32_t { return s.Sliding; },
     [](LevelerSettings& s, std::uint32_t v) { s.Sliding = static_cast<std::uint8_t>(v); }},
}};

constexpr LevelerSettings::LevelerSettings() : Frames(0), Scale(0), Initial(0), Sliding(0) {
  for (const SettingField& field : kSettingFields) field.set(*this, field.defaultValue);
}

// The settings with each value clamped into its valid range.
LevelerSettings clampedToRange(const LevelerSettings& settings);

// Stores a value as read from the settings file: it is first narrowed to the
// setting's width (Sliding keeps its low 8 bits), then, if outside the valid
// range as an unsigned number, replaced by the default.
void setCheckedValue(LevelerSettings& settings, const SettingField& field, std::uint32_t raw);

}  // namespace leveler
