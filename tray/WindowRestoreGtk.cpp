#include "tray/WindowRestore.h"

#include <gtk/gtk.h>
#include <wx/toplevel.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace {

bool OnWayland(wxTopLevelWindow& window)
{
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window.GetHandle()));
#else
    (void)window;
    return false;
#endif
}

// wxGTK counts any map event as a show, so a late one after a quick hide leaves it
// believing a hidden window is shown, and Show(true) would then do nothing.
void SyncShown(wxTopLevelWindow& window)
{
    if (window.IsShown() && !gtk_widget_get_visible(window.GetHandle())) {
        window.Hide();
    }
}

} // namespace

void WindowRestore::BeforeShow(wxTopLevelWindow& window)
{
    SyncShown(window);
    // A window minimised through GTK keeps that wish while hidden: it would be mapped
    // minimised again, and hide itself once more.
    gtk_window_deiconify(GTK_WINDOW(window.GetHandle()));
    // A Wayland compositor neither says whether the window is minimised nor raises it on
    // request; mapping it afresh is what brings it back.
    if (OnWayland(window) && window.IsShown()) {
        window.Hide();
    }
}

void WindowRestore::Focus(wxTopLevelWindow& window, wxWindow& control)
{
    // wx may still believe the control has the focus it lost when the window hid, and then
    // do nothing; GTK gives its window's focus widget the focus whenever the window is active.
    gtk_window_set_focus(GTK_WINDOW(window.GetHandle()), control.GetHandle());
    // wx's own call is what makes a visible window the active one.
    control.SetFocus();
}

bool WindowRestore::ReportsMinimise(wxTopLevelWindow& window)
{
    return !OnWayland(window);
}

void WindowRestore::ToTaskbar(wxTopLevelWindow& window)
{
    GtkWidget* widget = window.GetHandle();
    if (gtk_widget_get_visible(widget)) {
        return;
    }
    SyncShown(window);
    gtk_window_iconify(GTK_WINDOW(widget));
    window.Show(true);
}
