#pragma once

#include <functional>
#include <memory>

// Tells when X11's own tray (XEmbed) goes away, so that a window hidden in it is not lost
// with it.
class TrayHost
{
public:
    explicit TrayHost(std::function<void()> onGone);
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
