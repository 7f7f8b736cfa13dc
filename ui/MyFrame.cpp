#include "ui/MyFrame.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "app/AppVersion.h"
#include "resources/AppIcon.h"
#include "tray/WindowRestore.h"
#include "tray/taskbar.h"
#include "ui/ModalDialogs.h"
#include "ui/NativeWindow.h"
#include "ui/SpinField.h"
#include "ui/SteadyTimer.h"

namespace {

// A fixed-size window: no resize border, no maximise box.
constexpr long kFrameStyle =
    wxCAPTION | wxCLIP_CHILDREN | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX;

} // namespace

wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
    EVT_MENU(ID_QUIT, MyFrame::OnQuit)
    EVT_MENU(wxID_ABOUT, MyFrame::OnAbout)
    EVT_CLOSE(MyFrame::OnClose)
    EVT_TIMER(wxID_ANY, MyFrame::OnTimer)
    EVT_BUTTON(ID_START, MyFrame::OnStart)
    EVT_BUTTON(ID_STOP, MyFrame::OnStop)
    EVT_ICONIZE(MyFrame::OnIconize)
wxEND_EVENT_TABLE()

MyFrame::MyFrame(const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, kFrameStyle), m_trayIcon(AppIcon::Bundle())
{
    wxPanel* panel = new wxPanel(this, wxID_ANY, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER);
    m_timer = new SteadyTimer(this, wxID_ANY);
    panel->SetAutoLayout(true);

    m_topSizer = new wxBoxSizer(wxVERTICAL);
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 0, 0);
    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);

    SetIcons(AppIcon::Icons());

    wxMenu* fileMenu = new wxMenu;
    fileMenu->Append(ID_QUIT, wxT("E&xit\tCtrl-W"), wxT("Quit Lumivel"), wxITEM_NORMAL);
    wxMenu* helpMenu = new wxMenu;
    helpMenu->Append(wxID_ABOUT, wxT("&About...\tF1"), wxT("Show about dialog"), wxITEM_NORMAL);
    wxMenuBar* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, wxT("&File"));
    menuBar->Append(helpMenu, wxT("&Help"));
    SetMenuBar(menuBar);

    struct Row
    {
        const wxChar* label;
        int max;
        wxSpinCtrl** field;
    };
    const Row rows[] = {
        {wxT("Days"), 31, &m_daysSpin},
        {wxT("Hours"), 23, &m_hoursSpin},
        {wxT("Minutes"), 59, &m_minutesSpin},
        {wxT("Seconds"), 59, &m_secondsSpin},
    };
    for (const Row& row : rows) {
        grid->Add(new wxStaticText(panel, wxID_ANY, row.label), 0, wxALIGN_CENTER_VERTICAL, 0);
        *row.field = SpinField::Create(panel, row.max);
        grid->Add(*row.field, 0, wxALIGN_CENTER_VERTICAL, 0);
    }
    // Vertical centring means nothing to a vertical sizer (wx 3.2 asserts on it), so the
    // rows are added without flags: they start at the panel's left edge either way.
    m_topSizer->Add(grid, 0, 0, 0);

    m_startButton = new wxButton(panel, ID_START, wxT("Start"));
    buttons->Add(m_startButton, 0, wxALIGN_CENTER_VERTICAL, 0);
    m_stopButton = new wxButton(panel, ID_STOP, wxT("Stop"));
    m_stopButton->Enable(false);
    buttons->Add(m_stopButton, 0, wxALIGN_CENTER_VERTICAL, 0);
    m_topSizer->Add(buttons, 0, 0, 0);

    panel->SetSizer(m_topSizer);
    m_topSizer->SetSizeHints(this);
    Fit();

    Bind(wxEVT_CHILD_FOCUS, [this](wxChildFocusEvent& event) {
        m_lastFocus = FindFocus();
        event.Skip();
    });

    m_taskbar = new taskbar(this);
    m_taskbar->NotifyTrayChanges([this](bool hasTray) {
        // A window hidden in a tray that goes would go with it, out of reach while it holds
        // the request. A closed one waiting for deletion stays hidden.
        if (!hasTray && !wxPendingDelete.Member(this)) {
            WindowRestore::ToTaskbar(*this);
        }
    });
    m_taskbar->SetIcon(m_trayIcon, wxT("Lumivel"));

    // The window shows without waiting for the answer; a refusal is said once, at the next
    // idle time, after the window.
    m_keepAwake.Take([this] { return NativeWindow::XId(*this); },
                     [](bool granted) {
                         if (!granted) {
                             wxLogError(wxT("Error preventing system suspend!"));
                             wxWakeUpIdle();
                         }
                     });
}

