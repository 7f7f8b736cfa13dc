#include "ui/NativeWindow.h"

// Windows' power request names no window.
std::uint32_t NativeWindow::XId(wxWindow&)
{
    return 0;
}
