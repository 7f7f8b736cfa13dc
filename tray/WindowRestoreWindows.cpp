#include "tray/WindowRestore.h"

#include <wx/toplevel.h>

// Show, restore and focus do it all on Windows, whose notification area never goes away.
void WindowRestore::BeforeShow(wxTopLevelWindow&) {}

void WindowRestore::Focus(wxTopLevelWindow&, wxWindow& control)
{
    control.SetFocus();
}

void WindowRestore::ToTaskbar(wxTopLevelWindow&) {}

bool WindowRestore::ReportsMinimise(wxTopLevelWindow&)
{
    return true;
}
