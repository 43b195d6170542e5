// Any four 32-bit values read from the settings file end up as valid
// settings: in range values kept (Sliding by its low 8 bits), others replaced
// by their defaults; and clamping leaves valid settings alone.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "leveler_settings.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t raw[leveler::kSettingFields.size()] = {};
  std::memcpy(raw, bytes, std::min(size, sizeof raw));

  leveler::LevelerSettings settings;
  for (std::size_t i = 0; i < leveler::kSettingFields.size(); ++i)
    leveler::setCheckedValue(settings, leveler::kSettingFields[i], raw[i]);

  for (std::size_t i = 0; i < leveler::kSettingFields.size(); ++i) {
    const leveler::SettingField& field = leveler::kSettingFields[i];
    const std::uint32_t value = field.get(settings);
    require(value >= field.minValue && value <= field.maxValue);
    const bool eightBits = std::strcmp(field.key, "Sliding") == 0;
    const std::uint32_t significant = eightBits ? raw[i] & 0xFF : raw[i];
    require(value == (significant >= field.minValue && significant <= field.maxValue ? significant
                                                                                      : field.defaultValue));
  }
  const leveler::LevelerSettings clamped = leveler::clampedToRange(settings);
  for (const leveler::SettingField& field : leveler::kSettingFields) require(field.get(clamped) == field.get(settings));
  return 0;
}
