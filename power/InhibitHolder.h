#pragma once

#include <functional>

#include <gio/gio.h>

#include "power/DbusInhibit.h"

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

    // Asks down the order without blocking; done(granted) comes from the main loop once the
    // first service grants it or none does, and not after Release.
    void Take(void* nativeWindow, std::function<void(bool)> done);
    void Release();
    // The holder's bus name, empty when none holds it.
    const char* Holder() const;

private:
    struct NameWatch
    {
        InhibitHolder* holder;
        int mechanism;
        guint id;
        bool owned;       // the name has an owner now
        bool askedAtTake; // so its first report needs no second question
    };

    // The first round down the order, from the buses' look-up to the first grant. Released
    // before its end, it is cut loose: what is granted late is let go at once.
    struct Start
    {
        InhibitHolder* holder; // null once cut loose
        int busesDue;
        int next; // the service asked next
        bool asking;
        std::function<void(bool)> done;
    };

    // A re-take in flight, for a service before the holder; there is never more than one.
    // Cut loose like a start if the request is released or another is asked first.
    struct Attempt
    {
        InhibitHolder* holder;
        int mechanism;
        int tries;
    };

    // The window's X id, read once the first service is asked.
    guint32 Xid();
    void AskLater(int from, int tries = 1);
    void CancelPending();
    void Forget();
    void WatchNames();
    void UnwatchNames();

    static void OnSessionBus(GObject*, GAsyncResult* result, gpointer data);
    static void OnSystemBus(GObject*, GAsyncResult* result, gpointer data);
    static void GotBus(Start* start, GBusType type, GAsyncResult* result);
    static void AskNext(Start* start);
    static void OnStartAnswer(GObject* source, GAsyncResult* result, gpointer data);
    static void EndStart(Start* start);
    static gboolean OnRetry(gpointer data);
    static void OnAnswer(GObject* source, GAsyncResult* result, gpointer data);
    static void OnAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
    static void OnVanished(GDBusConnection*, const gchar*, gpointer data);

    GDBusConnection* m_buses[DbusInhibit::kMechanisms] = {};
    void* m_window = nullptr; // the toolkit's handle of the window the request is made for
    guint32 m_xid = 0;
    int m_held = DbusInhibit::kNone;
    DbusInhibit::Grant m_grant;
    NameWatch m_watches[DbusInhibit::kMechanisms] = {};
    Start* m_start = nullptr;
    Attempt* m_pending = nullptr;
    guint m_retry = 0; // the timer of a service asked again when it is ready
    int m_retryMechanism = DbusInhibit::kNone;
    int m_retryTries = 0;
};
