/* Preloaded into xfce4-panel on a desktop where trayer is the XEmbed tray host. The panel's
 * status tray always claims the XEmbed tray selection, taking it from trayer, and puts up an
 * error box whenever it cannot have it or loses it. Here its claim is answered "granted"
 * without reaching the X server, so trayer keeps the selection and the panel is a
 * StatusNotifierItem host only, as many are. Every other selection goes through as usual.
 * GDK is looked up at run time, so nothing but libc is needed to build it. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

typedef int (*set_owner_fn)(void* display, void* owner, void* selection, unsigned int time,
                            int send_event);

static int is_tray_selection(void* selection)
{
    char* (*atom_name)(void*) = (char* (*)(void*))dlsym(RTLD_DEFAULT, "gdk_atom_name");
    void (*free_fn)(void*) = (void (*)(void*))dlsym(RTLD_DEFAULT, "g_free");
    if (!atom_name || !free_fn)
        return 0;
    char* name = atom_name(selection);
    int tray = name && strncmp(name, "_NET_SYSTEM_TRAY_S", 18) == 0;
    free_fn(name);
    return tray;
}

int gdk_selection_owner_set_for_display(void* display, void* owner, void* selection,
                                        unsigned int time, int send_event)
{
    if (is_tray_selection(selection))
        return 1;
    set_owner_fn real = (set_owner_fn)dlsym(RTLD_NEXT, "gdk_selection_owner_set_for_display");
    return real ? real(display, owner, selection, time, send_event) : 0;
}
