// "plugin.ini" beside the library, in the section named by the module label.
#pragma once

#include <optional>

#include "dsp_abi.h"
#include "leveler_settings.h"

namespace leveler {

// The settings file's full path; false (and nothing usable) when the library's
// name does not fit the platform's MAX_PATH with "plugin.ini" appended.
bool settingsPath(const DspModule& module, char (&path)[MAX_PATH]);

// The validated settings of the file, with defaults for whatever is missing;
// nothing when the file exists but cannot be read (another program holds it
// locked), so that the caller keeps the user's file rather than overwrite it.
std::optional<LevelerSettings> readSettingsFile(const DspModule& module);

void writeSettingsFile(const DspModule& module, const LevelerSettings& settings);

}  // namespace leveler
