// The configuration dialog (template 2000): runs modally on the thread that
// calls the module's configure slot while blocks keep arriving on the audio
// thread. The audio thread never waits on the dialog: it only posts a request
// to show the latest statistics, which the dialog's thread reads and formats.
#pragma once

#include "dsp_abi.h"

namespace leveler {

// Configuration thread: runs the dialog until OK. Returns at once while a
// dialog is already open (or opening) for another call.
void runConfigDialog(const DspModule& module);

// Audio thread, after a block and outside every lock: asks the open dialog to
// show the latest statistics, at most one request pending at a time. False
// when no dialog is open or the request could not be posted.
bool requestStatsRefresh();

}  // namespace leveler
