// "plugin.ini" beside the library, in the section named by the module label.
#pragma once

#include "dsp_abi.h"
#include "leveler_settings.h"

namespace leveler {

// The settings file's full path; false (and nothing usable) when the library's
// name does not fit the platform's MAX_PATH with "plugin.ini" appended.
bool settingsPath(const DspModule& module, char (&path)[MAX_PATH]);

// The validated settings of the file; defaults for whatever is missing.
LevelerSettings readSettingsFile(const DspModule& module);

void writeSettingsFile(const DspModule& module, const LevelerSettings& settings);

}  // namespace leveler
