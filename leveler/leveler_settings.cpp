#include "leveler_settings.h"

namespace leveler {

void setCheckedValue(LevelerSettings& settings, const SettingField& field, std::uint32_t raw) {
  field.set(settings, raw);
  const std::uint32_t stored = field.get(settings);
  if (stored < field.minValue || stored > field.maxValue) field.set(settings, defaultValue(field));
}

}  // namespace leveler
