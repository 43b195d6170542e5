; The installer of the two plug-ins: puts dsp_orlix.dll and vis_quillet.dll into
; the Plugins folder of the player's folder, writes an uninstaller into a
; folder of its own under Program Files and an entry in the system's list of
; installed programs. It never writes, overwrites or removes plugin.ini, where
; the leveler keeps the user's settings.
;
; installer/package.sh builds it:
;   makensis -DVERSION=1.1.0 -DPUBLISHER=<name> -DSTAGE=<folder with the DLLs>
;            -DART=<folder with the icon and picture> -DOUTFILE=<setup.exe> orlix-plugins.nsi
;
; Silent mode for administrators: setup.exe /S [/D=C:\Path\To\Winamp] (/D= last,
; without quotes); the uninstaller: orlix-plugins-uninstall.exe /S. Exit codes:
; 0 done, 1 cancelled by the user, 2 refused or failed (no winamp.exe in the
; folder, a DLL held by the running player).

!ifndef VERSION | PUBLISHER | STAGE | ART | OUTFILE
  !error "makensis needs -DVERSION=x.y.z -DPUBLISHER=<name> -DSTAGE=<folder with the DLLs> -DART=<folder> -DOUTFILE=<setup.exe>"
!endif

; Folders of any name: Cyrillic, CJK, whatever the system's code page.
Unicode true

!include MUI2.nsh
!include LogicLib.nsh

!define PRODUCT "Orlix plug-ins for Winamp"
!define PLAYER_EXE "winamp.exe"
; Where the player records its folder for the current user.
!define PLAYER_KEY "Software\Winamp"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrlixPlugins"
!define UNINSTALLER "orlix-plugins-uninstall.exe"
; The list of installed programs runs the uninstaller as administrator, so it
; lies where only administrators can write, never in the player's folder,
; which a user may own or be given the right to change.
!define UNINSTALLER_FOLDER "$PROGRAMFILES\${PRODUCT}"
; The ProductName in the DLLs' version resources (leveler/dsp_orlix.rc,
; pointer_meter/quillet.rc): what shows that a file under one of our names is ours.
!define LEVELER_PRODUCT "Orlix DSP"
!define METER_PRODUCT "Quillet"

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
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}, MIT License"

; The full meter's pointer, drawn by tools/make_pointers.
!define MUI_ICON "${ART}\orlix-plugins.ico"
!define MUI_UNICON "${ART}\orlix-plugins.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${ART}\orlix-plugins-wizard.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${ART}\orlix-plugins-wizard.bmp"

!define MUI_DIRECTORYPAGE_TEXT_TOP "Choose the folder of Winamp, the one that holds ${PLAYER_EXE}. The plug-ins go into its Plugins folder. An existing plugin.ini there, with your leveler settings, is kept as it is."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Winamp's folder"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckPlayerFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "The plug-ins are in $INSTDIR\Plugins.$\r$\n$\r$\nRestart Winamp, then choose them in its preferences: $\"Orlix DSP v1.0$\" (module $\"Quindle v1.0$\") under DSP/Effect, and $\"Quillet$\" (module $\"QUILLET$\") under Visualization.$\r$\n$\r$\nThe meter's file is vis_quillet.dll because Winamp lists a visualization plug-in only when its file name begins with vis_."
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "This removes dsp_orlix.dll and vis_quillet.dll (and the quillet.dll of version 1.0.0) from the folder below, the entry in the list of installed programs and this uninstaller. plugin.ini, with your leveler settings, stays in the folder, and so does everything else there."
; The label beside the folder is as narrow as the standard "Uninstalling from:".
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "Removing from:"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "The plug-ins are removed from $INSTDIR.$\r$\n$\r$\nplugin.ini, with your leveler settings, stays there, and so does everything else in the folder."
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

Var ProductFound
; The folder of the installation the entry names, when it is not this one.
Var EarlierFolder
; Where the uninstaller lies; its $INSTDIR becomes the Plugins folder.
Var UninstallerFolder

; A DLL that the running player holds cannot be opened for writing. Finding
; that out before touching any DLL keeps the two of one version together
; and an uninstalled pair gone together. quillet.dll is 1.0.0's meter.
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
  !insertmacro OPEN_FOR_WRITING "${FOLDER}\quillet.dll"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP \
      "Winamp is using the plug-ins in ${FOLDER}, so they cannot be ${WHAT}. Close Winamp and run this again." \
      /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
!macroend

; Pops a file's path and pushes the ProductName of its version resource
; (English (US), Windows ANSI, as ours are written), or "" without one.
!macro PRODUCT_NAME_FUNCTION PREFIX
  Function ${PREFIX}ProductNameOf
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $4 ""
    System::Call 'version::GetFileVersionInfoSizeW(w r0, *i 0) i .r1'
    ${If} $1 > 0
      System::Alloc $1
      Pop $2
      System::Call 'version::GetFileVersionInfoW(w r0, i 0, i r1, p r2) i .r3'
      ${If} $3 <> 0
        System::Call 'version::VerQueryValueW(p r2, w "\StringFileInfo\040904E4\ProductName", *p .r3, *i .r1) i .r0'
        ${If} $0 <> 0
        ${AndIf} $1 > 0
          System::Call '*$3(&w$1 .r4)'
        ${EndIf}
      ${EndIf}
      System::Free $2
    ${EndIf}
    StrCpy $0 $4
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd
!macroend
!insertmacro PRODUCT_NAME_FUNCTION ""
!insertmacro PRODUCT_NAME_FUNCTION "un."

