// The records the player receives and the slots it calls. Every slot is
// entered from foreign code, which may keep the stack only 4-byte aligned
// while this compiler assumes 16: PLUGIN_ENTRY realigns it on entry.
#include "config_dialog.h"
#include "dsp_abi.h"
#include "plugin_state.h"

#define PLUGIN_ENTRY PLUGIN_CALL __attribute__((force_align_arg_pointer))

namespace {

using leveler::BlockLength;

// Host's configuration thread: stays in the modal dialog until OK.
void PLUGIN_ENTRY configure(DspModule* module) { leveler::runConfigDialog(*module); }

// Host's control thread, before the first block and between blocks.
std::int32_t PLUGIN_ENTRY start(DspModule* module) {
  leveler::restartEngine(*module);
  return 0;
}

void PLUGIN_ENTRY idleHook(DspModule*) {}

// Host's audio thread: levels `channelCount` x 576 or x 1152 samples in place.
// Nonzero when the block's statistics were handed to the open dialog; 0 while
// it is closed.
std::int32_t levelBlock(DspModule* module, BlockLength length, float* samples) {
  return leveler::processEngineBlock(*module, length, samples) && leveler::requestStatsRefresh();
}

std::int32_t PLUGIN_ENTRY processShort(DspModule* module, float* samples) {
  return levelBlock(module, BlockLength::Short, samples);
}

std::int32_t PLUGIN_ENTRY processLong(DspModule* module, float* samples) {
  return levelBlock(module, BlockLength::Long, samples);
}

// Host's control thread, the last call before the library is unloaded.
void PLUGIN_ENTRY finish(DspModule* module) { leveler::saveSettings(*module); }

DspModule dspModule = {
    "Quindle v1.0", nullptr, nullptr, 0, 0, 0,
    configure, start, start, idleHook, processShort, processLong, finish, nullptr,
};

DspModule* PLUGIN_ENTRY moduleAt(std::int32_t index) { return index == 0 ? &dspModule : nullptr; }

const DspHeader dspHeader = {kDspHeaderVersion, "Orlix DSP v1.0", moduleAt};

}  // namespace

extern "C" const DspHeader* PLUGIN_ENTRY winampDSPGetHeader() { return &dspHeader; }
