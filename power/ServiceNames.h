#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <gio/gio.h>

#include "power/DbusInhibit.h"

// Watches the bus name of each service that can grant the request, so that the holder hears
// of a service that goes, comes or comes back.
class ServiceNames
{
public:
    using Service = DbusInhibit::Service;

    // appeared: a name came (back) after its first report, which only says what the first
    // round down the order found out already; vanished: a name went.
    ServiceNames(std::function<void(Service)> appeared, std::function<void(Service)> vanished)
        : m_appeared(std::move(appeared)), m_vanished(std::move(vanished))
    {
    }
    ~ServiceNames() { Unwatch(); }
    ServiceNames(const ServiceNames&) = delete;
    ServiceNames& operator=(const ServiceNames&) = delete;

    // Each service on the bus given for it (none where null); held is known to be there.
    void Watch(GDBusConnection* const (&buses)[DbusInhibit::kServiceCount],
               std::optional<Service> held);
    void Unwatch();
    // Whether the service's name has an owner now, as far as the watch knows.
    bool Owned(Service service) const { return m_watches[DbusInhibit::IndexOf(service)].owned; }

private:
    struct NameWatch
    {
        ServiceNames* names;
        Service service;
        guint id;
        bool owned;
        bool reported; // its first report came
    };

    static void OnAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
    static void OnVanished(GDBusConnection*, const gchar*, gpointer data);

    std::function<void(Service)> m_appeared;
    std::function<void(Service)> m_vanished;
    NameWatch m_watches[DbusInhibit::kServiceCount] = {};
};
