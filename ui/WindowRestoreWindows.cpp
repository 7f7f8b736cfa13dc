#include "ui/WindowRestore.h"

// Show, restore and focus do it all on Windows.
void WindowRestore::BeforeShow(wxTopLevelWindow&) {}
