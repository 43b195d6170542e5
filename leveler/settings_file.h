// "plugin.ini" beside the library, in the section named by the module label.
// The file is found by the library's wide (UTF-16) path, so that a folder
// name outside the ANSI code page still leads to it, and read and written by
// the wide profile functions, which keep an existing file's 8-bit text 8-bit
// and make a new one so: the file is the same either way.
#pragma once

#include <optional>

#include "dsp_abi.h"
#include "leveler_settings.h"

namespace leveler {

// The settings file's full path; false (and nothing usable) when the library's
// name does not fit the platform's MAX_PATH with "plugin.ini" appended.
bool settingsPath(const DspModule& module, wchar_t (&path)[MAX_PATH]);

// The validated settings of the file, with defaults for whatever is missing;
// nothing when the file exists but cannot be read (another program holds it
// locked), so that the caller keeps the user's file rather than overwrite it.
std::optional<LevelerSettings> readSettingsFile(const DspModule& module);

void writeSettingsFile(const DspModule& module, const LevelerSettings& settings);

}  // namespace leveler
