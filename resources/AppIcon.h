#pragma once

#include <vector>

#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>
#include <wx/image.h>

// The application icon "icon", for the window and the tray alike.
class AppIcon
{
public:
    static wxBitmapBundle Bundle();
    static wxIconBundle Icons();
    // The pictures of Icons(), smallest first.
    static std::vector<wxImage> Images();
};
