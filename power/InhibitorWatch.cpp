/*
 * Listens to the session manager's signals on one D-Bus connection to learn which inhibitor path
 * is ours and when it goes. OnSignal notes the path of each InhibitorAdded, Granted takes the last
 * one noted as ours, and an InhibitorRemoved for that same path calls the dropped callback.
 */
#include "power/InhibitorWatch.h"

#include <utility>

namespace {

constexpr const char* kName = "org.gnome.SessionManager";

} // namespace

InhibitorWatch::InhibitorWatch(GDBusConnection* bus, std::function<void()> dropped)
    : m_bus(G_DBUS_CONNECTION(g_object_ref(bus))), m_dropped(std::move(dropped))
{
    // Before the first Inhibit on this connection, so that its announcement is heard.
    m_signal = g_dbus_connection_signal_subscribe(
        m_bus, kName, kName, nullptr, "/org/gnome/SessionManager", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, this, nullptr);
}

InhibitorWatch::~InhibitorWatch()
{
    g_dbus_connection_signal_unsubscribe(m_bus, m_signal);
    g_object_unref(m_bus);
}

void InhibitorWatch::Granted()
{
    // Moving the path out leaves m_lastAdded empty, so one announcement cannot serve two grants.
    m_ours = std::exchange(m_lastAdded, std::string());
    if (m_ours.empty()) {
        g_debug("%s did not say which inhibitor is ours; a drop would go unseen", kName);
    }
}

void InhibitorWatch::OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* signal, GVariant* parameters, gpointer data)
{
    auto* self = static_cast<InhibitorWatch*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(o)"))) {
        return;
    }
    const gchar* path = nullptr;
    // &o only borrows the string from parameters; the assignment to m_lastAdded below copies it.
    g_variant_get(parameters, "(&o)", &path);
    if (g_str_equal(signal, "InhibitorAdded")) {
        self->m_lastAdded = path;
    } else if (g_str_equal(signal, "InhibitorRemoved") && !self->m_ours.empty() &&
               self->m_ours == path) {
        // Cleared before the callback, which may already start a new request.
        self->m_ours.clear();
        g_debug("%s dropped our inhibitor by itself", kName);
        self->m_dropped();
    }
}
