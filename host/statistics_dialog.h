// The leveler's configuration dialog held open for its live statistics, the
// only place the plug-in shows the window's fill and the share of samples
// used. The dialog runs on a thread of its own, as on a player's
// configuration thread, and blocks can be leveled inside its message loop:
// there the refresh a block posts is handled when asked for, with no thread
// to wake and no block leveled meanwhile that could change it.
#pragma once

#include <windows.h>

#include <functional>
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

  // Calls `configure` on a new thread, where the dialog opens meanwhile.
  // Each copy of the plug-in can have one open.
  explicit StatisticsDialog(const DspPlugin& plugin);
  ~StatisticsDialog();  // presses OK once the dialog shows, if that has not happened yet
  // Waits for the dialog to show. Throws HostError when the plug-in shows no
  // such dialog.
  void awaitShown();
  StatisticsDialog(const StatisticsDialog&) = delete;
  StatisticsDialog& operator=(const StatisticsDialog&) = delete;

  // Starts `work`, which must not throw, on the dialog's thread inside its
  // message loop, and returns once it has begun; throws HostError when the
  // dialog does not take it. One work per dialog.
  void beginInside(std::function<void()> work);
  // Waits for the work begun last to end.
  void waitForWork();

  // From inside that work: lets the dialog handle the messages posted to
  // it, among them the refresh for the block leveled last, and takes the
  // three statistics fields as they are then. False, reading nothing, when
  // the dialog takes no more messages.
  bool read(DialogStatistics& statistics);

  // Closes the dialog as the user would (OK saves the settings) and waits
  // for `configure` to return.
  void pressOk();

 private:
  static LRESULT CALLBACK onDialogMessage(int code, WPARAM removal, LPARAM message);
  void runOfferedWork();
  void closeEvents();

  std::unique_ptr<HostThread> thread_;
  HWND dialog_ = nullptr;
  HWND gainField_ = nullptr, filledField_ = nullptr, usedField_ = nullptr;
  HHOOK hook_ = nullptr;
  HANDLE workDone_ = nullptr;
  std::function<void()> work_;
  volatile LONG workOffered_ = 0;  // work_ waits for the dialog's thread to take it
  HANDLE workBegun_ = nullptr;
  bool working_ = false;
};

}  // namespace host
