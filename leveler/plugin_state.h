// The leveler's state shared by the host's threads: the engine and the current
// settings, behind one lock that is held only for a computation, never across
// file or window-system calls.
#pragma once

#include <optional>

#include "dsp_abi.h"
#include "leveler_engine.h"
#include "leveler_settings.h"

namespace leveler {

// Puts the current settings in force and empties the statistics. The first
// restart of the library's life reads the settings file first (a file that
// exists but is locked is tried again at the next restart). True when this
// restart read the file, so that the settings in memory are new.
bool restartEngine(const DspModule& module);

void setEngineTarget(std::uint32_t targetThousandths);

// Levels one block; a block before any restart restarts first.
std::optional<LevelerStats> processEngineBlock(const DspModule& module, BlockLength length, float* samples);

// The statistics of the last block since the last restart; none before the
// first block after it, so that a block levelled before a restart is never
// shown after it.
std::optional<LevelerStats> lastBlockStats();

LevelerSettings currentSettings();
void storeSetting(const SettingField& field, std::uint32_t value);

// Writes the current settings back, unless they are not the user's yet
// (neither read from the file nor set in the dialog in this library
// lifetime): then the file still holds the user's and stays as it is.
void saveSettings(const DspModule& module);

// At the library's unload, once no slot can run any more.
void releaseStateLock();

}  // namespace leveler
