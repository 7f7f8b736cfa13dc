#pragma once

#include <functional>
#include <memory>

// X11's own tray, the XEmbed one that the toolkit's icon docks into: whether one is there, and
// when that changes.
class XEmbedTray
{
public:
    explicit XEmbedTray(std::function<void()> changed);
    ~XEmbedTray();
    XEmbedTray(const XEmbedTray&) = delete;
    XEmbedTray& operator=(const XEmbedTray&) = delete;

    // Whether the display is X11's: only there can the toolkit's icon go at all.
    bool OnX11() const;
    // Whether an XEmbed tray takes icons on this display now.
    bool HasTray() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
