#include "tray/taskbar.h"

#include <windows.h>

// Windows always has its notification area, and the toolkit puts the icon back there when
// Explorer restarts.
struct taskbar::Platform
{
};

taskbar::taskbar(MyFrame* frame) : m_frame(frame), m_platform(new Platform) {}

taskbar::~taskbar() = default;

bool taskbar::Place(const wxBitmapBundle& icon, const wxString& tooltip, bool)
{
    return wxTaskBarIcon::SetIcon(icon, tooltip);
}

bool taskbar::RemoveIcon()
{
    m_placed = false;
    return wxTaskBarIcon::RemoveIcon();
}

bool taskbar::HasTray() const
{
    return true;
}

void taskbar::DismissMenu()
{
    if (m_menu) {
        EndMenu();
    }
}
