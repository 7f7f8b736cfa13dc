#pragma once

#include <memory>

// The request that keeps the system (not the display) out of idle sleep.
class KeepAwake
{
public:
    KeepAwake();
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // nativeWindow is the toolkit's handle of the window the request is made for.
    // Returns false when nothing granted the request.
    bool Take(void* nativeWindow);
    // Safe to call whether or not Take succeeded, and more than once.
    void Release();

    // Which service holds the request now; empty when none does or the platform cannot tell.
    const char* Holder() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
