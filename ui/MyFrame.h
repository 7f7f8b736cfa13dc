#pragma once

#include <wx/bmpbndl.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include "power/KeepAwake.h"

class wxBoxSizer;
class wxButton;
class wxSpinCtrl;
class wxTimer;
class wxTimerEvent;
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

    // Gives the focus back to the control that had it last: wxGTK forgets it when the window
    // hides, and focusing the frame itself would pass it on to the next control.
    void SetFocus() override;

    void OnQuit(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnStart(wxCommandEvent& event);
    void OnStop(wxCommandEvent& event);
    void OnIconize(wxIconizeEvent& event);

private:
    wxBoxSizer* m_topSizer;
    wxSpinCtrl* m_daysSpin;
    wxSpinCtrl* m_hoursSpin;
    wxSpinCtrl* m_minutesSpin;
    wxSpinCtrl* m_secondsSpin;
    wxTimer* m_timer;
    taskbar* m_taskbar;
    // Decoded once: the tray is handed it at every tick.
    wxBitmapBundle m_trayIcon;
    wxButton* m_startButton;
    wxButton* m_stopButton;
    KeepAwake m_keepAwake;
    wxWeakRef<wxWindow> m_lastFocus;

    // The in-process tests look at the timer and the tray icon.
    friend class MyFrameInspector;

    wxDECLARE_EVENT_TABLE();
};
