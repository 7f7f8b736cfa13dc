#include "power/InhibitHolder.h"

#include <unistd.h>

using namespace DbusInhibit;

namespace {

constexpr guint kRetryMs = 500;
constexpr int kMaxTries = 10;

} // namespace

bool InhibitHolder::Take(void* nativeWindow)
{
    Release();
    m_xid = WindowXid(nativeWindow);
    GDBusConnection* session = Bus(G_BUS_TYPE_SESSION);
    GDBusConnection* system = Bus(G_BUS_TYPE_SYSTEM);
    for (int m = 0; m < kMechanisms; ++m) {
        GDBusConnection* bus = kServices[m].bus == G_BUS_TYPE_SESSION ? session : system;
        m_buses[m] = bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr;
    }
    g_clear_object(&session);
    g_clear_object(&system);

    for (int m = 0; m < kMechanisms && m_held == kNone; ++m) {
        bool notReady = false;
        if (m_buses[m] && InhibitSync(m_buses[m], m, m_xid, &m_grant, &notReady)) {
            m_held = m;
        }
        // One that was there but not ready is asked again once it is.
        m_watches[m].askedAtTake = !notReady;
    }
    // Watched even when nothing granted it, so that a service that comes later still can.
    WatchNames();
    return m_held != kNone;
}

void InhibitHolder::Release()
{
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
        m_pending = new Attempt{this, m, m == from ? tries : 1, g_cancellable_new()};
        Inhibit(m_buses[m], m, m_xid, m_pending->cancel, OnAnswer, m_pending);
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
        // The answer still comes, as cancelled, and frees the attempt.
        g_cancellable_cancel(m_pending->cancel);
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
    const bool cancelled = g_cancellable_is_cancelled(attempt->cancel);
    InhibitHolder* self = attempt->holder;
    const int tries = attempt->tries;
    g_object_unref(attempt->cancel);
    delete attempt;
    if (cancelled) {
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
