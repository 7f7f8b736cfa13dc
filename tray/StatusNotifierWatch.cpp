#include "tray/StatusNotifierWatch.h"

#include <cstring>

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// How many times one watcher may drop the item and have it back: past that, it is taken to
// want none, and the window is kept out of a tray that does not show it.
constexpr int kMaxRejoins = 3;

} // namespace

StatusNotifierWatch::StatusNotifierWatch(GDBusConnection* bus, const std::string& itemName,
                                         std::function<void(bool)> publish,
                                         std::function<void()> changed)
    : m_bus(G_DBUS_CONNECTION(g_object_ref(bus))), m_name(itemName), m_publish(std::move(publish)),
      m_changed(std::move(changed)), m_cancel(g_cancellable_new()),
      m_hosts(bus, [this] { Notify(); })
{
    m_hostSignal = g_dbus_connection_signal_subscribe(
        m_bus, kWatcher, kWatcher, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        OnWatcherSignal, this, nullptr);
    // xapp-sn-watcher says its host went by this property's change alone.
    m_propertySignal = g_dbus_connection_signal_subscribe(
        m_bus, kWatcher, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath,
        kWatcher, G_DBUS_SIGNAL_FLAGS_NONE, OnWatcherProperties, this, nullptr);
    m_watch = g_bus_watch_name_on_connection(m_bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             OnWatcherAppeared, OnWatcherVanished, this, nullptr);
}

StatusNotifierWatch::~StatusNotifierWatch()
{
    g_cancellable_cancel(m_cancel);
    g_object_unref(m_cancel);
    g_dbus_connection_signal_unsubscribe(m_bus, m_hostSignal);
    g_dbus_connection_signal_unsubscribe(m_bus, m_propertySignal);
    g_bus_unwatch_name(m_watch);
    Withdraw();
    g_object_unref(m_bus);
}

// Giving up the name is what takes the item out of the watcher's list.
void StatusNotifierWatch::Withdraw()
{
    if (m_owner) {
        g_bus_unown_name(m_owner);
        m_owner = 0;
        m_nameOwned = false;
        m_publish(false);
    }
}

// The watcher's word, where it is the host itself, or a host's own name; Plasma's watcher, in
// kded5 apart from its hosts, says there is one whether or not.
bool StatusNotifierWatch::HostThere() const
{
    return m_hosts.AnyNamed() || (m_watcherSaysHost && !m_hosts.IsKded(m_watcherOwner));
}

void StatusNotifierWatch::Update(bool registered, bool watcherSaysHost)
{
    m_registered = registered;
    m_watcherSaysHost = watcherSaysHost;
    m_settled = true;
    Notify();
}

void StatusNotifierWatch::Notify()
{
    const bool hasTray = HasTray();
    const bool settled = IsSettled();
    if (hasTray != m_toldTray || settled != m_toldSettled) {
        m_toldTray = hasTray;
        m_toldSettled = settled;
        m_changed();
    }
}

void StatusNotifierWatch::Register()
{
    if (!m_nameOwned || !m_watcherThere) {
        return;
    }
    m_pending = true;
    g_dbus_connection_call(m_bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", m_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, m_cancel, OnRegistered, this);
}

void StatusNotifierWatch::AskForHost()
{
    g_dbus_connection_call(m_bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancel,
                           OnHostAnswer, this);
}

// The answer to a call made with m_cancel; a cancelled one comes after the watch is gone.
StatusNotifierWatch* StatusNotifierWatch::Answered(GObject* source, GAsyncResult* result,
                                                   gpointer data, GVariant** reply)
{
    GError* error = nullptr;
    *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error && !cancelled) {
        g_debug("The tray's watcher did not answer: %s", error->message);
    }
    g_clear_error(&error);
    return cancelled ? nullptr : static_cast<StatusNotifierWatch*>(data);
}

void StatusNotifierWatch::OnRegistered(GObject* source, GAsyncResult* result, gpointer data)
{
    GVariant* reply = nullptr;
    StatusNotifierWatch* self = Answered(source, result, data, &reply);
    if (!self) {
        return;
    }
    self->m_pending = false;
    if (!reply) {
        self->Update(false, false);
        return;
    }
    g_variant_unref(reply);
    self->m_registered = true;
    if (self->m_droppedEarly) {
        self->m_droppedEarly = false;
        self->Rejoin();
        return;
    }
    self->AskForHost();
}

