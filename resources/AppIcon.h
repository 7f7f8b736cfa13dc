#pragma once

#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>

// The application icon "icon", for the window and the tray alike.
class AppIcon
{
public:
    static wxBitmapBundle Bundle();
    static wxIconBundle Icons();
};
