#include "tray/taskbar.h"

#include <wx/menu.h>

#include "ui/MyFrame.h"
#include "ui/WindowRestore.h"

wxBEGIN_EVENT_TABLE(taskbar, wxTaskBarIcon)
    EVT_CUSTOM(wxEVT_MENU, ID_SHOW_SETTINGS, taskbar::OnShowSettings)
    EVT_MENU(ID_TRAY_EXIT, taskbar::OnExit)
    EVT_CUSTOM(wxEVT_TASKBAR_LEFT_DCLICK, wxID_ANY, taskbar::OnShowSettings)
wxEND_EVENT_TABLE()

taskbar::taskbar(MyFrame* frame) : m_frame(frame) {}

wxMenu* taskbar::CreatePopupMenu()
{
    wxMenu* menu = new wxMenu;
    menu->Append(ID_SHOW_SETTINGS, wxT("&Show Settings"), wxEmptyString, wxITEM_NORMAL);
    menu->AppendSeparator();
    menu->Append(ID_TRAY_EXIT, wxT("E&xit"), wxEmptyString, wxITEM_NORMAL);
    m_menu = menu;
    return menu;
}

void taskbar::OnShowSettings(wxEvent&)
{
    WindowRestore::BeforeShow(*m_frame);
    m_frame->Show(true);
    m_frame->Iconize(false);
    m_frame->SetFocus();
}

void taskbar::OnExit(wxCommandEvent&)
{
    m_frame->Close(false);
}
