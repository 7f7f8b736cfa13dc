// The toolkit floor: what any wx program of Lumivel's shape costs, written as plainly as the
// toolkit's samples. The same fixed-size frame with the File and Help menus and their
// accelerators, four labelled spin controls, Start and a disabled Stop; the window's icons at
// the same sizes and a tray icon of the same size, loaded as a plain wx program loads its own;
// a countdown that hands the tray its icon and tooltip at every tick. It holds no keep-awake
// request, asks nothing of D-Bus and shows only the toolkit's own tray icon.

#include <wx/wx.h>

#include <wx/spinctrl.h>
#include <wx/taskbar.h>

#include "bench/FloorIcons.h"

namespace {

enum
{
    ID_QUIT = 1,
    ID_START = 5100,
    ID_STOP = 5124,
};

class FloorFrame : public wxFrame
{
public:
    FloorFrame()
        : wxFrame(nullptr, wxID_ANY, "Floor", wxDefaultPosition, wxDefaultSize,
                  wxCAPTION | wxCLIP_CHILDREN | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX),
          m_timer(this)
    {
        wxPanel* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxTAB_TRAVERSAL | wxNO_BORDER);
        panel->SetAutoLayout(true);

        const wxIconBundle icons = FloorIcons::Load();
        SetIcons(icons);

        wxMenu* fileMenu = new wxMenu;
        fileMenu->Append(ID_QUIT, "E&xit\tCtrl-W", "Quit Floor");
        wxMenu* helpMenu = new wxMenu;
        helpMenu->Append(wxID_ABOUT, "&About...\tF1", "Show about dialog");
        wxMenuBar* menuBar = new wxMenuBar;
        menuBar->Append(fileMenu, "&File");
        menuBar->Append(helpMenu, "&Help");
        SetMenuBar(menuBar);

        wxFlexGridSizer* grid = new wxFlexGridSizer(2, 0, 0);
        const struct
        {
            const char* label;
            int max;
        } rows[] = {{"Days", 31}, {"Hours", 23}, {"Minutes", 59}, {"Seconds", 59}};
        for (const auto& row : rows) {
            grid->Add(new wxStaticText(panel, wxID_ANY, row.label), 0, wxALIGN_CENTER_VERTICAL);
            m_spins.push_back(new wxSpinCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                             wxSP_ARROW_KEYS | wxSP_WRAP, 0, row.max, 0));
            grid->Add(m_spins.back(), 0, wxALIGN_CENTER_VERTICAL);
        }
        wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
        m_start = new wxButton(panel, ID_START, "Start");
        m_stop = new wxButton(panel, ID_STOP, "Stop");
        m_stop->Enable(false);
        buttons->Add(m_start, 0, wxALIGN_CENTER_VERTICAL);
        buttons->Add(m_stop, 0, wxALIGN_CENTER_VERTICAL);
        wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
        top->Add(grid);
        top->Add(buttons);
        panel->SetSizer(top);
        top->SetSizeHints(this);
        Fit();

        m_icon = icons.GetIcon(wxSize(32, 32));
        m_tray.SetIcon(m_icon, "Floor");

        Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { Close(true); }, ID_QUIT);
        Bind(
            wxEVT_MENU,
            [this](wxCommandEvent&) {
                wxMessageBox("Floor", "About Floor", wxOK | wxICON_INFORMATION, this);
            },
            wxID_ABOUT);
        Bind(wxEVT_BUTTON, &FloorFrame::OnStart, this, ID_START);
        Bind(wxEVT_BUTTON, &FloorFrame::OnStop, this, ID_STOP);
        Bind(wxEVT_TIMER, &FloorFrame::OnTimer, this);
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
    void OnStart(wxCommandEvent&)
    {
        m_stop->Enable(true);
        m_start->Enable(false);
        m_timer.Start(1000);
        Iconize(true);
    }

    void OnStop(wxCommandEvent&)
    {
        m_timer.Stop();
        m_stop->Enable(false);
        m_start->Enable(true);
    }

    // A second off the four fields, borrowing from the next one up.
    void OnTimer(wxTimerEvent&)
    {
        int left[4];
        for (int i = 0; i < 4; ++i) {
            left[i] = m_spins[i]->GetValue();
        }
        if (!(left[0] || left[1] || left[2] || left[3])) {
            Close(false);
            return;
        }
        static const int kTop[4] = {31, 23, 59, 59};
        for (int i = 3; i >= 0; --i) {
            if (left[i] > 0) {
                --left[i];
                break;
            }
            left[i] = kTop[i];
        }
        for (int i = 0; i < 4; ++i) {
            m_spins[i]->SetValue(left[i]);
        }
        static const char* const kUnits[4] = {"Days", "Hours", "Minutes", "Seconds"};
        int unit = 0;
        while (unit < 3 && left[unit] == 0) {
            ++unit;
        }
        m_tray.SetIcon(m_icon, wxString::Format("%i %s", left[unit], kUnits[unit]));
    }

    wxTimer m_timer;
    wxTaskBarIcon m_tray;
    wxIcon m_icon;
    std::vector<wxSpinCtrl*> m_spins;
    wxButton* m_start;
    wxButton* m_stop;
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
