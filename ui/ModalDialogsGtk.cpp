/*
 * Decides whether a modal box can be shown under GTK, and ends a native one by sending it a
 * response.
 */
#include "ui/ModalDialogs.h"

#include <gtk/gtk.h>
#include <wx/dialog.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

bool ModalDialogs::CanShow()
{
    GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
    if (display && GDK_IS_WAYLAND_DISPLAY(display)) {
        return gdk_display_get_default_seat(display) != nullptr;
    }
#endif
    return display != nullptr;
}

void ModalDialogs::EndNative(wxDialog* dialog)
{
    GtkWidget* widget = dialog->GetHandle();
    if (widget && GTK_IS_DIALOG(widget)) {
        // The response for a box closed by its window manager; gtk_dialog_run() returns on it.
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
    }
}
