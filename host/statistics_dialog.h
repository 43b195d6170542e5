// The leveler's configuration dialog held open for its live statistics, the
// only place the plug-in shows the window's fill and the share of samples
// used. The dialog runs on a thread of its own, as on a player's
// configuration thread, while blocks are processed on the caller's thread.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "plugin_host.h"

namespace host {

struct DialogStatistics {
  std::string gain;    // effectivePercent as the dialog shows it, "300.0%"
  std::string filled;  // windowFilled
  std::string used;    // usedPercent
  double gainPercent() const;  // NaN while the field is empty
};

class StatisticsDialog {
 public:
  static constexpr const char* kCaption = "Quindle Configuration";

  // Calls `configure` on a new thread and waits for the dialog to show.
  // Throws HostError when the plug-in shows no such dialog.
  explicit StatisticsDialog(const DspPlugin& plugin);
  ~StatisticsDialog();  // presses OK if that has not happened yet
  StatisticsDialog(const StatisticsDialog&) = delete;
  StatisticsDialog& operator=(const StatisticsDialog&) = delete;

  // Waits until the dialog has handled every message posted to it so far,
  // among them the refresh for the block processed last, and takes the three
  // statistics fields as they are then. Returns the time spent, in seconds.
  double read(DialogStatistics& statistics);

  // Closes the dialog as the user would (OK saves the settings) and waits
  // for `configure` to return.
  void pressOk();

 private:
  static LRESULT CALLBACK onDialogMessage(int code, WPARAM removal, LPARAM message);

  // The fields as the dialog's thread read them on taking the marker: there
  // a read is a call, where from this thread each is a round trip to it.
  struct FieldTexts {
    char gain[64], filled[64], used[64];
  };

  static StatisticsDialog* active_;
  std::unique_ptr<HostThread> thread_;
  HWND dialog_ = nullptr;
  HHOOK hook_ = nullptr;
  HANDLE handled_ = nullptr;
  UINT marker_ = 0;
  LPARAM markerSequence_ = 0;
  FieldTexts fields_ = {};
};

}  // namespace host
