#pragma once

#include <functional>

#include <wx/window.h>

class MyFrame;

namespace guitest {

// Lets the event loop run for about the given time.
void Pump(int ms);
// Lets the event loop run until pred holds or timeoutMs pass; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000);
// Runs idle processing, which is when the toolkit deletes destroyed windows.
void Idle();

// The main window built as the application builds it, shown and mapped.
MyFrame* ShowMainWindow();
// Destroys the window and lets the toolkit delete it; true once it is gone.
bool DestroyAndWait(wxWindow* frame);

// Children of the main window's panel, in creation order.
wxWindowList PanelChildren(MyFrame* frame);
// The n-th child of the panel of the given class.
template <class T> T* NthChild(MyFrame* frame, int n)
{
    for (wxWindow* child : PanelChildren(frame)) {
        if (T* t = dynamic_cast<T*>(child)) {
            if (n-- == 0) {
                return t;
            }
        }
    }
    return nullptr;
}

} // namespace guitest
