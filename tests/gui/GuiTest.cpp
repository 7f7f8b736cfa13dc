#include "GuiTest.h"

#include <wx/app.h>
#include <wx/panel.h>
#include <wx/stopwatch.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "ui/MyFrame.h"

namespace guitest {

void Pump(int ms)
{
    wxStopWatch watch;
    while (watch.Time() < ms) {
        wxYield();
        wxMilliSleep(5);
    }
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs)
{
    wxStopWatch watch;
    while (!pred() && watch.Time() < timeoutMs) {
        wxYield();
        wxMilliSleep(5);
    }
    return pred();
}

void Idle()
{
    wxTheApp->ProcessIdle();
}

MyFrame* ShowMainWindow()
{
    MyFrame* frame = new MyFrame(wxT("Lumivel"), wxDefaultPosition, wxDefaultSize);
    frame->Show(true);
    frame->Raise();
    PumpUntil([frame] { return frame->IsShownOnScreen() && frame->IsActive(); });
    return frame;
}

bool DestroyAndWait(wxWindow* frame)
{
    auto alive = [frame] { return wxTopLevelWindows.Find(frame) != nullptr; };
    if (alive()) {
        frame->Destroy();
    }
    for (int i = 0; i < 50 && alive(); ++i) {
        Idle();
        Pump(10);
    }
    return !alive();
}

wxWindowList PanelChildren(MyFrame* frame)
{
    for (wxWindow* child : frame->GetChildren()) {
        if (wxPanel* panel = dynamic_cast<wxPanel*>(child)) {
            return panel->GetChildren();
        }
    }
    return wxWindowList();
}

} // namespace guitest
