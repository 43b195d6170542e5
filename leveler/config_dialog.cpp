#include "config_dialog.h"

#include <commctrl.h>

#include <string_view>

#include "control_ids.h"
#include "library_reference.h"
#include "percent_text.h"
#include "plugin_state.h"

namespace leveler {
namespace {

// Posted to the dialog, handled on its thread: by the audio thread after a
// block, by the host's finish, and by a restart that read the settings file.
constexpr UINT kShowStats = WM_APP;
constexpr UINT kCloseForFinish = WM_APP + 1;
constexpr UINT kShowSettings = WM_APP + 2;

// Crossing threads, accessed only through Interlocked functions.
PVOID volatile dialogWindow = nullptr;  // the open dialog once it takes refresh requests
volatile LONG dialogClaimed = 0;        // a configure call owns the dialog, from opening until closed
volatile LONG refreshPending = 0;       // a kShowStats sits in the dialog's queue
volatile LONG finishCount = 0;          // the host's finishes so far

// Dialog thread only; set by the configure call that claimed the dialog.
const DspModule* dialogModule = nullptr;
LONG finishesBeforeConfigure = 0;  // finishCount when that call began: earlier finishes close nothing of it

constexpr const SettingField& setting(std::string_view key) {
  std::size_t i = 0;
  while (i < kSettingFields.size() && key != kSettingFields[i].key) ++i;
  return kSettingFields.at(i);  // an unknown key fails the build
}

struct SliderBinding {
  int slider;
  int valueField;
  const SettingField& setting;  // its range is the slider's
  bool actsAtOnce;              // put in force without a restart
};

constexpr SliderBinding kSliders[] = {
    {IDC_CUTOFF_SLIDER, IDC_CUTOFF_VALUE, setting("Initial"), false},
    {IDC_TARGET_SLIDER, IDC_TARGET_VALUE, setting("Scale"), true},
    {IDC_FRAMES_SLIDER, IDC_FRAMES_VALUE, setting("Frames"), false},
};
constexpr const SettingField& kSlidingSetting = setting("Sliding");

constexpr char kAboutText[] = "Quindle v1.0 for WinAMP\n\nOrlix Audio Team\norlix@example.org\n";

void showPercent(HWND dialog, int field, double percent) {
  SetDlgItemTextA(dialog, field, formatPercent(percent).data());
}

HWND openDialog() { return static_cast<HWND>(InterlockedCompareExchangePointer(&dialogWindow, nullptr, nullptr)); }

// The sliders, fields and check box show the settings in memory.
void showSettings(HWND dialog) {
  const LevelerSettings settings = currentSettings();
  for (const SliderBinding& binding : kSliders) {
    const std::uint32_t value = binding.setting.get(settings);
    SendDlgItemMessageA(dialog, binding.slider, TBM_SETRANGE, TRUE,
                        MAKELPARAM(binding.setting.minValue, binding.setting.maxValue));
    SendDlgItemMessageA(dialog, binding.slider, TBM_SETPOS, TRUE, value);
    SetDlgItemInt(dialog, binding.valueField, value, FALSE);
  }
  CheckDlgButton(dialog, IDC_SLIDING_CHECK, settings.Sliding ? BST_CHECKED : BST_UNCHECKED);
}

// Ends the dialog without saving: the finish that asked has saved already.
void closeForFinish(HWND dialog) {
  InterlockedExchangePointer(&dialogWindow, nullptr);
  EndDialog(dialog, 0);
}

void onInit(HWND dialog) {
  restartEngine(*dialogModule);
  showSettings(dialog);
  // A request posted to an earlier dialog may have died with its window.
  InterlockedExchange(&refreshPending, 0);
  InterlockedExchangePointer(&dialogWindow, dialog);
  // A finish that came while the dialog was being made found no window to ask.
  if (InterlockedCompareExchange(&finishCount, 0, 0) != finishesBeforeConfigure) closeForFinish(dialog);
}

void onScroll(HWND dialog, WORD code, HWND control) {
  if (code > TB_BOTTOM) return;  // end-of-scroll follows a move already handled
  for (const SliderBinding& binding : kSliders) {
    if (GetDlgItem(dialog, binding.slider) != control) continue;
    const auto position = static_cast<std::uint32_t>(SendMessageA(control, TBM_GETPOS, 0, 0));
    storeSetting(binding.setting, position);
    if (binding.actsAtOnce) setEngineTarget(position);
    SetDlgItemInt(dialog, binding.valueField, position, FALSE);
  }
}

void onOk(HWND dialog) {
  // Cleared first, so that no block asks a closing window for a refresh.
  InterlockedExchangePointer(&dialogWindow, nullptr);
  saveSettings(*dialogModule);
  EndDialog(dialog, 0);
}

void onCommand(HWND dialog, WORD id) {
  switch (id) {
    case IDOK:
      onOk(dialog);
      break;
    case IDHELP:
      MessageBoxA(dialog, kAboutText, "Orlix v1.0", MB_OK);
      break;
    case IDC_SLIDING_CHECK:
      storeSetting(kSlidingSetting, IsDlgButtonChecked(dialog, IDC_SLIDING_CHECK) & 0xFF);
      break;
    case IDC_RESTART:
      if (restartEngine(*dialogModule)) showSettings(dialog);
      break;
    default:  // Cancel too: the dialog closes only through OK
      break;
  }
}

void onShowStats(HWND dialog) {
  // Cleared before reading, so that a block finishing meanwhile asks again.
  InterlockedExchange(&refreshPending, 0);
  const std::optional<LevelerStats> stats = lastBlockStats();
  if (!stats) return;
  showPercent(dialog, IDC_GAIN_VALUE, stats->effectivePercent);
  showPercent(dialog, IDC_USED_VALUE, stats->usedPercent);
  SetDlgItemInt(dialog, IDC_FILLED_VALUE, stats->windowFilled, FALSE);
}

// Entered from user32, which may keep the stack only 4-byte aligned.
INT_PTR CALLBACK __attribute__((force_align_arg_pointer))
dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      onInit(dialog);
      break;
    case WM_HSCROLL:
      onScroll(dialog, LOWORD(wParam), reinterpret_cast<HWND>(lParam));
      break;
    case WM_COMMAND:
      onCommand(dialog, LOWORD(wParam));
      break;
    case kShowStats:
      onShowStats(dialog);
      break;
    case kCloseForFinish:
      closeForFinish(dialog);
      break;
    case kShowSettings:
      showSettings(dialog);
      break;
  }
  return 0;
}

}  // namespace

