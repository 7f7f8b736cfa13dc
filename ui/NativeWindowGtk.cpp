#include "ui/NativeWindow.h"

#include <gtk/gtk.h>
#include <wx/window.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

std::uint32_t NativeWindow::XId(wxWindow& window)
{
    GtkWidget* widget = window.GetHandle();
    if (!widget) {
        return 0;
    }
    // The window gets its X id when realized, which showing it would do a moment later anyway.
    gtk_widget_realize(widget);
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) {
        return static_cast<std::uint32_t>(GDK_WINDOW_XID(gdkWindow));
    }
#endif
    return 0;
}
