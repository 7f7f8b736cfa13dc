#include "power/DbusInhibit.h"

#include <unistd.h>

#include <gio/gunixfdlist.h>

namespace DbusInhibit {

namespace {

struct Info
{
    GBusType bus;
    const char* name;
    const char* path;
    const char* iface;
    const char* release; // empty for logind, whose lock is a descriptor
};

// The session manager (GNOME and its kin), the power manager (KDE, XFCE, LXQt), logind.
// Desktop power managers do not honour logind locks, so logind comes last.
const Info kInfo[kServiceCount] = {
    {G_BUS_TYPE_SESSION, "org.gnome.SessionManager", "/org/gnome/SessionManager",
     "org.gnome.SessionManager", "Uninhibit"},
    {G_BUS_TYPE_SESSION, "org.freedesktop.PowerManagement",
     "/org/freedesktop/PowerManagement/Inhibit", "org.freedesktop.PowerManagement.Inhibit",
     "UnInhibit"},
    {G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1",
     "org.freedesktop.login1.Manager", ""},
};

const Info& InfoOf(Service service)
{
    return kInfo[IndexOf(service)];
}

// A hung service must not hang start-up or shutdown.
constexpr int kCallTimeoutMs = 3000;
constexpr char kReason[] = "Lumivel is keeping the computer awake";

// GNOME's flag for "suspending the session or computer".
constexpr guint32 kInhibitSuspend = 4;

GVariant* InhibitArgs(Service service, guint32 xid)
{
    switch (service) {
    case Service::SessionManager:
        return g_variant_new("(susu)", "lumivel", xid, kReason, kInhibitSuspend);
    case Service::PowerManager:
        return g_variant_new("(ss)", "Lumivel", kReason);
    case Service::Logind:
        break;
    }
    // An idle lock holds off only the automatic suspend; the user's own still goes ahead.
    return g_variant_new("(ssss)", "idle", "Lumivel", kReason, "block");
}

// Session services are asked only if they already run: auto-starting one might bring up
// another desktop's daemon.
GDBusCallFlags CallFlags(Service service)
{
    return service == Service::Logind ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
}

// A service may own its name a moment before its object is there to answer (xfce4-power-manager
// does): worth asking again shortly.
bool NotReadyYet(const GError* error)
{
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

// Takes what a granting reply hands over; false if it carried nothing usable.
bool Keep(Service service, GVariant* reply, GUnixFDList* fds, Grant* grant)
{
    if (service != Service::Logind) {
        g_variant_get(reply, "(u)", &grant->cookie);
        return true;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    GError* error = nullptr;
    grant->fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (grant->fd < 0) {
        g_debug("%s: Inhibit granted no lock: %s", InfoOf(service).name,
                error ? error->message : "no descriptor came with the answer");
        g_clear_error(&error);
        return false;
    }
    return true;
}

void OnEnded(GObject* source, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
    } else {
        g_debug("%s: %s failed: %s", static_cast<const Info*>(data)->name,
                static_cast<const Info*>(data)->release, error->message);
        g_error_free(error);
    }
}

} // namespace

GBusType BusOf(Service service)
{
    return InfoOf(service).bus;
}

const char* NameOf(Service service)
{
    return InfoOf(service).name;
}

void Inhibit(GDBusConnection* bus, Service service, guint32 xid, GAsyncReadyCallback done,
             gpointer data)
{
    const Info& s = InfoOf(service);
    const GVariantType* reply =
        service == Service::Logind ? G_VARIANT_TYPE("(h)") : G_VARIANT_TYPE("(u)");
    g_dbus_connection_call_with_unix_fd_list(bus, s.name, s.path, s.iface, "Inhibit",
                                             InhibitArgs(service, xid), reply, CallFlags(service),
                                             kCallTimeoutMs, nullptr, nullptr, done, data);
}

bool InhibitFinish(GDBusConnection* bus, Service service, GAsyncResult* result, Grant* grant,
                   bool* notReady)
{
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(bus, &fds, result, &error);
    *notReady = NotReadyYet(error);
    bool granted = false;
    if (reply) {
        granted = Keep(service, reply, fds, grant);
        g_variant_unref(reply);
    } else {
        g_debug("%s: Inhibit failed%s: %s", InfoOf(service).name,
                *notReady ? ", not ready yet" : "", error->message);
        g_error_free(error);
    }
    g_clear_object(&fds);
    return granted;
}

void End(GDBusConnection* bus, Service service, const Grant& grant, bool waitForIt)
{
    if (service == Service::Logind) {
        close(grant.fd);
        return;
    }
    const Info& s = InfoOf(service);
    GVariant* args = g_variant_new("(u)", grant.cookie);
    if (!waitForIt) {
        g_dbus_connection_call(bus, s.name, s.path, s.iface, s.release, args, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, OnEnded,
                               const_cast<Info*>(&s));
        return;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, s.name, s.path, s.iface, s.release, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  kCallTimeoutMs, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
    } else {
        g_debug("%s: %s failed: %s", s.name, s.release, error->message);
        g_error_free(error);
    }
}

} // namespace DbusInhibit
