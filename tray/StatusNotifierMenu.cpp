/*
 * Builds a one-level dbusmenu tree from the entries, serves it at the given object path and turns
 * an activated item back into its entry's id for m_choose. The tree is built once, in the
 * constructor, and is served until the destructor drops the server.
 */
#include "tray/StatusNotifierMenu.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace {

constexpr const char* kIdKey = "lumivel-id";

} // namespace

StatusNotifierMenu::StatusNotifierMenu(const char* path, const std::vector<Entry>& entries,
                                       std::function<void(int id)> choose)
    : m_choose(std::move(choose)), m_root(dbusmenu_menuitem_new())
{
    for (const Entry& entry : entries) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (entry.label.empty()) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                           Label(entry.label).c_str());
            g_object_set_data(G_OBJECT(item), kIdKey, GINT_TO_POINTER(entry.id));
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(OnActivated),
                             this);
        }
        dbusmenu_menuitem_child_append(m_root, item);
        // The root holds its own reference to the child by now.
        g_object_unref(item);
    }
    m_server = dbusmenu_server_new(path);
    dbusmenu_server_set_root(m_server, m_root);
}

StatusNotifierMenu::~StatusNotifierMenu()
{
    // Items can outlive this object if something else holds a reference, and their handlers carry
    // a bare this. Separators have no handler, so nothing is disconnected for them.
    for (GList* l = dbusmenu_menuitem_get_children(m_root); l; l = l->next) {
        g_signal_handlers_disconnect_by_data(l->data, this);
    }
    g_object_unref(m_server);
    g_object_unref(m_root);
}

std::string StatusNotifierMenu::Label(const wxString& label)
{
    const std::string in = label.utf8_string();
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        // The pair is tested before the single '&', so "&Open_file && more" becomes "_Open__file &
        // more". Going byte by byte is sound in UTF-8, where multi-byte characters contain no
        // ASCII bytes.
        if (in[i] == '&' && i + 1 < in.size() && in[i + 1] == '&') {
            out += '&';
            ++i;
        } else if (in[i] == '&') {
            out += '_';
        } else if (in[i] == '_') {
            out += "__";
        } else {
            out += in[i];
        }
    }
    return out;
}

void StatusNotifierMenu::OnActivated(DbusmenuMenuitem* item, unsigned, void* data)
{
    auto* self = static_cast<StatusNotifierMenu*>(data);
    self->m_choose(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kIdKey)));
}
