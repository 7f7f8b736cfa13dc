#include "tray/taskbar.h"

#include <gtk/gtk.h>
#include <wx/menu.h>

#include "resources/AppIcon.h"
#include "tray/StatusNotifierItem.h"
#include "tray/XEmbedTray.h"

// Two kinds of notification area: the StatusNotifierItem hosts of today's desktops, on the
// session bus, and the XEmbed tray of X11, which the toolkit's own icon docks into. The item
// is shown wherever a host is there, the toolkit's icon only where none is.
struct taskbar::Platform
{
    std::unique_ptr<StatusNotifierItem> item;
    std::unique_ptr<XEmbedTray> xembed;

    // GTK's icon has nowhere to go on a Wayland display, and only complains there. Not before
    // the bus has answered either, or a host there would show the icon twice.
    bool WantsXEmbed() const
    {
        return xembed->OnX11() && item && item->IsSettled() && !item->HasTray();
    }
};

namespace {

std::vector<StatusNotifierItem::MenuEntry> MenuEntries(wxMenu* menu)
{
    std::vector<StatusNotifierItem::MenuEntry> entries;
    for (const wxMenuItem* item : menu->GetMenuItems()) {
        entries.push_back({item->GetId(), item->IsSeparator() ? wxString() : item->GetItemLabel()});
    }
    delete menu;
    return entries;
}

} // namespace

taskbar::taskbar(MyFrame* frame) : m_frame(frame), m_platform(new Platform)
{
    // GTK docks its icon again by itself when a tray comes; only the answer changes.
    m_platform->xembed.reset(new XEmbedTray([this] { TellTray(); }));
    StatusNotifierItem::Handlers handlers;
    handlers.activate = [this] {
        wxCommandEvent event(wxEVT_MENU, ID_SHOW_SETTINGS);
        OnShowSettings(event);
    };
    handlers.choose = [this](int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(this);
        ProcessEvent(event);
    };
    handlers.trayChanged = [this] { Follow(); };
    m_platform->item.reset(new StatusNotifierItem(handlers, MenuEntries(CreatePopupMenu())));
}

taskbar::~taskbar() = default;

bool taskbar::Place(const wxBitmapBundle& icon, const wxString& tooltip, bool newPicture)
{
    if (!m_platform->item) {
        // Shown again after RemoveIcon(): the item went with it, the toolkit's icon can come.
        return m_platform->xembed->OnX11() && wxTaskBarIcon::SetIcon(icon, tooltip);
    }
    StatusNotifierItem& item = *m_platform->item;
    if (newPicture) {
        // The program's own icon goes at every size it carries; any other picture as it is.
        const std::vector<wxImage> images = AppIcon::Images();
        bool own = false;
        for (const wxImage& image : images) {
            own = own || SamePixels(image, m_image);
        }
        item.SetIcon(own ? images : std::vector<wxImage>{m_image});
    }
    item.SetToolTip(tooltip);
    // Only where the item is not shown: the tray itself changes only through Follow().
    return !m_platform->WantsXEmbed() || wxTaskBarIcon::SetIcon(icon, tooltip);
}

bool taskbar::RemoveIcon()
{
    m_platform->item.reset();
    m_placed = false;
    return wxTaskBarIcon::RemoveIcon();
}

bool taskbar::HasTray() const
{
    const StatusNotifierItem* item = m_platform->item.get();
    return (item && item->HasTray()) || m_platform->xembed->HasTray();
}

void taskbar::Follow()
{
    Platform& p = *m_platform;
    if (!p.item) {
        return;
    }
    if (p.item->HasTray()) {
        if (IsIconInstalled()) {
            wxTaskBarIcon::RemoveIcon();
        }
    } else if (p.WantsXEmbed() && m_icon.IsOk() && !IsIconInstalled()) {
        wxTaskBarIcon::SetIcon(m_icon, m_tooltip);
    }
    TellTray();
}

void taskbar::DismissMenu()
{
    // A host's menu is the host's own, with no loop in this program.
    if (m_menu && m_menu->m_menu) {
        gtk_menu_popdown(GTK_MENU(m_menu->m_menu));
    }
}
