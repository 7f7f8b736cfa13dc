#pragma once

#include <cstdint>

class wxWindow;

// What the window system calls a window, for the services that name the window asking them.
class NativeWindow
{
public:
    // The X id of a top-level window, 0 where it has none (Windows, a Wayland display).
    static std::uint32_t XId(wxWindow& window);
};
