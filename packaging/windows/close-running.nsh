; Before the installer replaces Lumivel's files, or the uninstaller removes them, a Lumivel
; running from them is closed the way its File > Exit does: a close request to its window, so
; that it lets go of its power request and takes its icon away. Then they wait for it to end.
; One that does not end stops them before they change anything: the user is told, and may end
; it and retry; a silent run fails with exit code 2.

!include LogicLib.nsh
!include WinMessages.nsh

; How long a copy has to end after its close request.
!define LUMIVEL_CLOSE_WAIT_MS 10000

!macro LUMIVEL_CLOSE_RUNNING UN
Function ${UN}LumivelCloseRunning
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  retry:
  ; $R0: the window found last; each copy that is closed starts the search again.
  StrCpy $R0 0
  next:
    FindWindow $R0 "wxWindowNR" "Lumivel" "" $R0
    StrCmp $R0 0 closed
    System::Call "user32::GetWindowThreadProcessId(p R0, *i .R1)"
    ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
    System::Call "kernel32::OpenProcess(i 0x101000, i 0, i R1) p .R2"
    StrCmp $R2 0 next
    StrCpy $R3 ""
    System::Call "kernel32::QueryFullProcessImageName(p R2, i 0, t .R3, *i ${NSIS_MAX_STRLEN})"
    ; A copy started from elsewhere keeps no file of this folder open.
    ${If} $R3 != "$INSTDIR\lumivel.exe"
      System::Call "kernel32::CloseHandle(p R2)"
      Goto next
    ${EndIf}
    System::Call "user32::PostMessage(p R0, i ${WM_CLOSE}, p 0, p 0)"
    System::Call "kernel32::WaitForSingleObject(p R2, i ${LUMIVEL_CLOSE_WAIT_MS}) i .R4"
    System::Call "kernel32::CloseHandle(p R2)"
    StrCmp $R4 0 retry stuck
  closed:
  ; A copy that ignored its close request, or anything else that holds the program open.
  ${If} ${FileExists} "$INSTDIR\lumivel.exe"
    ClearErrors
    FileOpen $R4 "$INSTDIR\lumivel.exe" a
    IfErrors stuck
    FileClose $R4
  ${EndIf}
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
  Return
  stuck:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "Lumivel is still running and did not close.$\n$\nEnd it with File > Exit, then choose Retry. Cancel leaves everything as it was." \
    /SD IDCANCEL IDRETRY retry
  SetErrorLevel 2
  Abort "Lumivel is still running."
FunctionEnd
!macroend

!insertmacro LUMIVEL_CLOSE_RUNNING ""
!insertmacro LUMIVEL_CLOSE_RUNNING "un."
