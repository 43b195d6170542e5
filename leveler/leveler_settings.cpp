/*
 * Out-of-range settings move to the nearest bound in one function and revert to the default in the
 * other.
 */
#include "leveler_settings.h"

#include <algorithm>

namespace leveler {

LevelerSettings clampedToRange(const LevelerSettings& settings) {
  LevelerSettings clamped = settings;
  for (const SettingField& field : kSettingFields)
    field.set(clamped, std::clamp(field.get(settings), field.minValue, field.maxValue));
  return clamped;
}

void setCheckedValue(LevelerSettings& settings, const SettingField& field, std::uint32_t raw) {
  field.set(settings, raw);
  // Read back narrowed: a raw Sliding of 257 passes as 1.
  const std::uint32_t stored = field.get(settings);
  if (stored < field.minValue || stored > field.maxValue) field.set(settings, field.defaultValue);
}

}  // namespace leveler
