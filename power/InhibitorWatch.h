#pragma once

#include <functional>
#include <string>

#include <gio/gio.h>

// Follows the session manager's inhibitors on the request's own connection, and says when the
// session manager drops ours of its own accord. Some do: cinnamon-session and mate-session drop
// every inhibitor of a connection that gives up any bus name.
class InhibitorWatch
{
public:
    InhibitorWatch(GDBusConnection* bus, std::function<void()> dropped);
    ~InhibitorWatch();
    InhibitorWatch(const InhibitorWatch&) = delete;
    InhibitorWatch& operator=(const InhibitorWatch&) = delete;

    // Our Inhibit is on its way.
    void Asking() { m_lastAdded.clear(); }
    // Our Inhibit was just granted: its inhibitor is the one last added before the answer,
    // since a session manager announces it as it adds it, before it answers.
    void Granted();
    // It is ended, or held elsewhere: nothing of ours is left to follow.
    void Ended() { m_ours.clear(); }

private:
    static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* signal, GVariant* parameters, gpointer data);

    GDBusConnection* m_bus;
    std::function<void()> m_dropped;
    guint m_signal = 0;
    std::string m_lastAdded;
    std::string m_ours;
};
