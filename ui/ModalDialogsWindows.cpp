#include "ui/ModalDialogs.h"

#include <cwchar>

#include <windows.h>
#include <wx/dialog.h>

namespace {

// The toolkit keeps no handle of a native box, so it is found among this thread's windows:
// every dialog box is of the class "#32770".
BOOL CALLBACK EndDialogBox(HWND hwnd, LPARAM)
{
    wchar_t name[16];
    if (GetClassNameW(hwnd, name, 16) && std::wcscmp(name, L"#32770") == 0 &&
        IsWindowVisible(hwnd)) {
        EndDialog(hwnd, IDCANCEL);
    }
    return TRUE;
}

} // namespace

// A message box runs its own loop, in which the toolkit does no idle work: the closed window
// would not be deleted, nor the program end, before the user dismissed the box.
bool ModalDialogs::CanShow()
{
    return true;
}

void ModalDialogs::EndNative(wxDialog*)
{
    EnumThreadWindows(GetCurrentThreadId(), EndDialogBox, 0);
}
