#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <wx/image.h>
#include <wx/string.h>

#include "tray/StatusNotifierMenu.h"

// The program's entry in a StatusNotifierItem tray, the notification area of KDE Plasma, of
// GNOME with its AppIndicator extension, of XFCE's panel and of the Wayland panels. It is an
// object on the session bus; a watcher there passes it on to the hosts that draw it.
class StatusNotifierItem
{
public:
    using MenuEntry = StatusNotifierMenu::Entry;

    struct Handlers
    {
        std::function<void()> activate;     // the primary click
        std::function<void(int id)> choose; // a menu entry
        std::function<void()> trayChanged;  // HasTray() or IsSettled() changed
    };

    StatusNotifierItem(Handlers handlers, const std::vector<MenuEntry>& menu);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Whether a tray shows the item: a watcher has taken it and a host is there to draw it.
    bool HasTray() const;
    // Whether the bus has answered that question yet.
    bool IsSettled() const;

    // Hosts are told only of what changed.
    void SetIcon(const std::vector<wxImage>& images);
    void SetToolTip(const wxString& text);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
