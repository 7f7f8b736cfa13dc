#pragma once

#include <gio/gio.h>

// The three services that can grant the request on Linux, and the D-Bus calls that take and
// end a grant with each of them.
namespace DbusInhibit {

enum Mechanism
{
    kSessionManager,
    kPowerManager,
    kLogind,
    kMechanisms,
    kNone = kMechanisms
};

struct Service
{
    GBusType bus;
    const char* name;
    const char* path;
    const char* iface;
    const char* release; // empty for logind, whose lock is a descriptor
};

extern const Service kServices[kMechanisms];

// What a service granted: a cookie, or logind's lock descriptor.
struct Grant
{
    guint32 cookie = 0;
    int fd = -1;
};

// The X id of the window the request is made for, 0 if it has none.
guint32 WindowXid(void* nativeWindow);

// Whether a bus is worth asking for: no session bus is autolaunched where there is none.
bool BusThere(GBusType type);

// Asks service m for the request; the answer comes to done, to be read by InhibitFinish.
void Inhibit(GDBusConnection* bus, int m, guint32 xid, GAsyncReadyCallback done, gpointer data);
// Reads an answer from Inhibit. Returns whether it granted; notReady says whether the service
// was there but not ready to answer.
bool InhibitFinish(GDBusConnection* bus, int m, GAsyncResult* result, Grant* grant, bool* notReady);

// Ends a grant. waitForIt says whether to wait for the service's answer (shutdown) or not.
void End(GDBusConnection* bus, int m, const Grant& grant, bool waitForIt);

} // namespace DbusInhibit
