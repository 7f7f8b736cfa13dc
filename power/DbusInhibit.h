#pragma once

#include <gio/gio.h>

// The three services that can grant the request on Linux, and the D-Bus calls that take and
// end a grant with each of them.
namespace DbusInhibit {

// In the order they are asked: the first that grants it holds the request.
enum class Service
{
    SessionManager,
    PowerManager,
    Logind,
};
constexpr int kServiceCount = 3;

inline Service ServiceAt(int index)
{
    return static_cast<Service>(index);
}

inline int IndexOf(Service service)
{
    return static_cast<int>(service);
}

GBusType BusOf(Service service);
const char* NameOf(Service service);

// What a service granted: a cookie, or logind's lock descriptor.
struct Grant
{
    guint32 cookie = 0;
    int fd = -1;
};

// Asks a service for the request, for the window with X id xid (0 if none); the answer comes
// to done, to be read by InhibitFinish.
void Inhibit(GDBusConnection* bus, Service service, guint32 xid, GAsyncReadyCallback done,
             gpointer data);
// Reads an answer from Inhibit. Returns whether it granted; notReady says whether the service
// was there but not ready to answer.
bool InhibitFinish(GDBusConnection* bus, Service service, GAsyncResult* result, Grant* grant,
                   bool* notReady);

// Ends a grant. waitForIt says whether to wait for the service's answer (shutdown) or not.
void End(GDBusConnection* bus, Service service, const Grant& grant, bool waitForIt);

} // namespace DbusInhibit
