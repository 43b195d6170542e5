#include "statistics_dialog.h"

#include <cmath>
#include <cstdlib>

#include "control_ids.h"

namespace host {
namespace {

constexpr DWORD kOpenTimeoutMs = 10000;
constexpr DWORD kAnswerTimeoutMs = 10000;
// The dialog's own StatisticsDialog, for the hook on its thread.
constexpr char kInstanceProperty[] = "host.StatisticsDialog";

UINT workMarker() {
  static const UINT marker = RegisterWindowMessageA("host.StatisticsDialog.work");
  return marker;
}

UINT readMarker() {
  static const UINT marker = RegisterWindowMessageA("host.StatisticsDialog.read");
  return marker;
}

std::string windowText(HWND window) {
  char text[64];
  GetWindowTextA(window, text, sizeof text);
  return text;
}

}  // namespace

double DialogStatistics::gainPercent() const { return gain.empty() ? NAN : std::strtod(gain.c_str(), nullptr); }

StatisticsDialog::StatisticsDialog(const DspPlugin& plugin) {
  workBegun_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  workDone_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!workBegun_ || !workDone_) {
    closeEvents();
    throw HostError("cannot create an event");
  }
  try {
    thread_ = std::make_unique<HostThread>([&plugin] { plugin.configure(); });
  } catch (const HostError&) {
    closeEvents();
    throw;
  }
}

void StatisticsDialog::awaitShown() {
  const DWORD threadId = GetThreadId(thread_->handle());
  // Only this thread's windows: another host may show the same dialog.
  const ULONGLONG since = GetTickCount64();
  while (!(dialog_ = findThreadWindow(threadId, kCaption))) {
    if (thread_->join(1)) {
      thread_.reset();
      throw HostError("the leveler's configure slot returned without showing \"" + std::string(kCaption) + "\"");
    }
    if (GetTickCount64() - since >= kOpenTimeoutMs) {
      thread_.release();  // stuck inside the plug-in: nothing can end it but the process
      throw HostError("the leveler's configuration dialog did not show within 10 s");
    }
  }
  gainField_ = GetDlgItem(dialog_, IDC_GAIN_VALUE);
  filledField_ = GetDlgItem(dialog_, IDC_FILLED_VALUE);
  usedField_ = GetDlgItem(dialog_, IDC_USED_VALUE);
  if (!SetPropA(dialog_, kInstanceProperty, this) ||
      !(hook_ = SetWindowsHookExA(WH_GETMESSAGE, onDialogMessage, nullptr, threadId))) {
    pressOk();
    throw HostError("cannot watch the configuration dialog's messages");
  }
}

StatisticsDialog::~StatisticsDialog() {
  try {
    if (!dialog_ && thread_) awaitShown();  // opened, but never awaited: it closes once shown
    pressOk();
  } catch (const HostError&) {  // already on an error path; the process ends soon
  }
  if (hook_) UnhookWindowsHookEx(hook_);
  if (dialog_) RemovePropA(dialog_, kInstanceProperty);  // where the dialog outlives us, stuck in the plug-in
  closeEvents();
}

// The marker comes through the dialog's own message loop, so the work runs
// on the thread that owns the dialog, as one of its messages.
LRESULT CALLBACK StatisticsDialog::onDialogMessage(int code, WPARAM removal, LPARAM message) {
  const MSG* msg = reinterpret_cast<const MSG*>(message);
  if (code == HC_ACTION && removal == PM_REMOVE && msg->message == workMarker())
    if (auto* self = static_cast<StatisticsDialog*>(GetPropA(msg->hwnd, kInstanceProperty))) self->runOfferedWork();
  return CallNextHookEx(nullptr, code, removal, message);
}

void StatisticsDialog::runOfferedWork() {
  if (!InterlockedExchange(&workOffered_, 0)) return;
  const std::function<void()> work = std::move(work_);
  work_ = nullptr;
  // Nobody looks at a copy's dialog, and a hidden one paints nothing when
  // its fields change: under Wine a static field repaints at every new text.
  ShowWindow(dialog_, SW_HIDE);
  SetEvent(workBegun_);
  work();
  SetEvent(workDone_);
}

void StatisticsDialog::beginInside(std::function<void()> work) {
  work_ = std::move(work);
  InterlockedExchange(&workOffered_, 1);
  const HANDLE ends[] = {workBegun_, thread_->handle()};
  if (!PostMessageA(dialog_, workMarker(), 0, 0) ||
      WaitForMultipleObjects(2, ends, FALSE, kAnswerTimeoutMs) != WAIT_OBJECT_0) {
    if (InterlockedExchange(&workOffered_, 0)) {  // taken back: the dialog's thread will never run it
      work_ = nullptr;
      throw HostError("the leveler's configuration dialog stopped answering");
    }
    WaitForSingleObject(workBegun_, INFINITE);  // taken just now
  }
  working_ = true;
}

void StatisticsDialog::waitForWork() {
  if (working_) WaitForSingleObject(workDone_, INFINITE);
  working_ = false;
}

bool StatisticsDialog::read(DialogStatistics& statistics) {
  // Posted messages come in the order they were posted, so once the marker
  // comes, what was posted before it has been handled: the refresh among it.
  // Looking for the marker, rather than until the queue looks empty, holds
  // where a look may miss a message just posted (Wine 10). Posted messages
  // only: painting waits for the dialog's loop.
  if (!PostMessageA(dialog_, readMarker(), 0, 0)) return false;
  for (MSG msg;;) {
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_POSTMESSAGE)) {
      if (!IsWindow(dialog_)) return false;  // gone, and the marker with it
      MsgWaitForMultipleObjectsEx(0, nullptr, 1, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE);
    } else if (msg.message == readMarker() && msg.hwnd == dialog_) {
      break;
    } else {
      DispatchMessageA(&msg);
    }
  }
  statistics.gain = windowText(gainField_);
  statistics.filled = windowText(filledField_);
  statistics.used = windowText(usedField_);
  return true;
}

void StatisticsDialog::closeEvents() {
  for (const HANDLE event : {workBegun_, workDone_})
    if (event) CloseHandle(event);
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
