#include "tray/taskbar.h"

#include <windows.h>

void taskbar::DismissMenu()
{
    if (m_menu) {
        EndMenu();
    }
}
