#include "ui/WindowRestore.h"

#include <gtk/gtk.h>
#include <wx/toplevel.h>

void WindowRestore::BeforeShow(wxTopLevelWindow& window)
{
    GtkWidget* widget = window.GetHandle();
    // wxGTK counts any map event as a show, so a late one after a quick hide leaves it
    // believing a hidden window is shown, and Show(true) would then do nothing.
    if (window.IsShown() && !gtk_widget_get_visible(widget)) {
        window.Hide();
    }
    // A window minimised through GTK keeps that wish while hidden: it would be mapped
    // minimised again, and hide itself once more.
    gtk_window_deiconify(GTK_WINDOW(widget));
}
