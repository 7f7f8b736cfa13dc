#include "power/KeepAwake.h"

#include <unistd.h>

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>

// Asked in this order, the first that grants it holds the request:
// the session manager (GNOME and its kin), the power manager (KDE, XFCE, LXQt), logind.
// Desktop power managers do not honour logind locks, so logind comes last.
//
// A service that restarts forgets what it granted, so each name is watched for as long as the
// request is held: when the holder goes, the request is taken again down the same order, and
// when a service earlier in the order (back) appears, it takes over from a later one.

namespace {

// A hung service must not hang start-up or shutdown.
constexpr int kCallTimeoutMs = 3000;
constexpr char kReason[] = "Lumivel is keeping the computer awake";

// GNOME's flag for "suspending the session or computer".
constexpr guint32 kInhibitSuspend = 4;

enum Mechanism
{
    kSessionManager,
    kPowerManager,
    kLogind,
    kMechanisms,
    kNone = kMechanisms
};

struct Service
{
    GBusType bus;
    const char* name;
    const char* path;
    const char* iface;
    const char* release; // empty for logind, whose lock is a descriptor
};

constexpr Service kServices[kMechanisms] = {
    {G_BUS_TYPE_SESSION, "org.gnome.SessionManager", "/org/gnome/SessionManager",
     "org.gnome.SessionManager", "Uninhibit"},
    {G_BUS_TYPE_SESSION, "org.freedesktop.PowerManagement",
     "/org/freedesktop/PowerManagement/Inhibit", "org.freedesktop.PowerManagement.Inhibit",
     "UnInhibit"},
    {G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1",
     "org.freedesktop.login1.Manager", ""},
};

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

GDBusConnection* Bus(GBusType type)
{
    if (type == G_BUS_TYPE_SESSION && !SessionBusThere()) {
        return nullptr;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(type, nullptr, &error);
    g_clear_error(&error);
    return bus;
}

GVariant* InhibitArgs(int m, guint32 xid)
{
    switch (m) {
    case kSessionManager:
        return g_variant_new("(susu)", "lumivel", xid, kReason, kInhibitSuspend);
    case kPowerManager:
        return g_variant_new("(ss)", "Lumivel", kReason);
    default:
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

constexpr guint kRetryMs = 500;
constexpr int kMaxTries = 10;

} // namespace

struct KeepAwake::Impl
{
    struct NameWatch
    {
        Impl* impl;
        int mechanism;
        guint id;
        bool owned;       // the name has an owner now
        bool askedAtTake; // so its first report needs no second question
    };

    // A re-take in flight, for a service before the holder; there is never more than one.
    // Cancelled if the request is released first.
    struct Attempt
    {
        Impl* impl;
        int mechanism;
        int tries;
        GCancellable* cancel;
    };

    GDBusConnection* buses[kMechanisms] = {};
    guint32 xid = 0;
    int held = kNone;
    guint32 cookie = 0;
    int lockFd = -1; // logind's lock: held while the descriptor is open
    NameWatch watches[kMechanisms] = {};
    Attempt* pending = nullptr;
    guint retry = 0; // the timer of a service asked again when it is ready
    int retryMechanism = kNone;
    int retryTries = 0;

    // Takes what a granting reply hands over; false if it carried nothing usable.
    bool Keep(int m, GVariant* reply, GUnixFDList* fds)
    {
        if (m == kLogind) {
            gint32 index = -1;
            g_variant_get(reply, "(h)", &index);
            int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
            if (fd < 0) {
                return false;
            }
            lockFd = fd;
        } else {
            g_variant_get(reply, "(u)", &cookie);
        }
        held = m;
        return true;
    }

    // Returns whether the service was there but not ready to answer.
    bool AskNow(int m)
    {
        if (!buses[m]) {
            return false;
        }
        GError* error = nullptr;
        GUnixFDList* fds = nullptr;
        const Service& s = kServices[m];
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            buses[m], s.name, s.path, s.iface, "Inhibit", InhibitArgs(m, xid), ReplyType(m),
            CallFlags(m), kCallTimeoutMs, nullptr, &fds, nullptr, &error);
        bool notReady = NotReadyYet(error);
        g_clear_error(&error);
        if (reply) {
            Keep(m, reply, fds);
            g_variant_unref(reply);
        }
        g_clear_object(&fds);
        return notReady;
    }

    // Ends a grant. A service is told so; waitForIt says whether to wait for its answer
    // (shutdown) or not (handing over to another).
    void End(int m, guint32 grant, int fd, bool waitForIt)
    {
        if (m == kLogind) {
            close(fd);
            return;
        }
        const Service& s = kServices[m];
        GVariant* args = g_variant_new("(u)", grant);
        if (!waitForIt) {
            g_dbus_connection_call(buses[m], s.name, s.path, s.iface, s.release, args, nullptr,
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                                   nullptr, nullptr);
            return;
        }
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            buses[m], s.name, s.path, s.iface, s.release, args, nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
        g_clear_error(&error);
        if (reply) {
            g_variant_unref(reply);
        }
    }

    void Forget()
    {
        held = kNone;
        cookie = 0;
        lockFd = -1;
    }

    // Asks, without blocking, the first running service from `from` on that comes before the
    // one that holds the request now.
    void AskLater(int from, int tries = 1)
    {
        for (int m = from; m < held; ++m) {
            if (!buses[m] || !watches[m].owned) {
                continue;
            }
            CancelPending();
            pending = new Attempt{this, m, m == from ? tries : 1, g_cancellable_new()};
            const Service& s = kServices[m];
            g_dbus_connection_call_with_unix_fd_list(
                buses[m], s.name, s.path, s.iface, "Inhibit", InhibitArgs(m, xid), ReplyType(m),
                CallFlags(m), kCallTimeoutMs, nullptr, pending->cancel, OnAnswer, pending);
            return;
        }
    }

    static gboolean OnRetry(gpointer data)
    {
        auto* impl = static_cast<Impl*>(data);
        impl->retry = 0;
        impl->AskLater(impl->retryMechanism, impl->retryTries);
        return G_SOURCE_REMOVE;
    }

    void CancelPending()
    {
        if (retry) {
            g_source_remove(retry);
            retry = 0;
        }
        if (pending) {
            // The answer still comes, as cancelled, and frees the attempt.
            g_cancellable_cancel(pending->cancel);
            pending = nullptr;
        }
    }

    static void OnAnswer(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* attempt = static_cast<Attempt*>(data);
        GError* error = nullptr;
        GUnixFDList* fds = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source),
                                                                          &fds, result, &error);
        bool cancelled = g_cancellable_is_cancelled(attempt->cancel);
        bool notReady = NotReadyYet(error);
        Impl* impl = attempt->impl;
        int m = attempt->mechanism;
        int tries = attempt->tries;
        g_object_unref(attempt->cancel);
        delete attempt;
        g_clear_error(&error);
        if (!cancelled) {
            impl->pending = nullptr;
            int before = impl->held;
            guint32 oldCookie = impl->cookie;
            int oldFd = impl->lockFd;
            if (reply && impl->Keep(m, reply, fds)) {
                // The new grant is in place before the old one ends: never a moment without.
                if (before != kNone) {
                    impl->End(before, oldCookie, oldFd, false);
                }
            } else if (notReady && tries < kMaxTries) {
                impl->retryMechanism = m;
                impl->retryTries = tries + 1;
                impl->retry = g_timeout_add(kRetryMs, OnRetry, impl);
            } else {
                impl->AskLater(m + 1);
            }
        }
        if (reply) {
            g_variant_unref(reply);
        }
        g_clear_object(&fds);
    }

