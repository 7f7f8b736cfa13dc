// The toolkit floor: what any wx program of Lumivel's shape costs. A frame with a panel, four
// spin controls and two buttons, a tray icon with a tooltip, and a 1000 ms timer while
// counting. It holds no keep-awake request and never ends by itself.

#include <wx/wx.h>

#include <wx/spinctrl.h>
#include <wx/taskbar.h>

namespace {

// A 16 px icon in the program, as wx programs usually carry theirs.
const char* const kIcon[] = {
    "16 16 3 1",        "  c None",         ". c #2A62D6",      "o c #F08C00",
    "                ", "     ......     ", "   ..oooooo..   ", "  .oooooooooo.  ",
    " .oooooooooooo. ", " .oooooooooooo. ", ".oooooo..oooooo.", ".ooooo....ooooo.",
    ".ooooo....ooooo.", ".oooooo..oooooo.", " .oooooooooooo. ", " .oooooooooooo. ",
    "  .oooooooooo.  ", "   ..oooooo..   ", "     ......     ", "                "};

class FloorFrame : public wxFrame
{
public:
    FloorFrame() : wxFrame(nullptr, wxID_ANY, "Floor"), m_timer(this)
    {
        wxPanel* panel = new wxPanel(this);
        wxFlexGridSizer* grid = new wxFlexGridSizer(2);
        for (const char* label : {"Days", "Hours", "Minutes", "Seconds"}) {
            grid->Add(new wxStaticText(panel, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
            m_spins.push_back(new wxSpinCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                             wxSP_ARROW_KEYS | wxSP_WRAP, 0, 59));
            grid->Add(m_spins.back());
        }
        wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
        wxButton* start = new wxButton(panel, wxID_ANY, "Start");
        wxButton* stop = new wxButton(panel, wxID_ANY, "Stop");
        buttons->Add(start);
        buttons->Add(stop);
        wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
        top->Add(grid);
        top->Add(buttons);
        panel->SetSizer(top);
        top->SetSizeHints(this);

        m_icon.CopyFromBitmap(wxBitmap(kIcon));
        SetIcon(m_icon);
        m_tray.SetIcon(m_icon, "Floor");

        start->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            m_timer.Start(1000);
            Iconize(true);
        });
        stop->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_timer.Stop(); });
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            m_tray.SetIcon(m_icon, wxString::Format("%i Seconds", m_spins[3]->GetValue()));
        });
        Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& event) {
            if (event.IsIconized() && wxTaskBarIcon::IsAvailable()) {
                Show(false);
            }
        });
        m_tray.Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) {
            Show(true);
            Iconize(false);
        });
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
            m_tray.RemoveIcon();
            Destroy();
        });
    }

private:
    wxTimer m_timer;
    wxTaskBarIcon m_tray;
    wxIcon m_icon;
    std::vector<wxSpinCtrl*> m_spins;
};

class FloorApp : public wxApp
{
public:
    bool OnInit() override
    {
        (new FloorFrame)->Show(true);
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP(FloorApp);