; Deletes FILE only when its version resource shows it is our PRODUCT.
!macro DELETE_IF_OURS PREFIX FILE PRODUCT
  ${If} ${FileExists} "${FILE}"
    Push "${FILE}"
    Call ${PREFIX}ProductNameOf
    Pop $ProductFound
    ${If} $ProductFound S== "${PRODUCT}"
      Delete "${FILE}"
    ${Else}
      DetailPrint "Kept ${FILE}: it is not the ${PRODUCT} plug-in."
    ${EndIf}
  ${EndIf}
!macroend
!macro REMOVE_PLUGINS PREFIX FOLDER
  !insertmacro DELETE_IF_OURS "${PREFIX}" "${FOLDER}\dsp_orlix.dll" "${LEVELER_PRODUCT}"
  !insertmacro DELETE_IF_OURS "${PREFIX}" "${FOLDER}\vis_quillet.dll" "${METER_PRODUCT}"
  !insertmacro DELETE_IF_OURS "${PREFIX}" "${FOLDER}\quillet.dll" "${METER_PRODUCT}"
!macroend

!macro ADD_FILE_SIZE FILE
  FileOpen $1 "${FILE}" r
  FileSeek $1 0 END $2
  FileClose $1
  IntOp $0 $0 + $2
!macroend

; /D= sets $INSTDIR before .onInit; without it, the folder comes from the
; last installation of these plug-ins while it still holds the player, else
; from the player's own record, else the player's usual folder.
Function .onInit
  ${If} $INSTDIR == ""
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\${PLAYER_EXE}"
      StrCpy $INSTDIR $0
    ${EndIf}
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

; 1.0.0 wrote its uninstaller beside the DLLs; the entry's UninstallString
; shows that the file there is the one it wrote. Read before the entry is
; rewritten, removed after.
Var EarlierUninstaller
Function FindUninstallerBesideThePlugins
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "UninstallString"
  StrCpy $EarlierUninstaller ""
  ${If} $0 != ""
  ${AndIf} $1 S== '"$0\Plugins\${UNINSTALLER}"'
    StrCpy $EarlierUninstaller "$0\Plugins\${UNINSTALLER}"
  ${EndIf}
FunctionEnd

; One entry in the list of installed programs stands for one copy: installed
; into another folder, the plug-ins move there from the folder the entry
; names, where plugin.ini stays. Nothing of the earlier installation goes
; before the new folder holds the new DLLs and the entry names it, so a
; failure on the way (a Plugins that cannot be made, a full disk) leaves the
; plug-ins where the entry says they are.
Section "Plug-ins" plugins
  ReadRegStr $EarlierFolder HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $EarlierFolder == $INSTDIR
    StrCpy $EarlierFolder ""
  ${EndIf}
  !insertmacro STOP_WHILE_IN_USE "$INSTDIR\Plugins" "replaced"
  ${If} $EarlierFolder != ""
    !insertmacro STOP_WHILE_IN_USE "$EarlierFolder\Plugins" "moved"
  ${EndIf}
  Call FindUninstallerBesideThePlugins

  ClearErrors
  SetOutPath "$INSTDIR\Plugins"
  ; A file that cannot be written stops the installation here (AllowSkipFiles off).
  File "${STAGE}\dsp_orlix.dll"
  File "${STAGE}\vis_quillet.dll"
  CreateDirectory "${UNINSTALLER_FOLDER}"
  WriteUninstaller "${UNINSTALLER_FOLDER}\${UNINSTALLER}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "${UNINSTALLER_FOLDER}\${UNINSTALLER},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"${UNINSTALLER_FOLDER}\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"${UNINSTALLER_FOLDER}\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KB, rounded up, of every file installed.
  StrCpy $0 1023
  !insertmacro ADD_FILE_SIZE "$INSTDIR\Plugins\dsp_orlix.dll"
  !insertmacro ADD_FILE_SIZE "$INSTDIR\Plugins\vis_quillet.dll"
  !insertmacro ADD_FILE_SIZE "${UNINSTALLER_FOLDER}\${UNINSTALLER}"
  IntOp $0 $0 / 1024
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP \
      "The plug-ins could not be installed into $INSTDIR\Plugins completely, or its entry in the list of installed programs could not be written. Nothing was removed." \
      /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

  ${If} $EarlierUninstaller != ""
    Delete $EarlierUninstaller
  ${EndIf}
  !insertmacro DELETE_IF_OURS "" "$INSTDIR\Plugins\quillet.dll" "${METER_PRODUCT}"
  ${If} $EarlierFolder != ""
    !insertmacro REMOVE_PLUGINS "" "$EarlierFolder\Plugins"
    DetailPrint "Moved the plug-ins from $EarlierFolder\Plugins; a plugin.ini there stays."
  ${EndIf}
SectionEnd

Function un.onInit
  StrCpy $UninstallerFolder $INSTDIR
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
    MessageBox MB_OK|MB_ICONSTOP "The list of installed programs names no folder of the ${PRODUCT}, so there is nothing to remove." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  StrCpy $INSTDIR "$0\Plugins"
FunctionEnd

; Removes our DLLs from the Plugins folder, the entry and the uninstaller;
; plugin.ini and the folder stay.
Section "Uninstall"
  !insertmacro STOP_WHILE_IN_USE "$INSTDIR" "removed"
  !insertmacro REMOVE_PLUGINS "un." "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$UninstallerFolder\${UNINSTALLER}"
  RMDir "$UninstallerFolder"
SectionEnd