    static void OnAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data)
    {
        auto* watch = static_cast<NameWatch*>(data);
        watch->owned = true;
        if (watch->askedAtTake) {
            watch->askedAtTake = false;
            return;
        }
        Impl* impl = watch->impl;
        if (watch->mechanism < impl->held &&
            (!impl->pending || watch->mechanism < impl->pending->mechanism)) {
            impl->AskLater(watch->mechanism);
        }
    }

    static void OnVanished(GDBusConnection*, const gchar*, gpointer data)
    {
        auto* watch = static_cast<NameWatch*>(data);
        watch->owned = false;
        watch->askedAtTake = false;
        Impl* impl = watch->impl;
        if (watch->mechanism == impl->held) {
            // Whatever it granted went with it; logind's descriptor is only closed.
            if (impl->held == kLogind) {
                close(impl->lockFd);
            }
            impl->Forget();
            if (!impl->pending) {
                impl->AskLater(0);
            }
        }
    }

    void WatchNames()
    {
        for (int m = 0; m < kMechanisms; ++m) {
            if (buses[m]) {
                watches[m].impl = this;
                watches[m].mechanism = m;
                watches[m].owned = m == held;
                watches[m].id = g_bus_watch_name_on_connection(
                    buses[m], kServices[m].name, G_BUS_NAME_WATCHER_FLAGS_NONE, OnAppeared,
                    OnVanished, &watches[m], nullptr);
            }
        }
    }

    void UnwatchNames()
    {
        for (NameWatch& watch : watches) {
            if (watch.id) {
                g_bus_unwatch_name(watch.id);
            }
            watch = {};
        }
    }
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
    s.xid = WindowXid(nativeWindow);
    GDBusConnection* session = Bus(G_BUS_TYPE_SESSION);
    GDBusConnection* system = Bus(G_BUS_TYPE_SYSTEM);
    for (int m = 0; m < kMechanisms; ++m) {
        GDBusConnection* bus = kServices[m].bus == G_BUS_TYPE_SESSION ? session : system;
        s.buses[m] = bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr;
    }
    g_clear_object(&session);
    g_clear_object(&system);

    for (int m = 0; m < kMechanisms && s.held == kNone; ++m) {
        // One that was there but not ready is asked again once it is.
        s.watches[m].askedAtTake = !s.AskNow(m);
    }
    // Watched even when nothing granted it, so that a service that comes later still can.
    s.WatchNames();
    return s.held != kNone;
}

void KeepAwake::Release()
{
    Impl& s = *m_impl;
    s.UnwatchNames();
    s.CancelPending();
    if (s.held != kNone) {
        s.End(s.held, s.cookie, s.lockFd, true);
        s.Forget();
    }
    for (GDBusConnection*& bus : s.buses) {
        g_clear_object(&bus);
    }
}

const char* KeepAwake::Holder() const
{
    return m_impl->held == kNone ? "" : kServices[m_impl->held].name;
}
