/*
 * Watches for an XEmbed tray through GTK. The constructor subscribes to owner changes of the
 * tray's selection and hands each one to the callback, while HasTray() asks wxTaskBarIcon at every
 * call, so no answer is kept here.
 */
#include "tray/XEmbedTray.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/taskbar.h>

// The tray owns the X selection _NET_SYSTEM_TRAY_S<screen>; GTK reports its changes of owner
// through a clipboard object for that selection.
struct XEmbedTray::Impl
{
    std::function<void()> changed;
    bool x11 = false;
    GtkClipboard* selection = nullptr; // GTK's own, one per display and name
    gulong handler = 0;

    // Gain and loss of an owner arrive alike, so the receiver has to ask HasTray() which it was.
    static void OnOwnerChange(GtkClipboard*, GdkEvent*, gpointer data)
    {
        static_cast<Impl*>(data)->changed();
    }
};

XEmbedTray::XEmbedTray(std::function<void()> changed) : m_impl(new Impl)
{
    m_impl->changed = std::move(changed);
    GdkDisplay* display = gdk_display_get_default();
    m_impl->x11 = display && GDK_IS_X11_DISPLAY(display);
    // Leaving here keeps handler at 0, and the destructor then has nothing to disconnect.
    if (!m_impl->x11 || !gdk_display_supports_selection_notification(display)) {
        return;
    }
    GdkScreen* screen = gdk_display_get_default_screen(display);
    gchar* name = g_strdup_printf("_NET_SYSTEM_TRAY_S%d", gdk_x11_screen_get_screen_number(screen));
    m_impl->selection = gtk_clipboard_get_for_display(display, gdk_atom_intern(name, FALSE));
    g_free(name);
    m_impl->handler = g_signal_connect(m_impl->selection, "owner-change",
                                       G_CALLBACK(Impl::OnOwnerChange), m_impl.get());
}

XEmbedTray::~XEmbedTray()
{
    if (m_impl->handler) {
        // The clipboard object outlives this one, and a handler left on it would be called with a
        // freed Impl.
        g_signal_handler_disconnect(m_impl->selection, m_impl->handler);
    }
}

bool XEmbedTray::OnX11() const
{
    return m_impl->x11;
}

bool XEmbedTray::HasTray() const
{
    return m_impl->x11 && wxTaskBarIcon::IsAvailable();
}
