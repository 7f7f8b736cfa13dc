#include "tray/TrayHost.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/taskbar.h>

// The tray host owns the X selection _NET_SYSTEM_TRAY_S<screen>; GTK reports its changes of
// owner through a clipboard object for that selection.
struct TrayHost::Impl
{
    std::function<void()> onGone;
    GtkClipboard* selection = nullptr; // GTK's own, one per display and name
    gulong handler = 0;

    static void OnOwnerChange(GtkClipboard*, GdkEvent*, gpointer data)
    {
        if (!wxTaskBarIcon::IsAvailable()) {
            static_cast<Impl*>(data)->onGone();
        }
    }
};

TrayHost::TrayHost(std::function<void()> onGone) : m_impl(new Impl)
{
    m_impl->onGone = std::move(onGone);
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) ||
        !gdk_display_supports_selection_notification(display)) {
        return;
    }
    GdkScreen* screen = gdk_display_get_default_screen(display);
    gchar* name = g_strdup_printf("_NET_SYSTEM_TRAY_S%d", gdk_x11_screen_get_screen_number(screen));
    m_impl->selection = gtk_clipboard_get_for_display(display, gdk_atom_intern(name, FALSE));
    g_free(name);
    m_impl->handler = g_signal_connect(m_impl->selection, "owner-change",
                                       G_CALLBACK(Impl::OnOwnerChange), m_impl.get());
}

TrayHost::~TrayHost()
{
    if (m_impl->handler) {
        g_signal_handler_disconnect(m_impl->selection, m_impl->handler);
    }
}
