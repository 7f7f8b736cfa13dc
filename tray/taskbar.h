#pragma once

#include <functional>
#include <memory>

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/image.h>
#include <wx/taskbar.h>
#include <wx/weakref.h>

class MyFrame;

enum
{
    ID_SHOW_SETTINGS = 10001,
    ID_TRAY_EXIT = 10004,
};

// The icon in the notification area; it never outlives the window, which deletes it. Where
// the platform has more than one kind of notification area, it picks the one that is there,
// and it alone tells whether there is one at all.
class taskbar : public wxTaskBarIcon
{
public:
    explicit taskbar(MyFrame* frame);
    ~taskbar() override;

    wxMenu* CreatePopupMenu() override;

    // Handing the icon and tooltip already shown changes nothing, so it does nothing: GTK
    // would rebuild the icon and its tooltip all the same, ten X round trips, each a wakeup,
    // once a second while counting.
    bool SetIcon(const wxBitmapBundle& icon, const wxString& tooltip = wxString()) override;
    bool RemoveIcon() override;

    // Whether a notification area is there to keep a hidden window within reach.
    bool HasTray() const;
    // Tells the window each time HasTray() changes, with its new answer.
    void NotifyTrayChanges(std::function<void(bool hasTray)> changed);

    // Reached both from the menu and from the icon itself, hence the common event type.
    void OnShowSettings(wxEvent& event);
    void OnExit(wxCommandEvent& event);

    // Closes the menu if it is open: its loop would keep the program from ending.
    void DismissMenu();

private:
    struct Platform;

    // Puts the icon where the platform shows it; newPicture says whether the picture changed.
    bool Place(const wxBitmapBundle& icon, const wxString& tooltip, bool newPicture);
    // Moves the icon to the notification area that is there now.
    void Follow();
    // Tells the window if HasTray() is no longer what it last told.
    void TellTray();
    static bool SamePixels(const wxImage& a, const wxImage& b);

    MyFrame* m_frame;
    // The menu on screen, if any; the toolkit deletes it once it has been dismissed.
    wxWeakRef<wxMenu> m_menu;
    // What the icon shows now, as it was handed over and as pixels.
    wxBitmapBundle m_icon;
    wxBitmap m_bitmap;
    wxImage m_image;
    wxString m_tooltip;
    bool m_placed = false;
    std::function<void(bool)> m_trayChanged;
    bool m_toldTray = false;
    std::unique_ptr<Platform> m_platform;

    wxDECLARE_EVENT_TABLE();
};
