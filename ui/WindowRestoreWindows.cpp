#include "ui/WindowRestore.h"

// Show, restore and focus do it all on Windows, whose notification area never goes away.
void WindowRestore::BeforeShow(wxTopLevelWindow&) {}
void WindowRestore::ToTaskbar(wxTopLevelWindow&) {}
