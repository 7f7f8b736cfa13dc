#include "power/InhibitHolder.h"

#include <utility>

#include <unistd.h>

#include "app/SessionBus.h"

using namespace DbusInhibit;

namespace {

constexpr guint kRetryMs = 500;
constexpr int kMaxTries = 10;

} // namespace

void InhibitHolder::Take(std::function<guint32()> xid, std::function<void(bool)> done)
{
    Release();
    m_windowId = std::move(xid);
    m_xid.reset();
    m_done = std::move(done);
    m_firstRound = true;
    for (GBusType type : {G_BUS_TYPE_SESSION, G_BUS_TYPE_SYSTEM}) {
        if (type == G_BUS_TYPE_SESSION && !SessionBus::There()) {
            continue;
        }
        ++m_busesDue;
        g_bus_get(type, nullptr, OnBus, m_calls.Issue(type));
    }
}

void InhibitHolder::OnBus(GObject*, GAsyncResult* result, gpointer data)
{
    int type = 0;
    InhibitHolder* self = CallGuard<InhibitHolder>::Redeem(data, &type);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        g_debug("No %s bus to ask: %s", type == G_BUS_TYPE_SESSION ? "session" : "system",
                error->message);
        g_error_free(error);
    }
    if (self) {
        self->GotBus(static_cast<GBusType>(type), bus);
    }
    g_clear_object(&bus);
}

void InhibitHolder::GotBus(GBusType type, GDBusConnection* bus)
{
    for (int i = 0; bus && i < kServiceCount; ++i) {
        if (BusOf(ServiceAt(i)) == type) {
            m_buses[i] = G_DBUS_CONNECTION(g_object_ref(bus));
        }
    }
    if (--m_busesDue == 0) {
        Ask(0);
    }
}

// The one way a service is asked, in the first round down the order as in every re-take
// after it: the first from `from` on that may grant the request and comes before the one
// that holds it now.
void InhibitHolder::Ask(int from, int tries)
{
    // This walk passes any service due to be asked again from here on.
    if (m_retry && IndexOf(m_retryService) >= from) {
        g_source_remove(m_retry);
        m_retry = 0;
    }
    for (int i = from; i < kServiceCount; ++i) {
        const Service service = ServiceAt(i);
        if (m_held && !(service < *m_held)) {
            break;
        }
        // Until the names are watched, any service on a bus that is there may answer.
        if (!m_buses[i] || (!m_firstRound && !m_watches[i].owned)) {
            continue;
        }
        m_calls.Revoke();
        m_asking = service;
        m_tries = i == from ? tries : 1;
        Inhibit(m_buses[i], service, Xid(), OnAnswer, m_calls.Issue(i));
        return;
    }
    m_asking.reset();
    if (m_firstRound) {
        FirstRoundOver();
    }
}

guint32 InhibitHolder::Xid()
{
    if (!m_xid) {
        m_xid = m_windowId ? m_windowId() : 0;
    }
    return *m_xid;
}

void InhibitHolder::OnAnswer(GObject* source, GAsyncResult* result, gpointer data)
{
    int index = 0;
    InhibitHolder* self = CallGuard<InhibitHolder>::Redeem(data, &index);
    const Service service = ServiceAt(index);
    GDBusConnection* bus = G_DBUS_CONNECTION(source);
    Grant grant;
    bool notReady = false;
    const bool granted = InhibitFinish(bus, service, result, &grant, &notReady);
    if (!self) {
        // Released, or another asked meanwhile: what it granted this late is let go at once.
        if (granted) {
            End(bus, service, grant, false);
        }
        return;
    }
    if (granted) {
        // The new grant is in place before the old one ends: never a moment without.
        if (self->m_held) {
            End(self->m_buses[IndexOf(*self->m_held)], *self->m_held, self->m_grant, false);
        }
        self->m_held = service;
        self->m_grant = grant;
    }
    self->Answered(service, granted, notReady);
}

