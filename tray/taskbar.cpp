/*
 * Holds what the tray icon does alike on each platform: its menu, its events and the detection of
 * changes. SetIcon() compares the new picture and tooltip with those last handed over and leaves
 * the showing to Place(). TellTray() compares HasTray() with the answer last told and calls the
 * window's callback only when they differ.
 */
#include "tray/taskbar.h"

#include <cstring>

#include <wx/menu.h>

#include "tray/WindowRestore.h"
#include "ui/MyFrame.h"

wxBEGIN_EVENT_TABLE(taskbar, wxTaskBarIcon)
    EVT_CUSTOM(wxEVT_MENU, ID_SHOW_SETTINGS, taskbar::OnShowSettings)
    EVT_MENU(ID_TRAY_EXIT, taskbar::OnExit)
    EVT_CUSTOM(wxEVT_TASKBAR_LEFT_DCLICK, wxID_ANY, taskbar::OnShowSettings)
wxEND_EVENT_TABLE()

wxMenu* taskbar::CreatePopupMenu()
{
    wxMenu* menu = new wxMenu;
    menu->Append(ID_SHOW_SETTINGS, wxT("&Show Settings"), wxEmptyString, wxITEM_NORMAL);
    menu->AppendSeparator();
    menu->Append(ID_TRAY_EXIT, wxT("E&xit"), wxEmptyString, wxITEM_NORMAL);
    m_menu = menu;
    return menu;
}

bool taskbar::SamePixels(const wxImage& a, const wxImage& b)
{
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize() || a.HasAlpha() != b.HasAlpha()) {
        return false;
    }
    // Colour takes three bytes a pixel and alpha one, in a plane of its own: 16 by 16 pixels
    // compare 768 bytes, then 256.
    const size_t pixels = size_t(a.GetWidth()) * a.GetHeight();
    return std::memcmp(a.GetData(), b.GetData(), pixels * 3) == 0 &&
           (!a.HasAlpha() || std::memcmp(a.GetAlpha(), b.GetAlpha(), pixels) == 0);
}

bool taskbar::SetIcon(const wxBitmapBundle& icon, const wxString& tooltip)
{
    const wxBitmap bitmap = icon.GetBitmap(wxDefaultSize);
    // The bitmap already shown needs no look at its pixels; another one may still show the
    // same picture.
    const bool samePicture = m_placed && ((bitmap.IsOk() && bitmap.IsSameAs(m_bitmap)) ||
                                          SamePixels(bitmap.ConvertToImage(), m_image));
    if (samePicture && tooltip == m_tooltip) {
        return true;
    }
    m_icon = icon;
    m_tooltip = tooltip;
    // A new tooltip alone, as at most ticks, leaves the picture as it was.
    if (!samePicture && !bitmap.IsSameAs(m_bitmap)) {
        // Stored before Place() runs, since that may read m_image.
        m_bitmap = bitmap;
        m_image = bitmap.ConvertToImage();
    }
    // After a failure m_placed is false, so the same icon handed over again is tried afresh as a
    // new picture.
    m_placed = Place(icon, tooltip, !samePicture);
    return m_placed;
}

void taskbar::NotifyTrayChanges(std::function<void(bool)> changed)
{
    m_trayChanged = std::move(changed);
    // The present answer is the starting point; only a later difference is reported.
    m_toldTray = HasTray();
}

void taskbar::TellTray()
{
    const bool hasTray = HasTray();
    if (hasTray != m_toldTray) {
        m_toldTray = hasTray;
        if (m_trayChanged) {
            m_trayChanged(hasTray);
        }
    }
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
