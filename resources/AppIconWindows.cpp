/*
 * Loads the icon from the executable's resources at each call; Images converts it by way of a
 * bitmap and returns a single picture.
 */
#include "resources/AppIcon.h"

#include <wx/icon.h>

// The icon group "icon" of the executable's resources.
wxBitmapBundle AppIcon::Bundle()
{
    return wxBitmapBundle(wxIcon(wxT("icon"), wxBITMAP_TYPE_ICO_RESOURCE, -1, -1));
}

wxIconBundle AppIcon::Icons()
{
    return wxIconBundle(wxIcon(wxT("icon"), wxBITMAP_TYPE_ICO_RESOURCE, -1, -1));
}

std::vector<wxImage> AppIcon::Images()
{
    wxBitmap bitmap;
    bitmap.CopyFromIcon(wxIcon(wxT("icon"), wxBITMAP_TYPE_ICO_RESOURCE, -1, -1));
    return {bitmap.ConvertToImage()};
}
