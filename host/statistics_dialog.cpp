#include "statistics_dialog.h"

#include <cmath>
#include <cstdlib>

#include "control_ids.h"
#include "stopwatch.h"

namespace host {
namespace {

constexpr DWORD kOpenTimeoutMs = 10000;
constexpr DWORD kAnswerTimeoutMs = 10000;

}  // namespace

double DialogStatistics::gainPercent() const { return gain.empty() ? NAN : std::strtod(gain.c_str(), nullptr); }

StatisticsDialog* StatisticsDialog::active_ = nullptr;

StatisticsDialog::StatisticsDialog(const DspPlugin& plugin) {
  if (active_) throw HostError("one statistics dialog at a time");
  marker_ = RegisterWindowMessageA("host.StatisticsDialog.handled");
  handled_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!handled_) throw HostError("cannot create an event");
  thread_ = std::make_unique<HostThread>([&plugin] { plugin.configure(); });
  const DWORD threadId = GetThreadId(thread_->handle());
  // Only this thread's windows: another host may show the same dialog.
  for (DWORD waited = 0; !(dialog_ = findThreadWindow(threadId, kCaption)); waited += 10) {
    if (thread_->join(10)) {
      CloseHandle(handled_);
      throw HostError("the leveler's configure slot returned without showing \"" + std::string(kCaption) + "\"");
    }
    if (waited >= kOpenTimeoutMs) {
      thread_.release();  // stuck inside the plug-in: nothing can end it but the process
      CloseHandle(handled_);
      throw HostError("the leveler's configuration dialog did not show within 10 s");
    }
  }
  hook_ = SetWindowsHookExA(WH_GETMESSAGE, onDialogMessage, nullptr, threadId);
  if (!hook_) {
    pressOk();
    CloseHandle(handled_);
    throw HostError("cannot watch the configuration dialog's messages");
  }
  active_ = this;
}

StatisticsDialog::~StatisticsDialog() {
  try {
    pressOk();
  } catch (const HostError&) {  // already on an error path; the process ends soon
  }
  if (hook_) UnhookWindowsHookEx(hook_);
  CloseHandle(handled_);
  active_ = nullptr;
}

// The dialog's thread takes posted messages in the order they came: once it
// takes our marker, the refresh posted before it has been handled. The block
// loop waits meanwhile, so no later refresh can change the fields read here.
LRESULT CALLBACK StatisticsDialog::onDialogMessage(int code, WPARAM removal, LPARAM message) {
  const MSG* msg = reinterpret_cast<const MSG*>(message);
  if (code == HC_ACTION && removal == PM_REMOVE && active_ && msg->message == active_->marker_ &&
      msg->lParam == active_->markerSequence_) {
    FieldTexts& fields = active_->fields_;
    GetDlgItemTextA(active_->dialog_, IDC_GAIN_VALUE, fields.gain, sizeof fields.gain);
    GetDlgItemTextA(active_->dialog_, IDC_FILLED_VALUE, fields.filled, sizeof fields.filled);
    GetDlgItemTextA(active_->dialog_, IDC_USED_VALUE, fields.used, sizeof fields.used);
    SetEvent(active_->handled_);
  }
  return CallNextHookEx(nullptr, code, removal, message);
}

double StatisticsDialog::read(DialogStatistics& statistics) {
  const Stopwatch watch;
  ++markerSequence_;
  if (!PostMessageA(dialog_, marker_, 0, markerSequence_) ||
      WaitForSingleObject(handled_, kAnswerTimeoutMs) != WAIT_OBJECT_0)
    throw HostError("the leveler's configuration dialog stopped answering");
  statistics.gain = fields_.gain;
  statistics.filled = fields_.filled;
  statistics.used = fields_.used;
  return watch.seconds();
}

void StatisticsDialog::pressOk() {
  if (!thread_ || thread_->join(0)) return;
  PostMessageA(dialog_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog_, IDOK)));
  if (!thread_->join(kAnswerTimeoutMs)) {
    thread_.release();
    throw HostError("the leveler's configuration dialog did not close on OK");
  }
}

}  // namespace host