void InhibitHolder::Answered(Service service, bool granted, bool notReady)
{
    m_asking.reset();
    if (granted) {
        if (m_firstRound) {
            FirstRoundOver();
        }
        return;
    }
    if (notReady && m_tries < kMaxTries) {
        AskAgainLater(service, m_tries + 1);
    }
    // A later service holds it meanwhile.
    Ask(IndexOf(service) + 1);
}

// A service that was there but not ready is asked again shortly; an earlier one already due
// covers it, as its walk down the order comes past.
void InhibitHolder::AskAgainLater(Service service, int tries)
{
    if (m_retry) {
        if (m_retryService < service) {
            return;
        }
        g_source_remove(m_retry);
    }
    m_retryService = service;
    m_retryTries = tries;
    m_retry = g_timeout_add(kRetryMs, OnRetry, this);
}

gboolean InhibitHolder::OnRetry(gpointer data)
{
    auto* self = static_cast<InhibitHolder*>(data);
    self->m_retry = 0;
    self->Ask(IndexOf(self->m_retryService), self->m_retryTries);
    return G_SOURCE_REMOVE;
}

// Watching begins even when nothing granted it, so that a service that comes later still can;
// then the answer is passed on.
void InhibitHolder::FirstRoundOver()
{
    m_firstRound = false;
    WatchNames();
    std::function<void(bool)> done = std::exchange(m_done, nullptr);
    // Last: the answer may release or take the request again.
    if (done) {
        done(m_held.has_value());
    }
}

void InhibitHolder::Release()
{
    // Nothing in flight is cancelled: the service may have granted the call already, and a bus
    // look-up cancelled would fail every later one for the bus's shared connection.
    m_calls.Revoke();
    m_asking.reset();
    m_busesDue = 0;
    m_windowId = nullptr;
    m_done = nullptr;
    m_firstRound = false;
    UnwatchNames();
    if (m_retry) {
        g_source_remove(m_retry);
        m_retry = 0;
    }
    if (m_held) {
        End(m_buses[IndexOf(*m_held)], *m_held, m_grant, true);
        Forget();
    }
    for (GDBusConnection*& bus : m_buses) {
        g_clear_object(&bus);
    }
}

const char* InhibitHolder::Holder() const
{
    return m_held ? NameOf(*m_held) : "";
}

void InhibitHolder::Forget()
{
    m_held.reset();
    m_grant = {};
}

void InhibitHolder::OnAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data)
{
    auto* watch = static_cast<NameWatch*>(data);
    watch->owned = true;
    // The first report says only what the first round found out already.
    if (!std::exchange(watch->reported, true)) {
        return;
    }
    InhibitHolder* self = watch->holder;
    const Service service = watch->service;
    if ((!self->m_held || service < *self->m_held) &&
        (!self->m_asking || service < *self->m_asking)) {
        self->Ask(IndexOf(service));
    }
}

void InhibitHolder::OnVanished(GDBusConnection*, const gchar* name, gpointer data)
{
    auto* watch = static_cast<NameWatch*>(data);
    watch->owned = false;
    watch->reported = true;
    InhibitHolder* self = watch->holder;
    if (self->m_held != watch->service) {
        return;
    }
    g_debug("%s went, and with it the request it granted", name);
    // Whatever it granted went with it; logind's descriptor is only closed.
    if (*self->m_held == Service::Logind) {
        close(self->m_grant.fd);
    }
    self->Forget();
    if (!self->m_asking) {
        self->Ask(0);
    }
}

void InhibitHolder::WatchNames()
{
    for (int i = 0; i < kServiceCount; ++i) {
        if (m_buses[i]) {
            const Service service = ServiceAt(i);
            m_watches[i] = {this, service, 0, m_held == service, false};
            m_watches[i].id = g_bus_watch_name_on_connection(
                m_buses[i], NameOf(service), G_BUS_NAME_WATCHER_FLAGS_NONE, OnAppeared, OnVanished,
                &m_watches[i], nullptr);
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