MyFrame::~MyFrame()
{
    m_keepAwake.Release();
    m_taskbar->RemoveIcon();
    delete m_taskbar;
    m_timer->Stop();
    delete m_timer;
}

void MyFrame::SetFocus()
{
    if (m_lastFocus) {
        WindowRestore::Focus(*this, *m_lastFocus);
    } else {
        m_topSizer->GetContainingWindow()->SetFocus();
    }
}

void MyFrame::OnQuit(wxCommandEvent&)
{
    Close(true);
}

void MyFrame::OnClose(wxCloseEvent&)
{
    // A box or the tray menu left open would keep its own loop running after the window is
    // gone, and the program with it.
    ModalDialogs::EndAll();
    m_taskbar->DismissMenu();
    // wx hides a destroyed window at once only while another top-level window is shown, and
    // there is none; it would otherwise stay on screen until its deletion.
    Hide();
    Destroy();
}

void MyFrame::OnAbout(wxCommandEvent&)
{
    wxString message = wxT("Lumivel");
    message << wxT("\nBy\nCorvath\n\nVersion ") << APP_VERSION;
    // The compiler's stamp, which follows SOURCE_DATE_EPOCH when that is set.
    message << wxString::Format(wxT("\nBuilt %s %s"), __DATE__, __TIME__);
    message << wxT("\n\nAs long as Lumivel is running (even if only in system tray),\n"
                   "your machine will not automatically shutdown, suspend, or hibernate.\n"
                   "Set the timer to automatically have Lumivel close after a predetermined "
                   "time");
    wxMessageBox(message, wxT("About ") + wxString(wxT("Lumivel")), wxOK | wxICON_INFORMATION, this,
                 -1, -1);
}

void MyFrame::OnTimer(wxTimerEvent&)
{
    // The time left is nothing but what the four controls show, read afresh at every step,
    // so an edit made while counting counts from the next tick on. Testing for zero before
    // taking a second off gives zero its own last second.
    int days = m_daysSpin->GetValue();
    int hours = m_hoursSpin->GetValue();
    int minutes = m_minutesSpin->GetValue();
    int seconds = m_secondsSpin->GetValue();
    if (days == 0 && hours == 0 && minutes == 0 && seconds == 0) {
        Close(false);
    }

    // Only the fields that change are set: each one set costs GTK a new text layout.
    if (seconds != 0) {
        m_secondsSpin->SetValue(--seconds);
    } else if (minutes != 0) {
        m_minutesSpin->SetValue(--minutes);
        m_secondsSpin->SetValue(seconds = 59);
    } else if (hours != 0) {
        m_hoursSpin->SetValue(--hours);
        m_minutesSpin->SetValue(minutes = 59);
        m_secondsSpin->SetValue(seconds = 59);
    } else if (days != 0) {
        m_daysSpin->SetValue(--days);
        m_hoursSpin->SetValue(hours = 23);
        m_minutesSpin->SetValue(minutes = 59);
        m_secondsSpin->SetValue(seconds = 59);
    }

    // Only the largest unit left is shown.
    wxString tip;
    if (days) {
        tip.Printf(wxT("%i Days"), days);
    } else if (hours) {
        tip.Printf(wxT("%i Hours"), hours);
    } else if (minutes) {
        tip.Printf(wxT("%i Minutes"), minutes);
    } else {
        tip.Printf(wxT("%i Seconds"), seconds);
    }
    m_taskbar->SetIcon(m_trayIcon, tip);
}

void MyFrame::OnStart(wxCommandEvent&)
{
    m_stopButton->Enable(true);
    m_startButton->Enable(false);
    m_timer->Start(1000, wxTIMER_CONTINUOUS);
    Iconize(true);
    // No minimise is reported where the compositor never says (Wayland), so it goes to the
    // tray here, as the report would have sent it.
    if (!WindowRestore::ReportsMinimise(*this) && m_taskbar->HasTray()) {
        Show(false);
    }
}

void MyFrame::OnStop(wxCommandEvent&)
{
    m_timer->Stop();
    m_stopButton->Enable(false);
    m_startButton->Enable(true);
}

void MyFrame::OnIconize(wxIconizeEvent& event)
{
    // wxGTK also reports the end of a minimise (after the hide below) as an iconize event,
    // so only a minimise hides. Without a notification area a hidden window could never be
    // brought back, so then it stays minimised where the taskbar can reach it.
    if (event.IsIconized() && m_taskbar->HasTray()) {
        Show(false);
    }
}
