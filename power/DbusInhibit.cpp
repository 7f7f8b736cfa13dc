#include "power/DbusInhibit.h"

#include <unistd.h>

#include <gdk/gdkx.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>

namespace DbusInhibit {

// Asked in this order, the first that grants it holds the request:
// the session manager (GNOME and its kin), the power manager (KDE, XFCE, LXQt), logind.
// Desktop power managers do not honour logind locks, so logind comes last.
const Service kServices[kMechanisms] = {
    {G_BUS_TYPE_SESSION, "org.gnome.SessionManager", "/org/gnome/SessionManager",
     "org.gnome.SessionManager", "Uninhibit"},
    {G_BUS_TYPE_SESSION, "org.freedesktop.PowerManagement",
     "/org/freedesktop/PowerManagement/Inhibit", "org.freedesktop.PowerManagement.Inhibit",
     "UnInhibit"},
    {G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1",
     "org.freedesktop.login1.Manager", ""},
};

namespace {

// A hung service must not hang start-up or shutdown.
constexpr int kCallTimeoutMs = 3000;
constexpr char kReason[] = "Lumivel is keeping the computer awake";

// GNOME's flag for "suspending the session or computer".
constexpr guint32 kInhibitSuspend = 4;

// Where GLib finds no session bus, it runs dbus-launch to start one, which would outlive us:
// ask only a bus that is there already, by address or at its usual socket.
bool SessionBusThere()
{
    const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) {
        return !g_str_has_prefix(address, "autolaunch:");
    }
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    const bool there = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    return there;
}

GVariant* InhibitArgs(int m, guint32 xid)
{
    switch (m) {
    case kSessionManager:
        return g_variant_new("(susu)", "lumivel", xid, kReason, kInhibitSuspend);
    case kPowerManager:
        return g_variant_new("(ss)", "Lumivel", kReason);
    default:
        // An idle lock holds off only the automatic suspend; the user's own still goes ahead.
        return g_variant_new("(ssss)", "idle", "Lumivel", kReason, "block");
    }
}

const GVariantType* ReplyType(int m)
{
    return m == kLogind ? G_VARIANT_TYPE("(h)") : G_VARIANT_TYPE("(u)");
}

// Session services are asked only if they already run: auto-starting one might bring up
// another desktop's daemon.
GDBusCallFlags CallFlags(int m)
{
    return m == kLogind ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
}

// A service may own its name a moment before its object is there to answer (xfce4-power-manager
// does): worth asking again shortly.
bool NotReadyYet(const GError* error)
{
    return error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE));
}

// Takes what a reply hands over; false if it carried nothing usable.
bool Keep(int m, GVariant* reply, GUnixFDList* fds, Grant* grant)
{
    if (!reply) {
        return false;
    }
    if (m == kLogind) {
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        grant->fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
        return grant->fd >= 0;
    }
    g_variant_get(reply, "(u)", &grant->cookie);
    return true;
}

bool Read(int m, GVariant* reply, GUnixFDList* fds, GError* error, Grant* grant, bool* notReady)
{
    *notReady = NotReadyYet(error);
    g_clear_error(&error);
    const bool granted = Keep(m, reply, fds, grant);
    if (reply) {
        g_variant_unref(reply);
    }
    g_clear_object(&fds);
    return granted;
}

} // namespace

guint32 WindowXid(void* nativeWindow)
{
    auto* widget = static_cast<GtkWidget*>(nativeWindow);
    if (!widget || !GTK_IS_WIDGET(widget)) {
        return 0;
    }
    // The window gets its X id when realized, which showing it would do a moment later anyway;
    // the session manager uses it to say which window holds the inhibitor.
    if (!gtk_widget_get_realized(widget)) {
        gtk_widget_realize(widget);
    }
    GdkWindow* window = gtk_widget_get_window(widget);
#ifdef GDK_WINDOWING_X11
    if (window && GDK_IS_X11_WINDOW(window)) {
        return static_cast<guint32>(GDK_WINDOW_XID(window));
    }
#endif
    return 0;
}

bool BusThere(GBusType type)
{
    return type != G_BUS_TYPE_SESSION || SessionBusThere();
}

void Inhibit(GDBusConnection* bus, int m, guint32 xid, GAsyncReadyCallback done, gpointer data)
{
    const Service& s = kServices[m];
    g_dbus_connection_call_with_unix_fd_list(bus, s.name, s.path, s.iface, "Inhibit",
                                             InhibitArgs(m, xid), ReplyType(m), CallFlags(m),
                                             kCallTimeoutMs, nullptr, nullptr, done, data);
}

bool InhibitFinish(GDBusConnection* bus, int m, GAsyncResult* result, Grant* grant, bool* notReady)
{
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(bus, &fds, result, &error);
    return Read(m, reply, fds, error, grant, notReady);
}

void End(GDBusConnection* bus, int m, const Grant& grant, bool waitForIt)
{
    if (m == kLogind) {
        close(grant.fd);
        return;
    }
    const Service& s = kServices[m];
    GVariant* args = g_variant_new("(u)", grant.cookie);
    if (!waitForIt) {
        g_dbus_connection_call(bus, s.name, s.path, s.iface, s.release, args, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr,
                               nullptr);
        return;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, s.name, s.path, s.iface, s.release, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  kCallTimeoutMs, nullptr, nullptr);
    if (reply) {
        g_variant_unref(reply);
    }
}

} // namespace DbusInhibit
