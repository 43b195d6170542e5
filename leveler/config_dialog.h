// The configuration dialog (template 2000): runs modally on the thread that
// calls the module's configure slot while blocks keep arriving on the audio
// thread. The audio thread never waits on the dialog: it only posts a request
// to show the latest statistics, which the dialog's thread reads and formats.
#pragma once

#include "dsp_abi.h"

namespace leveler {

// Configuration thread: runs the dialog until OK or the host's finish.
// Returns at once, with null, while a dialog is already open (or opening) for
// another call. Otherwise returns a reference to this library, taken before
// the dialog opened, which the caller must drop (FreeLibrary) once nothing of
// the library can run on this thread any more: the host may have unloaded
// the library meanwhile, from any thread or from a window procedure of its
// own that the dialog's message loop dispatched.
HMODULE runConfigDialog(const DspModule& module);

// Host's finish, on any thread: closes the open dialog, or the one opening,
// without waiting for it. The dialog saves nothing more; finish has saved.
void closeConfigDialogForFinish();

// Any thread, after a restart that read the settings file: the open dialog
// shows the settings now in force.
void showSettingsInForce();

// Audio thread, after a block and outside every lock: asks the open dialog to
// show the latest statistics, at most one request pending at a time. False
// when no dialog is open or the request could not be posted.
bool requestStatsRefresh();

}  // namespace leveler
