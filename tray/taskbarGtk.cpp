#include "tray/taskbar.h"

#include <gtk/gtk.h>
#include <wx/menu.h>

void taskbar::DismissMenu()
{
    if (m_menu && m_menu->m_menu) {
        gtk_menu_popdown(GTK_MENU(m_menu->m_menu));
    }
}
