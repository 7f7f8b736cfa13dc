#include "bench/FloorIcons.h"

// The icon group "icon" of the executable's resources, the same as Lumivel's.
namespace FloorIcons {

wxIconBundle Load()
{
    return wxIconBundle(wxIcon(wxT("icon"), wxBITMAP_TYPE_ICO_RESOURCE, -1, -1));
}

} // namespace FloorIcons
