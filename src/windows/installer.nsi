; The launcher's per-user installer (makensis; cmake/windows_executable.cmake builds it).
;
; Defines given by the build: VERSION (the launcher's version), VERSION4 (its four numbers), EXE (the
; built rz-quillmoth.exe), ICON (its .ico), NOTICES (the THIRD-PARTY-NOTICES.txt of the licences of
; what the exe carries), OUTFILE (the installer to write) and, when a WebView2 loader is shipped,
; LOADER (the WebView2Loader.dll to put beside the exe).
;
; Installs under %LOCALAPPDATA%\Programs\RZ Quillmoth with the user's own rights, a Start-menu
; shortcut and an uninstall entry for this user only. The uninstaller first asks a running launcher
; to end (rz-quillmoth.exe --stop-for-uninstall), then removes the program's files; the user's data
; folder (%LOCALAPPDATA%\RZQuillmoth: pairing, packages, log) stays unless the user ticks its box.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS Win10
; No copyright line in the version information.
!pragma warning disable 9100

!include MUI2.nsh
!include LogicLib.nsh

!define PRODUCT "RZ Quillmoth"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\RZQuillmoth"
!define DATA_FOLDER "$LOCALAPPDATA\RZQuillmoth"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; A folder chosen at a previous install is used again.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\rz-quillmoth.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Thai"
!insertmacro MUI_LANGUAGE "English"

LangString StopFailed ${LANG_THAI} "ปิด ${PRODUCT} ไม่สำเร็จ กรุณาปิดหน้าต่างของโปรแกรมแล้วลองอีกครั้ง"
LangString StopFailed ${LANG_ENGLISH} "${PRODUCT} could not be closed. Please close its window and try again."
LangString DataSection ${LANG_THAI} "ลบข้อมูลของฉันด้วย (การเชื่อมต่อบัญชี แอปที่ติดตั้ง และบันทึก)"
LangString DataSection ${LANG_ENGLISH} "Also remove my data (account link, installed app and log)"

; Asks the launcher in $INSTDIR to end, if one runs, and waits for it (the stop mode waits up to 10 s);
; then checks that the exe can be replaced or removed. Leaves "ok" or "busy" on the stack.
!macro StopLauncher
  ${If} ${FileExists} "$INSTDIR\rz-quillmoth.exe"
    ExecWait '"$INSTDIR\rz-quillmoth.exe" --stop-for-uninstall'
    ; The process may need a moment after its lock is free to be gone. While any process runs the exe,
    ; Windows refuses to open it for writing (a rename would still be allowed), so that is the test.
    StrCpy $1 0
    ${Do}
      ClearErrors
      FileOpen $2 "$INSTDIR\rz-quillmoth.exe" a
      ${IfNot} ${Errors}
        FileClose $2
        Push "ok"
        ${Break}
      ${EndIf}
      IntOp $1 $1 + 1
      ${If} $1 >= 50
        Push "busy"
        ${Break}
      ${EndIf}
      Sleep 200
    ${Loop}
  ${Else}
    Push "ok"
  ${EndIf}
!macroend

; Deletes a file of the program, trying again for up to 30 s while a process that is ending still
; holds it: a file left behind would leave the program folder behind too.
!macro DeleteWhenFree FILE
  StrCpy $1 0
  ${Do}
    ${IfNot} ${FileExists} "${FILE}"
      ${Break}
    ${EndIf}
    ClearErrors
    Delete "${FILE}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 150
      ${Break}
    ${EndIf}
    Sleep 200
  ${Loop}
!macroend

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; An update over a running launcher: it ends first, as for an uninstall.
  !insertmacro StopLauncher
  Pop $0
  ${If} $0 != "ok"
    MessageBox MB_ICONSTOP|MB_OK "$(StopFailed)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  File "/oname=rz-quillmoth.exe" "${EXE}"
  File "/oname=THIRD-PARTY-NOTICES.txt" "${NOTICES}"
!ifdef LOADER
  File "/oname=WebView2Loader.dll" "${LOADER}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\rz-quillmoth.exe" "" "$INSTDIR\rz-quillmoth.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\rz-quillmoth.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "un.${PRODUCT}" UnSecProgram
  SectionIn RO
  SetShellVarContext current
  !insertmacro StopLauncher
  Pop $0
  ${If} $0 != "ok"
    MessageBox MB_ICONSTOP|MB_OK "$(StopFailed)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; Only what the installer put here: a folder the user pointed the install at may hold other files.
  ; The launcher that was asked to end may still be on its way out on a busy machine.
  !insertmacro DeleteWhenFree "$INSTDIR\rz-quillmoth.exe"
  !insertmacro DeleteWhenFree "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  ; This section runs in a copy of the uninstaller in the temporary folder, which uninstall.exe starts
  ; just before it exits; until that exit is through, Windows keeps uninstall.exe from being deleted,
  ; and on a busy machine the copy gets here first.
  !insertmacro DeleteWhenFree "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Off unless the user ticks it (a silent uninstall keeps the data).
Section /o "un.$(DataSection)" UnSecData
  SetShellVarContext current
  RMDir /r "${DATA_FOLDER}"
SectionEnd
