#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

typedef struct _DbusmenuMenuitem DbusmenuMenuitem;
typedef struct _DbusmenuServer DbusmenuServer;

// A tray item's menu, served on the session bus by libdbusmenu for the host to draw.
class StatusNotifierMenu
{
public:
    // An empty label is a separator. Labels mark their mnemonic with '&', as wx's do.
    struct Entry
    {
        int id;
        wxString label;
    };

    StatusNotifierMenu(const char* path, const std::vector<Entry>& entries,
                       std::function<void(int id)> choose);
    ~StatusNotifierMenu();
    StatusNotifierMenu(const StatusNotifierMenu&) = delete;
    StatusNotifierMenu& operator=(const StatusNotifierMenu&) = delete;

    // wx writes a mnemonic "&x" and a literal '&' as "&&"; dbusmenu, like GTK, uses '_'.
    static std::string Label(const wxString& label);

private:
    static void OnActivated(DbusmenuMenuitem* item, unsigned timestamp, void* data);

    std::function<void(int)> m_choose;
    DbusmenuMenuitem* m_root;
    DbusmenuServer* m_server;
};