// Whether a watcher's id for an item, a bus name with or without a path after it ("name",
// "name/path", "name@path"), is this one's.
bool StatusNotifierWatch::IsOurs(const char* id) const
{
    const std::string name(id, std::strcspn(id, "/@"));
    return name == m_name || name == g_dbus_connection_get_unique_name(m_bus);
}

// A watcher may drop an item of its own accord: GNOME's AppIndicator extension does when its
// reading of the item trips over itself. The item is there still, so it is registered again.
void StatusNotifierWatch::OnDropped()
{
    if (!m_nameOwned) {
        return;
    }
    if (m_pending) {
        // The drop came before the answer: it holds once the answer is in.
        m_droppedEarly = true;
    } else if (m_registered) {
        Rejoin();
    }
}

void StatusNotifierWatch::Rejoin()
{
    if (m_rejoins == kMaxRejoins) {
        g_debug("The tray's watcher dropped the item %d times; it stays out", kMaxRejoins);
        Update(false, false);
        return;
    }
    ++m_rejoins;
    g_debug("The tray's watcher dropped the item; registering it again");
    Register();
}

void StatusNotifierWatch::OnHostAnswer(GObject* source, GAsyncResult* result, gpointer data)
{
    GVariant* reply = nullptr;
    StatusNotifierWatch* self = Answered(source, result, data, &reply);
    if (!self) {
        return;
    }
    bool host = false;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    self->Update(self->m_registered, host);
}

void StatusNotifierWatch::OnWatcherSignal(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar* signal, GVariant* parameters,
                                          gpointer data)
{
    auto* self = static_cast<StatusNotifierWatch*>(data);
    if (g_str_equal(signal, "StatusNotifierItemUnregistered") &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
        const gchar* id = nullptr;
        g_variant_get(parameters, "(&s)", &id);
        if (self->IsOurs(id)) {
            self->OnDropped();
        }
        return;
    }
    if (self->m_registered && (g_str_equal(signal, "StatusNotifierHostRegistered") ||
                               g_str_equal(signal, "StatusNotifierHostUnregistered"))) {
        self->AskForHost();
    }
}

void StatusNotifierWatch::OnWatcherProperties(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar*, GVariant* parameters,
                                              gpointer data)
{
    auto* self = static_cast<StatusNotifierWatch*>(data);
    if (!self->m_registered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
        return;
    }
    g_autoptr(GVariant) changed = g_variant_get_child_value(parameters, 1);
    gboolean host = FALSE;
    if (g_variant_lookup(changed, "IsStatusNotifierHostRegistered", "b", &host)) {
        self->Update(true, host);
        return;
    }
    g_autofree const gchar** invalidated = nullptr;
    g_variant_get_child(parameters, 2, "^a&s", &invalidated);
    if (g_strv_contains(invalidated, "IsStatusNotifierHostRegistered")) {
        self->AskForHost();
    }
}

void StatusNotifierWatch::OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar* owner,
                                            gpointer data)
{
    auto* self = static_cast<StatusNotifierWatch*>(data);
    self->m_watcherThere = true;
    self->m_watcherOwner = owner;
    self->m_rejoins = 0;
    self->m_droppedEarly = false;
    if (!self->m_owner) {
        self->m_publish(true);
        self->m_owner = g_bus_own_name_on_connection(self->m_bus, self->m_name.c_str(),
                                                     G_BUS_NAME_OWNER_FLAGS_NONE, OnNameAcquired,
                                                     OnNameLost, self, nullptr);
    }
    self->Register();
}

void StatusNotifierWatch::OnWatcherVanished(GDBusConnection*, const gchar*, gpointer data)
{
    auto* self = static_cast<StatusNotifierWatch*>(data);
    self->m_watcherThere = false;
    self->m_watcherOwner.clear();
    // Nothing of the item stays on the bus without a watcher to take it.
    self->Withdraw();
    self->Update(false, false);
}

void StatusNotifierWatch::OnNameAcquired(GDBusConnection*, const gchar*, gpointer data)
{
    auto* self = static_cast<StatusNotifierWatch*>(data);
    self->m_nameOwned = true;
    self->Register();
}

void StatusNotifierWatch::OnNameLost(GDBusConnection*, const gchar* name, gpointer data)
{
    auto* self = static_cast<StatusNotifierWatch*>(data);
    g_debug("The tray item's name %s is not ours", name);
    self->m_nameOwned = false;
    self->Update(false, false);
}
