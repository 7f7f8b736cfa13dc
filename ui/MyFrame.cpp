#include "ui/MyFrame.h"

#include <wx/button.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "resources/AppIcon.h"
#include "tray/taskbar.h"
#include "ui/ModalDialogs.h"

// clang-format off
wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
    EVT_MENU(ID_QUIT, MyFrame::OnQuit)
    EVT_CLOSE(MyFrame::OnClose)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace
{

    // A fixed-size window: no resize border, no maximise box.
    constexpr long kFrameStyle =
        wxCAPTION | wxCLIP_CHILDREN | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX;

} // namespace

MyFrame::MyFrame(const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, kFrameStyle)
{
    wxPanel* panel = new wxPanel(this, wxID_ANY, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER);
    m_timer = new wxTimer(this, wxID_ANY);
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
        *row.field = new wxSpinCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                    wxDefaultSize, wxSP_ARROW_KEYS | wxSP_WRAP, 0, row.max, 0);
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

    m_taskbar = new taskbar(this);
    m_taskbar->SetIcon(AppIcon::Bundle(), wxT("Lumivel"));

    if (!m_keepAwake.Take(GetHandle())) {
        wxLogError(wxT("Error preventing system suspend!"));
    }
}

MyFrame::~MyFrame()
{
    m_keepAwake.Release();
    m_taskbar->RemoveIcon();
    delete m_taskbar;
    m_timer->Stop();
    delete m_timer;
}

void MyFrame::OnQuit(wxCommandEvent&)
{
    Close(true);
}

void MyFrame::OnClose(wxCloseEvent&)
{
    // A box left open would keep its own loop running after the window is gone.
    ModalDialogs::EndAll();
    // The toolkit hides a destroyed window at once only while another top-level window
    // exists (the tray's hidden window on Windows); wxGTK has none, so hide it here.
    Hide();
    Destroy();
}
