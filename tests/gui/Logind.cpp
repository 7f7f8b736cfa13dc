/*
 * Fetches logind's list of inhibitor locks over the system bus and narrows it to those of this
 * process, which the tests then poll until a given number is left.
 */
#include "Logind.h"

#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "GuiTest.h"

namespace guitest {

std::vector<Inhibitor> LogindInhibitors()
{
    std::vector<Inhibitor> result;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        // Marks the running test as failed and goes on, so the empty list returned on an error
        // cannot pass for "no locks".
        ADD_FAILURE() << "no system bus: " << error->message;
        g_error_free(error);
        return result;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "ListInhibitors", nullptr, G_VARIANT_TYPE("(a(ssssuu))"), G_DBUS_CALL_FLAGS_NONE, 3000,
        nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        ADD_FAILURE() << "ListInhibitors failed: " << error->message;
        g_error_free(error);
        return result;
    }
    GVariantIter* rows = nullptr;
    g_variant_get(reply, "(a(ssssuu))", &rows);
    const char *what, *who, *why, *mode;
    guint32 uid, pid;
    // The & formats lend strings that belong to the reply; they are copied into the Inhibitor
    // before the reply is freed.
    while (g_variant_iter_next(rows, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
        result.push_back({what, who, why, mode, uid, pid});
    }
    g_variant_iter_free(rows);
    g_variant_unref(reply);
    return result;
}

std::vector<Inhibitor> OwnLogindInhibitors()
{
    std::vector<Inhibitor> own;
    for (const Inhibitor& lock : LogindInhibitors()) {
        if (lock.pid == static_cast<unsigned>(getpid())) {
            own.push_back(lock);
        }
    }
    return own;
}

bool OwnLockCountBecomes(size_t n, int timeoutMs)
{
    // Each round makes a fresh blocking call, so a slow bus can stretch the wait beyond timeoutMs.
    return PumpUntil([n] { return OwnLogindInhibitors().size() == n; }, timeoutMs);
}

} // namespace guitest
