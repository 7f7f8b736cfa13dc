#pragma once

#include <wx/iconbndl.h>

// The floor's icons, loaded the way a plain wx program loads its own on each platform.
namespace FloorIcons {

// The window's icons, at the sizes Lumivel's window carries; the tray takes the 32 px one.
wxIconBundle Load();

} // namespace FloorIcons
