#include <glib.h>

namespace {

// GTK probes OpenGL when it opens the display, and the first GTK program on an X server loads
// the whole GL stack for it (57 MB of Mesa's software renderer under Xvfb), kept for as long
// as the program runs. Lumivel draws nothing with GL, so it skips the probe before the
// toolkit starts. A GDK_GL the user has set is left as it is.
const bool s_noGl = g_setenv("GDK_GL", "disable", FALSE);

} // namespace
