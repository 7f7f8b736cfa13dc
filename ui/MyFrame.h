#pragma once

#include <wx/frame.h>

#include "power/KeepAwake.h"

class wxBoxSizer;
class wxButton;
class wxSpinCtrl;
class wxTimer;
class taskbar;

enum
{
    ID_QUIT = 1,
    ID_START = 5100,
    ID_STOP = 5124,
};

class MyFrame : public wxFrame
{
public:
    MyFrame(const wxString& title, const wxPoint& pos, const wxSize& size);
    ~MyFrame() override;

    void OnQuit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

private:
    wxBoxSizer* m_topSizer;
    wxSpinCtrl* m_daysSpin;
    wxSpinCtrl* m_hoursSpin;
    wxSpinCtrl* m_minutesSpin;
    wxSpinCtrl* m_secondsSpin;
    wxTimer* m_timer;
    taskbar* m_taskbar;
    wxButton* m_startButton;
    wxButton* m_stopButton;
    KeepAwake m_keepAwake;

    wxDECLARE_EVENT_TABLE();
};
