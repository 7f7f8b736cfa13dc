#include "power/InhibitHolder.h"

#include <unistd.h>

using namespace DbusInhibit;

namespace {

constexpr guint kRetryMs = 500;
constexpr int kMaxTries = 10;

} // namespace

void InhibitHolder::Take(void* nativeWindow, std::function<void(bool)> done)
{
    Release();
    m_window = nativeWindow;
    m_xid = 0;
    m_start = new Start{this, 0, 0, false, std::move(done)};
    if (BusThere(G_BUS_TYPE_SESSION)) {
        ++m_start->busesDue;
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, OnSessionBus, m_start);
    }
    ++m_start->busesDue;
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, OnSystemBus, m_start);
}

void InhibitHolder::OnSessionBus(GObject*, GAsyncResult* result, gpointer data)
{
    GotBus(static_cast<Start*>(data), G_BUS_TYPE_SESSION, result);
}

void InhibitHolder::OnSystemBus(GObject*, GAsyncResult* result, gpointer data)
{
    GotBus(static_cast<Start*>(data), G_BUS_TYPE_SYSTEM, result);
}

void InhibitHolder::GotBus(Start* start, GBusType type, GAsyncResult* result)
{
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    --start->busesDue;
    if (start->holder && bus) {
        for (int m = 0; m < kMechanisms; ++m) {
            if (kServices[m].bus == type) {
                start->holder->m_buses[m] = G_DBUS_CONNECTION(g_object_ref(bus));
            }
        }
    }
    g_clear_object(&bus);
    if (start->busesDue == 0) {
        AskNext(start);
    }
}

// Asks the next service of the first round, or ends the round when none is left.
void InhibitHolder::AskNext(Start* start)
{
    InhibitHolder* self = start->holder;
    while (self && start->next < kMechanisms) {
        const int m = start->next++;
        if (self->m_buses[m]) {
            start->asking = true;
            Inhibit(self->m_buses[m], m, self->Xid(), OnStartAnswer, start);
            return;
        }
        self->m_watches[m].askedAtTake = true;
    }
    EndStart(start);
}

void InhibitHolder::OnStartAnswer(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* start = static_cast<Start*>(data);
    start->asking = false;
    const int m = start->next - 1;
    Grant grant;
    bool notReady = false;
    const bool granted = InhibitFinish(G_DBUS_CONNECTION(source), m, result, &grant, &notReady);
    InhibitHolder* self = start->holder;
    if (!self) {
        if (granted) {
            End(G_DBUS_CONNECTION(source), m, grant, false);
        }
        EndStart(start);
        return;
    }
    // One that was there but not ready is asked again once it is.
    self->m_watches[m].askedAtTake = !notReady;
    if (granted) {
        self->m_held = m;
        self->m_grant = grant;
        start->next = kMechanisms;
    }
    AskNext(start);
}

// The round is over, or cut loose and its last call answered: watching begins, and the answer
// is passed on.
void InhibitHolder::EndStart(Start* start)
{
    if (start->busesDue > 0 || start->asking) {
        return;
    }
    InhibitHolder* self = start->holder;
    std::function<void(bool)> done = std::move(start->done);
    delete start;
    if (!self) {
        return;
    }
    self->m_start = nullptr;
    // Watched even when nothing granted it, so that a service that comes later still can.
    self->WatchNames();
    if (done) {
        done(self->m_held != kNone);
    }
}

void InhibitHolder::Release()
{
    if (m_start) {
        // Nothing in flight is cancelled: the service may have granted the call already, and a
        // bus look-up cancelled would fail every later one for the bus's shared connection.
        m_start->holder = nullptr;
        m_start = nullptr;
    }
    UnwatchNames();
    CancelPending();
    if (m_held != kNone) {
        End(m_buses[m_held], m_held, m_grant, true);
        Forget();
    }
    for (GDBusConnection*& bus : m_buses) {
        g_clear_object(&bus);
    }
}

// Read when the first service is asked, from the main loop: the window has been shown by then
// and has its X id, where reading it in Take would realize the window before its time.
guint32 InhibitHolder::Xid()
{
    if (!m_xid) {
        m_xid = WindowXid(m_window);
    }
    return m_xid;
}