HMODULE runConfigDialog(const DspModule& module) {
  // Read before the claim, so that a finish any time after it is seen.
  const LONG finishesBefore = InterlockedCompareExchange(&finishCount, 0, 0);
  if (InterlockedCompareExchange(&dialogClaimed, 1, 0) != 0) return nullptr;
  finishesBeforeConfigure = finishesBefore;
  // The host may unload the library while the dialog runs (see the header):
  // this reference keeps the dialog's code mapped until the caller drops it.
  const HMODULE self = referenceThisLibrary();
  dialogModule = &module;
  InitCommonControls();
  DialogBoxParamA(module.moduleInstance, MAKEINTRESOURCEA(IDD_CONFIG), module.parentWindow, dialogProcedure, 0);
  InterlockedExchangePointer(&dialogWindow, nullptr);  // also when the dialog failed to open
  InterlockedExchange(&dialogClaimed, 0);
  return self;
}

void closeConfigDialogForFinish() {
  InterlockedIncrement(&finishCount);
  if (const HWND window = openDialog()) PostMessageA(window, kCloseForFinish, 0, 0);
}

void showSettingsInForce() {
  if (const HWND window = openDialog()) PostMessageA(window, kShowSettings, 0, 0);
}

bool requestStatsRefresh() {
  const HWND window = openDialog();
  if (!window) return false;
  if (InterlockedExchange(&refreshPending, 1) != 0) return true;  // the pending request shows this block too
  if (PostMessageA(window, kShowStats, 0, 0)) return true;
  // The window closed meanwhile, or its queue is full: let the next block try.
  InterlockedExchange(&refreshPending, 0);
  return false;
}

}  // namespace leveler
