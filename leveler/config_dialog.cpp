#include "config_dialog.h"

#include <commctrl.h>

#include <cstdio>
#include <string_view>

#include "control_ids.h"
#include "plugin_state.h"

namespace leveler {
namespace {

// Posted by the audio thread; handled by the dialog's thread.
constexpr UINT kShowStats = WM_APP;

// Crossing threads, accessed only through Interlocked functions.
PVOID volatile dialogWindow = nullptr;  // the open dialog once it takes refresh requests
volatile LONG dialogClaimed = 0;        // a configure call owns the dialog, from opening until closed
volatile LONG refreshPending = 0;       // a kShowStats sits in the dialog's queue

// Dialog thread only; set by the configure call that claimed the dialog.
const DspModule* dialogModule = nullptr;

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
  char text[32];
  std::snprintf(text, sizeof text, "%0.1f%%", percent);
  SetDlgItemTextA(dialog, field, text);
}

void onInit(HWND dialog) {
  restartEngine(*dialogModule);
  const LevelerSettings settings = currentSettings();
  for (const SliderBinding& binding : kSliders) {
    const std::uint32_t value = binding.setting.get(settings);
    SendDlgItemMessageA(dialog, binding.slider, TBM_SETRANGE, TRUE,
                        MAKELPARAM(binding.setting.minValue, binding.setting.maxValue));
    SendDlgItemMessageA(dialog, binding.slider, TBM_SETPOS, TRUE, value);
    SetDlgItemInt(dialog, binding.valueField, value, FALSE);
  }
  CheckDlgButton(dialog, IDC_SLIDING_CHECK, settings.Sliding ? BST_CHECKED : BST_UNCHECKED);
  // A request posted to an earlier dialog may have died with its window.
  InterlockedExchange(&refreshPending, 0);
  InterlockedExchangePointer(&dialogWindow, dialog);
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
      restartEngine(*dialogModule);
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
  }
  return 0;
}

}  // namespace

void runConfigDialog(const DspModule& module) {
  if (InterlockedCompareExchange(&dialogClaimed, 1, 0) != 0) return;
  dialogModule = &module;
  InitCommonControls();
  DialogBoxParamA(module.moduleInstance, MAKEINTRESOURCEA(IDD_CONFIG), module.parentWindow, dialogProcedure, 0);
  InterlockedExchangePointer(&dialogWindow, nullptr);  // also when the dialog failed to open
  InterlockedExchange(&dialogClaimed, 0);
}

bool requestStatsRefresh() {
  const HWND window = static_cast<HWND>(InterlockedCompareExchangePointer(&dialogWindow, nullptr, nullptr));
  if (!window) return false;
  if (InterlockedExchange(&refreshPending, 1) != 0) return true;  // the pending request shows this block too
  if (PostMessageA(window, kShowStats, 0, 0)) return true;
  // The window closed meanwhile, or its queue is full: let the next block try.
  InterlockedExchange(&refreshPending, 0);
  return false;
}

}  // namespace leveler
