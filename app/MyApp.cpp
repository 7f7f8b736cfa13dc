#include "app/MyApp.h"

#include "app/SignalWatch.h"
#include "ui/MyFrame.h"

IMPLEMENT_APP(MyApp)

bool MyApp::OnInit()
{
    MyFrame* frame = new MyFrame(wxT("Lumivel"), wxDefaultPosition, wxDefaultSize);
    // Ending the session (SIGTERM, SIGHUP, Ctrl+C) closes the window like any other way out.
    SignalWatch::Install(frame);
    frame->Show(true);
    return true;
}
