#include <gdk/gdk.h>

namespace {

// In a Wayland session Lumivel runs on XWayland where there is one. A Wayland compositor never
// tells a program that its window was minimised, nor raises a minimised one when asked, and
// hiding into the tray rests on both; gnome-session also names the inhibiting window by its
// X id. The tray item is on D-Bus and works either way. A GDK_BACKEND the user has set still
// decides.
const bool s_x11First = (gdk_set_allowed_backends("x11,*"), true);

} // namespace
