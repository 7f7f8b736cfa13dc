#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <gio/gio.h>

#include "app/CallGuard.h"
#include "power/DbusInhibit.h"
#include "power/InhibitorWatch.h"
#include "power/ServiceNames.h"

// Holds the request with the first service that grants it, and keeps it held while services
// come and go.
//
// A service that restarts forgets what it granted, so each name is watched for as long as the
// request is held: when the holder goes, the request is taken again down the same order, and
// when a service earlier in the order (back) appears, it takes over from a later one.
class InhibitHolder
{
public:
    InhibitHolder() = default;
    ~InhibitHolder() { Release(); }
    InhibitHolder(const InhibitHolder&) = delete;
    InhibitHolder& operator=(const InhibitHolder&) = delete;

    // Asks down the order without blocking, for the window whose X id xid() gives (0 if none),
    // asked for once the first service is asked; done(granted) comes from the main loop once
    // the first service grants it or none does, and not after Release.
    void Take(std::function<guint32()> xid, std::function<void(bool)> done);
    void Release();
    // The holder's bus name, empty when none holds it.
    const char* Holder() const;

private:
    using Service = DbusInhibit::Service;
    static constexpr int kServiceCount = DbusInhibit::kServiceCount;

    void ConnectToSession();
    void GotBus(GBusType type, GDBusConnection* bus);
    guint32 Xid();
    void Ask(int from, int tries = 1);
    void Answered(Service service, bool granted, bool notReady);
    void AskAgainLater(Service service, int tries);
    void FirstRoundOver();
    void Forget();
    void Dropped();
    void Appeared(Service service);
    void Vanished(Service service);

    static void OnBus(GObject*, GAsyncResult* result, gpointer data);
    static void OnAnswer(GObject* source, GAsyncResult* result, gpointer data);
    static gboolean OnRetry(gpointer data);

    // Every call in flight carries a ticket: a release, or a newer call, revokes them all, and
    // what a revoked call granted is let go at once.
    CallGuard<InhibitHolder> m_calls{this};
    GDBusConnection* m_buses[kServiceCount] = {};
    int m_busesDue = 0;
    std::function<guint32()> m_windowId;
    std::optional<guint32> m_xid;
    // Set from Take until the first round down the order is over.
    std::function<void(bool)> m_done;
    bool m_firstRound = false;
    std::optional<Service> m_held;
    DbusInhibit::Grant m_grant;
    // The session manager's inhibitors, on the session connection.
    std::unique_ptr<InhibitorWatch> m_inhibitors;
    std::optional<Service> m_asking; // never more than one call at a time
    int m_tries = 0;
    ServiceNames m_names{[this](Service s) { Appeared(s); }, [this](Service s) { Vanished(s); }};
    guint m_retry = 0; // the timer of a service asked again once it is ready
    Service m_retryService = Service::SessionManager;
    int m_retryTries = 0;
};
