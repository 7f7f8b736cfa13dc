#pragma once

#include <functional>
#include <string>

#include <gio/gio.h>

#include "tray/StatusNotifierHosts.h"

// Follows the session bus's StatusNotifierWatcher, as a panel starts, restarts or goes: while
// one is there, the item is on the bus under its name and registered with it. It tells
// whether a tray, a host, is there to draw the item.
class StatusNotifierWatch
{
public:
    // publish(true) puts the item's objects on the bus before its name is taken,
    // publish(false) takes them off after the name is given up; changed: HasTray() or
    // IsSettled() changed.
    StatusNotifierWatch(GDBusConnection* bus, const std::string& itemName,
                        std::function<void(bool)> publish, std::function<void()> changed);
    ~StatusNotifierWatch();
    StatusNotifierWatch(const StatusNotifierWatch&) = delete;
    StatusNotifierWatch& operator=(const StatusNotifierWatch&) = delete;

    // Whether a watcher has taken the item and a host is there to draw it.
    bool HasTray() const { return m_registered && HostThere(); }
    // Whether the bus has answered that question yet.
    bool IsSettled() const { return m_settled && m_hosts.IsSettled(); }
    // The item's interface, for its signals to be sent only to a watcher that listens.
    bool IsRegistered() const { return m_registered; }

private:
    void Register();
    void Withdraw();
    void AskForHost();
    bool IsOurs(const char* id) const;
    void OnDropped();
    void Rejoin();
    bool HostThere() const;
    void Update(bool registered, bool watcherSaysHost);
    // Tells m_changed when HasTray() or IsSettled() changed.
    void Notify();

    static StatusNotifierWatch* Answered(GObject* source, GAsyncResult* result, gpointer data,
                                         GVariant** reply);
    static void OnRegistered(GObject* source, GAsyncResult* result, gpointer data);
    static void OnHostAnswer(GObject* source, GAsyncResult* result, gpointer data);
    static void OnWatcherSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* signal, GVariant*, gpointer data);
    static void OnWatcherProperties(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar*, GVariant* parameters, gpointer data);
    static void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer data);
    static void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer data);
    static void OnNameAcquired(GDBusConnection*, const gchar*, gpointer data);
    static void OnNameLost(GDBusConnection*, const gchar*, gpointer data);

    GDBusConnection* m_bus;
    std::string m_name;
    std::function<void(bool)> m_publish;
    std::function<void()> m_changed;
    GCancellable* m_cancel;
    guint m_owner = 0;
    guint m_watch = 0;
    guint m_hostSignal = 0;
    guint m_propertySignal = 0;
    StatusNotifierHosts m_hosts;
    // The watcher's connection, by its unique name.
    std::string m_watcherOwner;
    bool m_nameOwned = false;
    bool m_watcherThere = false;
    bool m_registered = false;
    // A registration is on its way; the watcher dropped the item before answering it.
    bool m_pending = false;
    bool m_droppedEarly = false;
    int m_rejoins = 0;
    bool m_watcherSaysHost = false;
    bool m_settled = false;
    bool m_toldTray = false;
    bool m_toldSettled = false;
};
