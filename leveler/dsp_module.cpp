// The records the player receives and the slots it calls. Every slot is
// entered from foreign code, which may keep the stack only 4-byte aligned
// while this compiler assumes 16: PLUGIN_ENTRY realigns it on entry.
#include "config_dialog.h"
#include "dsp_abi.h"
#include "library_reference.h"
#include "plugin_state.h"

#define PLUGIN_ENTRY PLUGIN_CALL __attribute__((force_align_arg_pointer))

// Host's configuration thread: stays in the modal dialog until OK, or until
// the host's finish closes it. Returns the reference to this library that the
// dialog held, for `configure` below to drop; null when it holds none.
extern "C" HMODULE PLUGIN_ENTRY runConfigureHoldingLibrary(DspModule* module) {
  return leveler::runConfigDialog(*module);
}

// The configure slot. While the dialog runs, the host may finish and unload
// the library; the dialog's own reference keeps the code mapped until the
// slot drops it on its way back to the host.
extern "C" void PLUGIN_CALL configure(DspModule* module);
DEFINE_SLOT_DROPPING_LIBRARY(configure, runConfigureHoldingLibrary);

namespace {

using leveler::BlockLength;

// Host's control thread, before the first block and between blocks; a
// restart that read the settings file shows them in the open dialog.
std::int32_t PLUGIN_ENTRY start(DspModule* module) {
  if (leveler::restartEngine(*module)) leveler::showSettingsInForce();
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

// Host's control thread (or a window procedure of the host's that the open
// dialog dispatched), the last call before the library is unloaded: saves,
// and closes the dialog if it is open.
void PLUGIN_ENTRY finish(DspModule* module) {
  leveler::saveSettings(*module);
  leveler::closeConfigDialogForFinish();
}

DspModule dspModule = {
    "Quindle v1.0", nullptr, nullptr, 0, 0, 0,
    configure, start, start, idleHook, processShort, processLong, finish, nullptr,
};

DspModule* PLUGIN_ENTRY moduleAt(std::int32_t index) { return index == 0 ? &dspModule : nullptr; }

const DspHeader dspHeader = {kDspHeaderVersion, "Orlix DSP v1.0", moduleAt};

}  // namespace

extern "C" const DspHeader* PLUGIN_ENTRY winampDSPGetHeader() { return &dspHeader; }
