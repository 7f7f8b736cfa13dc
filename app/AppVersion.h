#pragma once

#include <wx/string.h>

// The program's version, shown in the About box.
extern const wxString APP_VERSION;
