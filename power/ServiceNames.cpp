/*
 * Keeps one GLib name watch per service that has a bus and turns its reports into the appeared and
 * vanished callbacks. Each watch is handed a pointer to its slot in m_watches, so Unwatch ends the
 * watches before the slots are cleared or refilled.
 */
#include "power/ServiceNames.h"

#include <utility>

using namespace DbusInhibit;

void ServiceNames::Watch(GDBusConnection* const (&buses)[kServiceCount],
                         std::optional<Service> held)
{
    Unwatch();
    for (int i = 0; i < kServiceCount; ++i) {
        if (buses[i]) {
            const Service service = ServiceAt(i);
            m_watches[i] = {this, service, 0, held == service, false};
            m_watches[i].id = g_bus_watch_name_on_connection(
                buses[i], NameOf(service), G_BUS_NAME_WATCHER_FLAGS_NONE, OnAppeared, OnVanished,
                &m_watches[i], nullptr);
        }
    }
}

void ServiceNames::Unwatch()
{
    for (NameWatch& watch : m_watches) {
        if (watch.id) {
            g_bus_unwatch_name(watch.id);
        }
        watch = {};
    }
}

void ServiceNames::OnAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data)
{
    auto* watch = static_cast<NameWatch*>(data);
    watch->owned = true;
    // An appearance as first report only sets the flag; after an earlier report of either kind it
    // is passed on.
    if (std::exchange(watch->reported, true)) {
        watch->names->m_appeared(watch->service);
    }
}

void ServiceNames::OnVanished(GDBusConnection*, const gchar*, gpointer data)
{
    auto* watch = static_cast<NameWatch*>(data);
    watch->owned = false;
    watch->reported = true;
    watch->names->m_vanished(watch->service);
}
