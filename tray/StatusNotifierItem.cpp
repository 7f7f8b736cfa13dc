#include "tray/StatusNotifierItem.h"

#include <cstring>
#include <string>
#include <utility>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "app/CallGuard.h"
#include "app/SessionBus.h"
#include "tray/StatusNotifierWatch.h"

// The interface, from StatusNotifierItem.xml.
extern const char kStatusNotifierItemXml[];

namespace {

constexpr const char* kPath = "/StatusNotifierItem";
constexpr const char* kIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// The bus daemon answers for itself at once; this only bounds a daemon that has hung.
constexpr int kProbeTimeoutMs = 1000;

// ARGB32 in network byte order, one (width, height, bytes) per image.
GVariant* Pixmaps(const std::vector<wxImage>& images)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const wxImage& image : images) {
        const size_t pixels = size_t(image.GetWidth()) * image.GetHeight();
        const unsigned char* rgb = image.GetData();
        const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
        std::string argb(pixels * 4, '\0');
        for (size_t p = 0; p < pixels; ++p) {
            argb[p * 4] = char(alpha ? alpha[p] : 0xff);
            argb[p * 4 + 1] = char(rgb[p * 3]);
            argb[p * 4 + 2] = char(rgb[p * 3 + 1]);
            argb[p * 4 + 3] = char(rgb[p * 3 + 2]);
        }
        g_variant_builder_add(
            &builder, "(ii@ay)", image.GetWidth(), image.GetHeight(),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// Whether the session bus has no watcher on it now, asked of the bus daemon as the window is
// built. Where none is, the XEmbed tray may take the icon at once, as it takes any program's,
// not only once the watch's first answers come, after the window has been shown.
bool NoWatcherNow()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GVariant* reply = nullptr;
    if (bus) {
        reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &error);
        g_object_unref(bus);
    }
    if (!reply) {
        // Not known, then: the watch will tell.
        g_debug("Asking the session bus for a watcher: %s", error->message);
        g_error_free(error);
        return false;
    }
    gboolean owned = TRUE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return !owned;
}

GVariant* NoPixmaps()
{
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Two sets of pixmaps, byte for byte. g_variant_equal() would print both as text to compare
// them, some 30 kB of pixels each: a quarter of the start-up's instructions.
bool SamePixmaps(GVariant* a, GVariant* b)
{
    const gsize size = g_variant_get_size(a);
    return size == g_variant_get_size(b) &&
           std::memcmp(g_variant_get_data(a), g_variant_get_data(b), size) == 0;
}

} // namespace

struct StatusNotifierItem::Impl
{
    Handlers handlers;
    std::vector<MenuEntry> menuEntries;
    // The bus look-up's answer may come after the item has gone.
    CallGuard<Impl> calls{this};
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object = 0;
    std::unique_ptr<StatusNotifierMenu> menu;
    std::unique_ptr<StatusNotifierWatch> watch;
    bool noBus = false;
    // No watcher was on the bus when the item was made.
    bool noWatcher = false;
    GVariant* pixmaps = Pixmaps({});
    std::string tooltip;
    std::string iconName;

