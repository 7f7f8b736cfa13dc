#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// The request that keeps the system (not the display) out of idle sleep.
class KeepAwake
{
public:
    KeepAwake();
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // The X id of the window the request is made for, 0 where there is none: a service may
    // name the window that holds it. Asked for when a service first needs it, from the main
    // loop, by which time the window is shown: finding it out sooner would realize the
    // window before its time.
    using WindowId = std::function<std::uint32_t()>;

    // Asks for the request. done(granted) comes once: on Linux later, from the main loop, so
    // that nothing waits for the services' answers; on Windows before Take returns. Never
    // after Release.
    void Take(WindowId windowId, std::function<void(bool granted)> done);
    // Safe to call whether or not Take succeeded, and more than once.
    void Release();

    // Which service holds the request now; empty when none does or the platform cannot tell.
    const char* Holder() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
