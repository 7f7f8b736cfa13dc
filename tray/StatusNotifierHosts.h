#pragma once

#include <functional>
#include <set>
#include <string>

#include <gio/gio.h>

// The StatusNotifierItem hosts on the session bus, as far as their bus names tell, followed as
// they come and go. A host draws items in one of two ways: it is the watcher itself, as
// xfce4-panel, waybar and GNOME's AppIndicator extension are, or it registers with a watcher
// apart from it under a name "org.kde.StatusNotifierHost-..." of its own, as Plasma's tray (and
// waybar too) does. Plasma's watcher is a module of kded5, which says a host is there whether
// one is or not: there only the hosts' names tell.
class StatusNotifierHosts
{
public:
    // changed: AnyNamed(), IsKded() or IsSettled() may have changed.
    StatusNotifierHosts(GDBusConnection* bus, std::function<void()> changed);
    ~StatusNotifierHosts();
    StatusNotifierHosts(const StatusNotifierHosts&) = delete;
    StatusNotifierHosts& operator=(const StatusNotifierHosts&) = delete;

    // Whether a host owns a name of its own on the bus.
    bool AnyNamed() const { return !m_named.empty(); }
    // Whether the connection with this unique name is kded5's.
    bool IsKded(const std::string& owner) const { return !m_kded.empty() && owner == m_kded; }
    // Whether the bus has answered both questions yet.
    bool IsSettled() const { return m_listed && m_kdedKnown; }

private:
    static bool IsHostName(const char* name);
    static void OnListed(GObject* source, GAsyncResult* result, gpointer data);
    static void OnNameOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer data);
    static void OnKdedAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data);
    static void OnKdedVanished(GDBusConnection*, const gchar*, gpointer data);

    GDBusConnection* m_bus;
    std::function<void()> m_changed;
    GCancellable* m_cancel;
    guint m_ownerChanges = 0;
    guint m_kdedWatch = 0;
    std::set<std::string> m_named;
    std::string m_kded;
    bool m_listed = false;
    bool m_kdedKnown = false;
};
