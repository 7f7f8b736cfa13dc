/*
 * Tracks which host names are owned on the bus and which connection owns kded5's name. The
 * constructor starts three asynchronous sources, an owner-change subscription, one ListNames call
 * and a name watch, whose callbacks arrive through the GLib main context and write the fields that
 * the header's inline getters read. The list gives the starting set and later signals edit it. The
 * callbacks get a bare this, so the destructor has to stop all three sources.
 */
#include "tray/StatusNotifierHosts.h"

namespace {

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kHostPrefix = "org.kde.StatusNotifierHost-";
constexpr const char* kKded = "org.kde.kded5";

} // namespace

StatusNotifierHosts::StatusNotifierHosts(GDBusConnection* bus, std::function<void()> changed)
    : m_bus(G_DBUS_CONNECTION(g_object_ref(bus))), m_changed(std::move(changed)),
      m_cancel(g_cancellable_new())
{
    // Subscribed before the list is asked for: a name that comes or goes meanwhile is in the
    // list's answer or in a signal after it.
    m_ownerChanges = g_dbus_connection_signal_subscribe(
        m_bus, kBus, kBus, "NameOwnerChanged", kBusPath, "org.kde",
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, OnNameOwnerChanged, this, nullptr);
    g_dbus_connection_call(m_bus, kBus, kBusPath, kBus, "ListNames", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancel, OnListed,
                           this);
    // GLib calls one of the two handlers even when nobody owns the name, so m_kdedKnown gets set
    // without kded5 running.
    m_kdedWatch = g_bus_watch_name_on_connection(m_bus, kKded, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 OnKdedAppeared, OnKdedVanished, this, nullptr);
}

StatusNotifierHosts::~StatusNotifierHosts()
{
    // A ListNames call still in flight ends in OnListed after this object is gone; the cancelled
    // error tells it not to touch the pointer.
    g_cancellable_cancel(m_cancel);
    g_object_unref(m_cancel);
    g_dbus_connection_signal_unsubscribe(m_bus, m_ownerChanges);
    g_bus_unwatch_name(m_kdedWatch);
    g_object_unref(m_bus);
}

bool StatusNotifierHosts::IsHostName(const char* name)
{
    return g_str_has_prefix(name, kHostPrefix);
}

void StatusNotifierHosts::OnListed(GObject* source, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* self = static_cast<StatusNotifierHosts*>(data);
    self->m_named.clear();
    if (reply) {
        GVariantIter* names = nullptr;
        const gchar* name = nullptr;
        g_variant_get(reply, "(as)", &names);
        while (g_variant_iter_next(names, "&s", &name)) {
            if (IsHostName(name)) {
                self->m_named.insert(name);
            }
        }
        g_variant_iter_free(names);
        g_variant_unref(reply);
    } else {
        // Without the list, only the names that come from now on are known.
        g_debug("The bus's names could not be listed: %s", error->message);
        g_error_free(error);
    }
    // Set on failure too, or IsSettled() would stay false for good.
    self->m_listed = true;
    self->m_changed();
}

void StatusNotifierHosts::OnNameOwnerChanged(GDBusConnection*, const gchar*, const gchar*,
                                             const gchar*, const gchar*, GVariant* parameters,
                                             gpointer data)
{
    auto* self = static_cast<StatusNotifierHosts*>(data);
    const gchar* name = nullptr;
    const gchar* owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &owner);
    // The subscription's namespace matches whole dot-separated elements, so other names such as
    // org.kde.kded5 arrive here as well.
    if (!IsHostName(name)) {
        return;
    }
    const bool had = self->AnyNamed();
    // The new owner is empty when the name was given up; a handover between two connections keeps
    // it in the set.
    if (*owner) {
        self->m_named.insert(name);
    } else {
        self->m_named.erase(name);
    }
    // Only a step between none and some is told: with two hosts, one leaving takes the set from 2
    // to 1 and m_changed is not called.
    if (had != self->AnyNamed()) {
        self->m_changed();
    }
}

void StatusNotifierHosts::OnKdedAppeared(GDBusConnection*, const gchar*, const gchar* owner,
                                         gpointer data)
{
    auto* self = static_cast<StatusNotifierHosts*>(data);
    self->m_kded = owner;
    self->m_kdedKnown = true;
    self->m_changed();
}

void StatusNotifierHosts::OnKdedVanished(GDBusConnection*, const gchar*, gpointer data)
{
    auto* self = static_cast<StatusNotifierHosts*>(data);
    self->m_kded.clear();
    self->m_kdedKnown = true;
    self->m_changed();
}
