#include "power/KeepAwake.h"

#include <unistd.h>

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>

// Asked in this order, the first that grants it holds the request:
// the session manager (GNOME and its kin), the power manager (KDE, XFCE, LXQt), logind.
// Desktop power managers do not honour logind locks, so logind comes last.

namespace {

// A hung service must not hang start-up or shutdown.
constexpr int kCallTimeoutMs = 3000;
constexpr char kReason[] = "Lumivel is keeping the computer awake";

// GNOME's flag for "suspending the session or computer".
constexpr guint32 kInhibitSuspend = 4;

struct Service
{
    const char* name;
    const char* path;
    const char* iface;
    const char* release;
};

constexpr Service kSessionManager = {"org.gnome.SessionManager", "/org/gnome/SessionManager",
                                     "org.gnome.SessionManager", "Uninhibit"};
constexpr Service kPowerManager = {"org.freedesktop.PowerManagement",
                                   "/org/freedesktop/PowerManagement/Inhibit",
                                   "org.freedesktop.PowerManagement.Inhibit", "UnInhibit"};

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

GDBusConnection* Bus(GBusType type)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(type, nullptr, &error);
    g_clear_error(&error);
    return bus;
}

// Session services are asked only if they already run: auto-starting one might bring up
// another desktop's daemon.
bool CallForCookie(GDBusConnection* bus, const Service& service, GVariant* args, guint32* cookie)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, service.name, service.path, service.iface, "Inhibit", args, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    if (!reply) {
        return false;
    }
    g_variant_get(reply, "(u)", cookie);
    g_variant_unref(reply);
    return true;
}

int LogindLock(GDBusConnection* bus)
{
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit", g_variant_new("(ssss)", "sleep", "Lumivel", kReason, "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr,
        &error);
    g_clear_error(&error);
    int fd = -1;
    if (reply) {
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        if (fds) {
            fd = g_unix_fd_list_get(fds, index, nullptr);
        }
        g_variant_unref(reply);
    }
    g_clear_object(&fds);
    return fd;
}

} // namespace

struct KeepAwake::Impl
{
    GDBusConnection* bus = nullptr; // the bus of the service that holds the request
    const Service* service = nullptr;
    guint32 cookie = 0;
    int lockFd = -1; // logind's lock: held while the descriptor is open
};

KeepAwake::KeepAwake() : m_impl(std::make_unique<Impl>()) {}

KeepAwake::~KeepAwake()
{
    Release();
}

bool KeepAwake::Take(void* nativeWindow)
{
    Release();
    Impl& s = *m_impl;

    if (GDBusConnection* session = Bus(G_BUS_TYPE_SESSION)) {
        if (CallForCookie(session, kSessionManager,
                          g_variant_new("(susu)", "lumivel", WindowXid(nativeWindow), kReason,
                                        kInhibitSuspend),
                          &s.cookie)) {
            s.bus = session;
            s.service = &kSessionManager;
            return true;
        }
        if (CallForCookie(session, kPowerManager, g_variant_new("(ss)", "Lumivel", kReason),
                          &s.cookie)) {
            s.bus = session;
            s.service = &kPowerManager;
            return true;
        }
        g_object_unref(session);
    }

    if (GDBusConnection* system = Bus(G_BUS_TYPE_SYSTEM)) {
        s.lockFd = LogindLock(system);
        g_object_unref(system);
    }
    return s.lockFd >= 0;
}

void KeepAwake::Release()
{
    Impl& s = *m_impl;
    if (s.service) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            s.bus, s.service->name, s.service->path, s.service->iface, s.service->release,
            g_variant_new("(u)", s.cookie), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            kCallTimeoutMs, nullptr, &error);
        g_clear_error(&error);
        if (reply) {
            g_variant_unref(reply);
        }
        s.service = nullptr;
        s.cookie = 0;
    }
    g_clear_object(&s.bus);
    if (s.lockFd >= 0) {
        close(s.lockFd);
        s.lockFd = -1;
    }
}

const char* KeepAwake::Holder() const
{
    if (m_impl->service) {
        return m_impl->service->name;
    }
    return m_impl->lockFd >= 0 ? "org.freedesktop.login1" : "";
}