const char* InhibitHolder::Holder() const
{
    return m_held == kNone ? "" : kServices[m_held].name;
}

void InhibitHolder::Forget()
{
    m_held = kNone;
    m_grant = {};
}

// Asks, without blocking, the first running service from `from` on that comes before the one
// that holds the request now.
void InhibitHolder::AskLater(int from, int tries)
{
    for (int m = from; m < m_held; ++m) {
        if (!m_buses[m] || !m_watches[m].owned) {
            continue;
        }
        CancelPending();
        m_pending = new Attempt{this, m, m == from ? tries : 1};
        Inhibit(m_buses[m], m, Xid(), OnAnswer, m_pending);
        return;
    }
}

gboolean InhibitHolder::OnRetry(gpointer data)
{
    auto* self = static_cast<InhibitHolder*>(data);
    self->m_retry = 0;
    self->AskLater(self->m_retryMechanism, self->m_retryTries);
    return G_SOURCE_REMOVE;
}

void InhibitHolder::CancelPending()
{
    if (m_retry) {
        g_source_remove(m_retry);
        m_retry = 0;
    }
    if (m_pending) {
        // Not cancelled, as the service may have granted it already: its answer frees it.
        m_pending->holder = nullptr;
        m_pending = nullptr;
    }
}

void InhibitHolder::OnAnswer(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* attempt = static_cast<Attempt*>(data);
    Grant grant;
    bool notReady = false;
    const int m = attempt->mechanism;
    const bool granted = InhibitFinish(G_DBUS_CONNECTION(source), m, result, &grant, &notReady);
    InhibitHolder* self = attempt->holder;
    const int tries = attempt->tries;
    delete attempt;
    if (!self) {
        if (granted) {
            End(G_DBUS_CONNECTION(source), m, grant, false);
        }
        return;
    }
    self->m_pending = nullptr;
    if (granted) {
        // The new grant is in place before the old one ends: never a moment without.
        if (self->m_held != kNone) {
            End(self->m_buses[self->m_held], self->m_held, self->m_grant, false);
        }
        self->m_held = m;
        self->m_grant = grant;
    } else if (notReady && tries < kMaxTries) {
        self->m_retryMechanism = m;
        self->m_retryTries = tries + 1;
        self->m_retry = g_timeout_add(kRetryMs, OnRetry, self);
    } else {
        self->AskLater(m + 1);
    }
}

void InhibitHolder::OnAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data)
{
    auto* watch = static_cast<NameWatch*>(data);
    watch->owned = true;
    if (watch->askedAtTake) {
        watch->askedAtTake = false;
        return;
    }
    InhibitHolder* self = watch->holder;
    if (watch->mechanism < self->m_held &&
        (!self->m_pending || watch->mechanism < self->m_pending->mechanism)) {
        self->AskLater(watch->mechanism);
    }
}

void InhibitHolder::OnVanished(GDBusConnection*, const gchar*, gpointer data)
{
    auto* watch = static_cast<NameWatch*>(data);
    watch->owned = false;
    watch->askedAtTake = false;
    InhibitHolder* self = watch->holder;
    if (watch->mechanism == self->m_held) {
        // Whatever it granted went with it; logind's descriptor is only closed.
        if (self->m_held == kLogind) {
            close(self->m_grant.fd);
        }
        self->Forget();
        if (!self->m_pending) {
            self->AskLater(0);
        }
    }
}

void InhibitHolder::WatchNames()
{
    for (int m = 0; m < kMechanisms; ++m) {
        if (m_buses[m]) {
            m_watches[m].holder = this;
            m_watches[m].mechanism = m;
            m_watches[m].owned = m == m_held;
            m_watches[m].id = g_bus_watch_name_on_connection(
                m_buses[m], kServices[m].name, G_BUS_NAME_WATCHER_FLAGS_NONE, OnAppeared,
                OnVanished, &m_watches[m], nullptr);
        }
    }
}

void InhibitHolder::UnwatchNames()
{
    for (NameWatch& watch : m_watches) {
        if (watch.id) {
            g_bus_unwatch_name(watch.id);
        }
        watch = {};
    }
}
