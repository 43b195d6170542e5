; The installer of the two plug-ins: puts dsp_orlix.dll and vis_quillet.dll into
; the Plugins folder of the player's folder, writes an uninstaller beside them
; and an entry in the system's list of installed programs. It never writes,
; overwrites or removes plugin.ini, where the leveler keeps the user's settings.
;
; installer/package.sh builds it:
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder with the DLLs> -DOUTFILE=<setup.exe> orlix-plugins.nsi
;
; Silent mode for administrators: setup.exe /S [/D=C:\Path\To\Winamp] (/D= last,
; without quotes); the uninstaller: orlix-plugins-uninstall.exe /S. Exit codes:
; 0 done, 1 cancelled by the user, 2 refused or failed (no winamp.exe in the
; folder, a DLL held by the running player).

!ifndef VERSION | STAGE | OUTFILE
  !error "makensis needs -DVERSION=x.y.z -DSTAGE=<folder with the DLLs> -DOUTFILE=<setup.exe>"
!endif

; 8-bit text, as in the DLLs, which are built for the older systems too.
Unicode false

!include MUI2.nsh
!include LogicLib.nsh

!define PRODUCT "Orlix plug-ins for Winamp"
!define PUBLISHER "The Orlix and Quillet developers"
!define PLAYER_EXE "winamp.exe"
; Where the player records its folder for the current user.
!define PLAYER_KEY "Software\Winamp"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrlixPlugins"
!define UNINSTALLER "orlix-plugins-uninstall.exe"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; A DLL that cannot be written all the same (see STOP_WHILE_IN_USE) stops the
; installation instead of being skipped.
AllowSkipFiles off
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "Installer of the Orlix DSP and Quillet plug-ins"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 the Orlix and Quillet developers, MIT License"

!define MUI_DIRECTORYPAGE_TEXT_TOP "Choose the folder of Winamp, the one that holds ${PLAYER_EXE}. The plug-ins go into its Plugins folder. An existing plugin.ini there, with your leveler settings, is kept as it is."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Winamp's folder"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckPlayerFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "The plug-ins are in $INSTDIR\Plugins.$\r$\n$\r$\nRestart Winamp, then choose them in its preferences: $\"Orlix DSP v1.0$\" (module $\"Quindle v1.0$\") under DSP/Effect, and $\"Quillet$\" (module $\"QUILLET$\") under Visualization."
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; A DLL that the running player holds cannot be opened for writing. Finding
; that out before touching either DLL keeps the two of one version together
; and an uninstalled pair gone together.
!macro OPEN_FOR_WRITING FILE
  ${If} ${FileExists} "${FILE}"
    FileOpen $0 "${FILE}" a
    ${If} $0 != ""
      FileClose $0
    ${EndIf}
  ${EndIf}
!macroend
!macro STOP_WHILE_IN_USE FOLDER WHAT
  ClearErrors
  !insertmacro OPEN_FOR_WRITING "${FOLDER}\dsp_orlix.dll"
  !insertmacro OPEN_FOR_WRITING "${FOLDER}\vis_quillet.dll"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP \
      "Winamp is using the plug-ins in ${FOLDER}, so they cannot be ${WHAT}. Close Winamp and run this again." \
      /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
!macroend

; /D= sets $INSTDIR before .onInit; without it, the folder comes from the
; last installation of these plug-ins, else from the player's own record,
; else the player's usual folder.
Function .onInit
  ${If} $INSTDIR == ""
    ReadRegStr $INSTDIR HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    ReadRegStr $INSTDIR HKCU "${PLAYER_KEY}" ""
  ${EndIf}
  ${If} $INSTDIR == ""
    StrCpy $INSTDIR "$PROGRAMFILES\Winamp"
  ${EndIf}
  ; Silent mode has no one to ask: a folder without the player is refused.
  ${If} ${Silent}
  ${AndIfNot} ${FileExists} "$INSTDIR\${PLAYER_EXE}"
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

; The user may insist on a folder without the player (Yes); No stays on the page.
Function CheckPlayerFolder
  ${IfNot} ${FileExists} "$INSTDIR\${PLAYER_EXE}"
    MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 \
      "$INSTDIR is not Winamp's folder: there is no ${PLAYER_EXE} in it, and Winamp would not find the plug-ins there.$\r$\n$\r$\nInstall into this folder anyway?" \
      /SD IDNO IDYES insist
    Abort
    insist:
  ${EndIf}
FunctionEnd

Section "Plug-ins" plugins
  !insertmacro STOP_WHILE_IN_USE "$INSTDIR\Plugins" "replaced"
  SetOutPath "$INSTDIR\Plugins"
  File "${STAGE}\dsp_orlix.dll"
  File "${STAGE}\vis_quillet.dll"
  WriteUninstaller "$INSTDIR\Plugins\${UNINSTALLER}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Plugins\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Plugins\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize ${plugins} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The uninstaller lies in the Plugins folder, which is its $INSTDIR. It
; removes the two DLLs, its entry and itself; plugin.ini and the folder stay.
Section "Uninstall"
  !insertmacro STOP_WHILE_IN_USE "$INSTDIR" "removed"
  Delete "$INSTDIR\dsp_orlix.dll"
  Delete "$INSTDIR\vis_quillet.dll"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
SectionEnd
