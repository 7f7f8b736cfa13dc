#pragma once

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/taskbar.h>
#include <wx/weakref.h>

class MyFrame;

enum
{
    ID_SHOW_SETTINGS = 10001,
    ID_TRAY_EXIT = 10004,
};

// The icon in the notification area; it never outlives the window, which deletes it.
class taskbar : public wxTaskBarIcon
{
public:
    explicit taskbar(MyFrame* frame);

    wxMenu* CreatePopupMenu() override;

    // Handing the icon and tooltip already shown changes nothing, so it does nothing: GTK
    // would rebuild the icon and its tooltip all the same, ten X round trips, each a wakeup,
    // once a second while counting.
    bool SetIcon(const wxBitmapBundle& icon, const wxString& tooltip = wxString()) override;

    // Reached both from the menu and from the icon itself, hence the common event type.
    void OnShowSettings(wxEvent& event);
    void OnExit(wxCommandEvent& event);

    // Closes the menu if it is open: its loop would keep the program from ending.
    void DismissMenu();

private:
    MyFrame* m_frame;
    // The menu on screen, if any; the toolkit deletes it once it has been dismissed.
    wxWeakRef<wxMenu> m_menu;
    // What the icon shows now, as it was handed over and as pixels.
    wxBitmap m_bitmap;
    wxImage m_image;
    wxString m_tooltip;

    wxDECLARE_EVENT_TABLE();
};
