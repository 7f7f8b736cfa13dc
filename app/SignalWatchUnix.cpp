#include "app/SignalWatch.h"

#include <csignal>

#include <glib-unix.h>
#include <wx/app.h>
#include <wx/weakref.h>
#include <wx/window.h>

namespace {

// The main window, not whichever top-level window comes first: the tray keeps a hidden one
// of its own for its menu.
wxWeakRef<wxWindow> s_window;

gboolean OnSignal(gpointer)
{
    if (s_window) {
        s_window->Close(true);
    } else if (wxTheApp) {
        wxTheApp->ExitMainLoop();
    }
    // The close only takes effect at idle time, which a GLib callback does not bring about.
    wxWakeUpIdle();
    return G_SOURCE_CONTINUE;
}

} // namespace

void SignalWatch::Install(wxWindow* window)
{
    s_window = window;
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signum, OnSignal, nullptr);
    }
}
