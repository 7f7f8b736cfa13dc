#include "app/SignalWatch.h"

#include <csignal>

#include <glib-unix.h>
#include <wx/app.h>
#include <wx/window.h>

namespace {

gboolean OnSignal(gpointer)
{
    if (wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr) {
        top->Close(true);
    } else if (wxTheApp) {
        wxTheApp->ExitMainLoop();
    }
    // The close only takes effect at idle time, which a GLib callback does not bring about.
    wxWakeUpIdle();
    return G_SOURCE_CONTINUE;
}

} // namespace

void SignalWatch::Install()
{
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signum, OnSignal, nullptr);
    }
}
