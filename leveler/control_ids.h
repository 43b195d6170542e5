/* Identifiers of the configuration dialog's template and controls, shared by
   dsp_orlix.rc and the dialog code. OK (IDOK, 1) and Help (IDHELP, 9) are the
   standard ones. Plain defines only: the resource compiler reads this too. */
#ifndef LEVELER_CONTROL_IDS_H
#define LEVELER_CONTROL_IDS_H

#define IDD_CONFIG 2000

#define IDC_CUTOFF_SLIDER 101 /* Initial */
#define IDC_TARGET_SLIDER 102 /* Scale */
#define IDC_FRAMES_SLIDER 103 /* Frames */
#define IDC_FRAMES_VALUE 104
#define IDC_CUTOFF_VALUE 105
#define IDC_TARGET_VALUE 106
#define IDC_SLIDING_CHECK 108 /* Sliding */
#define IDC_GAIN_VALUE 109    /* effectivePercent */
#define IDC_FILLED_VALUE 110  /* windowFilled */
#define IDC_USED_VALUE 111    /* usedPercent */
#define IDC_RESTART 112

#endif
