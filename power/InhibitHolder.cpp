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
    if (SessionBus::There()) {
        ConnectToSession();
    }
    ++m_busesDue;
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, OnBus, m_calls.Issue(G_BUS_TYPE_SYSTEM));
}

// The session's services are asked on a connection of the request's own, which never owns a
// bus name: cinnamon-session and mate-session drop every inhibitor of a connection that gives
// one up, as the tray item's connection does whenever its tray goes.
void InhibitHolder::ConnectToSession()
{
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_debug("No session bus to ask: %s", error->message);
        return;
    }
    ++m_busesDue;
    g_dbus_connection_new_for_address(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, OnBus, m_calls.Issue(G_BUS_TYPE_SESSION));
}

void InhibitHolder::OnBus(GObject*, GAsyncResult* result, gpointer data)
{
    int type = 0;
    InhibitHolder* self = CallGuard<InhibitHolder>::Redeem(data, &type);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = type == G_BUS_TYPE_SESSION
                                         ? g_dbus_connection_new_for_address_finish(result, &error)
                                         : g_bus_get_finish(result, &error);
    if (!bus) {
        g_debug("No %s bus to ask: %s", type == G_BUS_TYPE_SESSION ? "session" : "system",
                error->message);
    }
    if (self) {
        self->GotBus(static_cast<GBusType>(type), bus);
    }
}

void InhibitHolder::GotBus(GBusType type, GDBusConnection* bus)
{
    if (bus && type == G_BUS_TYPE_SESSION) {
        m_inhibitors = std::make_unique<InhibitorWatch>(bus, [this] { Dropped(); });
    }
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
        if (!m_buses[i] || (!m_firstRound && !m_names.Owned(service))) {
            continue;
        }
        m_calls.Revoke();
        m_asking = service;
        m_tries = i == from ? tries : 1;
        if (service == Service::SessionManager && m_inhibitors) {
            m_inhibitors->Asking();
        }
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
        // A later service never takes over from the session manager: only its grant is
        // followed.
        if (service == Service::SessionManager && self->m_inhibitors) {
            self->m_inhibitors->Granted();
        }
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
    m_names.Watch(m_buses, m_held);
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
    m_names.Unwatch();
    if (m_retry) {
        g_source_remove(m_retry);
        m_retry = 0;
    }
    if (m_held) {
        End(m_buses[IndexOf(*m_held)], *m_held, m_grant, true);
        Forget();
    }
    m_inhibitors.reset();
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
    if (m_inhibitors) {
        m_inhibitors->Ended();
    }
    m_held.reset();
    m_grant = {};
}

// A session manager may drop what it granted while its name stays: then it is taken again
// down the order. The old grant is ended after the new one is asked for, in case it was not
// ours that went: never a moment without.
void InhibitHolder::Dropped()
{
    const Grant old = m_grant;
    Forget();
    if (!m_asking && !m_firstRound) {
        Ask(0);
    }
    End(m_buses[IndexOf(Service::SessionManager)], Service::SessionManager, old, false);
}

void InhibitHolder::Appeared(Service service)
{
    if ((!m_held || service < *m_held) && (!m_asking || service < *m_asking)) {
        Ask(IndexOf(service));
    }
}

void InhibitHolder::Vanished(Service service)
{
    if (m_held != service) {
        return;
    }
    g_debug("%s went, and with it the request it granted", NameOf(service));
    // Whatever it granted went with it; logind's descriptor is only closed.
    if (service == Service::Logind) {
        close(m_grant.fd);
    }
    Forget();
    if (!m_asking) {
        Ask(0);
    }
}