    ~Impl()
    {
        watch.reset();
        if (bus) {
            // The host should see the item go before the program does.
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (node) {
            g_dbus_node_info_unref(node);
        }
        g_variant_unref(pixmaps);
    }

    void Emit(const char* signal)
    {
        if (watch && watch->IsRegistered()) {
            GError* error = nullptr;
            if (!g_dbus_connection_emit_signal(bus, nullptr, kPath, kIface, signal, nullptr,
                                               &error)) {
                g_debug("The tray item's %s was not sent: %s", signal, error->message);
                g_error_free(error);
            }
        }
    }

    static void OnBus(GObject*, GAsyncResult* result, gpointer data)
    {
        Impl* self = CallGuard<Impl>::Redeem(data);
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {
            g_debug("No session bus for the tray item: %s", error->message);
            g_error_free(error);
        }
        if (!self) {
            g_clear_object(&bus);
        } else if (!bus) {
            self->noBus = true;
            self->handlers.trayChanged();
        } else {
            self->Start(bus);
        }
    }

    void Start(GDBusConnection* connection)
    {
        bus = connection;
        // The theme's icon by name where an install put it there, else none: some hosts
        // (mate-panel, lxqt-panel) draw a placeholder for a name the theme lacks, and the
        // pixmaps only where the name is empty.
        if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), LUMIVEL_APP_ID)) {
            iconName = LUMIVEL_APP_ID;
        }
        node = g_dbus_node_info_new_for_xml(kStatusNotifierItemXml, nullptr);
        const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        watch.reset(new StatusNotifierWatch(
            bus, name, [this](bool on) { Publish(on); }, handlers.trayChanged));
    }

    void Publish(bool on)
    {
        if (on) {
            static const GDBusInterfaceVTable vtable = {OnMethod, OnGetProperty, nullptr, {}};
            GError* error = nullptr;
            object = g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable,
                                                       this, nullptr, &error);
            if (!object) {
                g_debug("The tray item could not be put on the bus: %s", error->message);
                g_error_free(error);
            }
            menu.reset(new StatusNotifierMenu(kMenuPath, menuEntries, handlers.choose));
        } else {
            menu.reset();
            if (object) {
                g_dbus_connection_unregister_object(bus, object);
                object = 0;
            }
        }
    }

    static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                         gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        // Answered first: the host need not wait for what the click does.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The host opens the menu itself, from Menu; the other clicks do nothing.
        if (g_str_equal(method, "Activate")) {
            self->handlers.activate();
        }
    }

    static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        if (g_str_equal(property, "IconName")) {
            return g_variant_new_string(self->iconName.c_str());
        }
        static const std::pair<const char*, const char*> kTexts[] = {
            {"Category", "ApplicationStatus"},
            {"Id", "lumivel"},
            {"Title", "Lumivel"},
            {"Status", "Active"},
            {"IconThemePath", ""},
            {"OverlayIconName", ""},
            {"AttentionIconName", ""},
            {"AttentionMovieName", ""},
        };
        for (const auto& text : kTexts) {
            if (g_str_equal(property, text.first)) {
                return g_variant_new_string(text.second);
            }
        }
        const std::string p = property;
        if (p == "IconPixmap") {
            return g_variant_ref(self->pixmaps);
        }
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") {
            return NoPixmaps();
        }
        if (p == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "", NoPixmaps(), self->tooltip.c_str(), "");
        }
        if (p == "WindowId") {
            return g_variant_new_int32(0);
        }
        if (p == "ItemIsMenu") {
            return g_variant_new_boolean(FALSE);
        }
        if (p == "Menu") {
            return g_variant_new_object_path(kMenuPath);
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
        return nullptr;
    }
};

StatusNotifierItem::StatusNotifierItem(Handlers handlers, const std::vector<MenuEntry>& menu)
    : m_impl(new Impl)
{
    m_impl->handlers = std::move(handlers);
    m_impl->menuEntries = menu;
    // No session bus is autolaunched where there is none.
    if (!SessionBus::There()) {
        m_impl->noBus = true;
        return;
    }
    m_impl->noWatcher = NoWatcherNow();
    // Never cancelled, as that fails every later look-up of the shared connection.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, Impl::OnBus, m_impl->calls.Issue());
}

StatusNotifierItem::~StatusNotifierItem() = default;

bool StatusNotifierItem::HasTray() const
{
    return m_impl->watch && m_impl->watch->HasTray();
}

bool StatusNotifierItem::IsSettled() const
{
    // Until the watch has its own answer, a bus without a watcher is answer enough: the
    // watch tells when one comes.
    return m_impl->noBus || m_impl->noWatcher || (m_impl->watch && m_impl->watch->IsSettled());
}

void StatusNotifierItem::SetIcon(const std::vector<wxImage>& images)
{
    GVariant* pixmaps = Pixmaps(images);
    if (SamePixmaps(pixmaps, m_impl->pixmaps)) {
        g_variant_unref(pixmaps);
        return;
    }
    g_variant_unref(m_impl->pixmaps);
    m_impl->pixmaps = pixmaps;
    m_impl->Emit("NewIcon");
}

void StatusNotifierItem::SetToolTip(const wxString& text)
{
    const std::string tooltip = text.utf8_string();
    if (tooltip == m_impl->tooltip) {
        return;
    }
    m_impl->tooltip = tooltip;
    m_impl->Emit("NewToolTip");
}
