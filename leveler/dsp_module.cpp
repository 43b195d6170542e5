// The records the player receives and the slots it calls. Every slot is
// entered from foreign code, which may keep the stack only 4-byte aligned
// while this compiler assumes 16: PLUGIN_ENTRY realigns it on entry.
#include "config_dialog.h"
#include "dsp_abi.h"
#include "plugin_state.h"

#define PLUGIN_ENTRY PLUGIN_CALL __attribute__((force_align_arg_pointer))

// Host's configuration thread: stays in the modal dialog until OK, or until
// the host's finish closes it. Returns the reference to this library that the
// dialog held, for `configure` below to drop; null when it holds none.
extern "C" HMODULE PLUGIN_ENTRY runConfigureHoldingLibrary(DspModule* module) {
  return leveler::runConfigDialog(*module);
}

// The configure slot. While the dialog runs, the host may finish and unload
// the library (quitting from another thread, or from a window procedure of
// its own that the dialog's message loop dispatches); the dialog's own
// reference keeps the code mapped. Dropping that reference is the one step
// that may unmap the library, so no instruction of ours may follow it: the
// slot does not call FreeLibrary but jumps to it, with the host's return
// address on top and the handle where the slot's return address was, so that
// FreeLibrary (stdcall, popping its one argument) returns straight into the
// host with the stack as a cdecl return leaves it. Whichever of the two
// references (the host's, the dialog's) is dropped last, on whatever thread,
// no code of the library is running or will run on any thread when the image
// goes: the host's FreeLibrary comes from the host's code once its calls have
// returned, and ours from a FreeLibrary that returns to the host.
extern "C" void PLUGIN_CALL configure(DspModule* module);
asm(R"(
    .text
_configure:
    pushl 4(%esp)
    call  _runConfigureHoldingLibrary
    addl  $4, %esp
    testl %eax, %eax
    jz    1f
    popl  %ecx                    # the host's return address
    pushl %eax                    # FreeLibrary's argument
    pushl %ecx
    jmp   *__imp__FreeLibrary@4
1:  ret
)");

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
