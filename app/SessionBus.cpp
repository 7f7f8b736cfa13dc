/*
 * Judges by the environment's address, else by the runtime directory's socket, without connecting.
 */
#include "app/SessionBus.h"

#include <glib.h>

bool SessionBus::There()
{
    const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) {
        // Connecting to an autolaunch: address could start a bus, so it counts as none.
        return !g_str_has_prefix(address, "autolaunch:");
    }
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    const bool there = g_file_test(socket, G_FILE_TEST_EXISTS);
    if (!there) {
        g_debug("No session bus: DBUS_SESSION_BUS_ADDRESS is unset and %s is missing", socket);
    }
    g_free(socket);
    return there;
}
