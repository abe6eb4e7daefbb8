; The Windows installer of ionlog: the window, the logger and the translations in the program
; folder, a Start-menu shortcut that starts in the user's documents folder (the window keeps
; INI.ini in its working folder, and the program folder is not writable), and an uninstaller
; that removes its own files by name and never the user's tables or settings.
; Made by scripts/package-windows.sh: makensis -DVERSION=... -DSTAGE=... -DOUTFILE=... ionlog.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "x64.nsh"

Name "ionlog ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\ionlog"
InstallDirRegKey HKLM "Software\ionlog" "InstallDir"
BrandingText "ionlog ${VERSION}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ionlog"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles
LicenseData "${STAGE}\LICENSE.txt"

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "ionlog"
  SetOutPath "$INSTDIR"
  File "${STAGE}\ionlog.exe"
  File "${STAGE}\ionlog-logger.exe"
  File "${STAGE}\LICENSE.txt"
  SetOutPath "$INSTDIR\translations"
  File "${STAGE}\translations\*.qm"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut's working folder is the documents folder of the user who installs.
  SetShellVarContext current
  CreateDirectory "$SMPROGRAMS\ionlog"
  SetOutPath "$DOCUMENTS"
  CreateShortcut "$SMPROGRAMS\ionlog\ionlog.lnk" "$INSTDIR\ionlog.exe"
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "Software\ionlog" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "ionlog"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "ionlog developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ionlog.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; By name only: tables and INI.ini a user may have left in this folder stay.
  Delete "$INSTDIR\ionlog.exe"
  Delete "$INSTDIR\ionlog-logger.exe"
  Delete "$INSTDIR\LICENSE.txt"
!include "${STAGE}\uninstall-translations.nsh"
  RMDir "$INSTDIR\translations"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext current
  Delete "$SMPROGRAMS\ionlog\ionlog.lnk"
  RMDir "$SMPROGRAMS\ionlog"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\ionlog"
SectionEnd
