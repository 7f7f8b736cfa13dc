#pragma once

#include <functional>
#include <string>

#include <wx/window.h>

class MyFrame;
class taskbar;
class wxTimer;
class wxTopLevelWindow;

// Reaches the parts of the main window that no control shows.
class MyFrameInspector
{
public:
    static wxTimer& Timer(MyFrame* frame);
    static taskbar& Tray(MyFrame* frame);
};

namespace guitest {

// Lets the event loop run for about the given time.
void Pump(int ms);
// Lets the event loop run until pred holds or timeoutMs pass; returns pred(). The default only
// catches a hang: sanitized, at a load average of 25, a focus came back after more than 5 s.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 30000);
// Runs idle processing, which is when the toolkit deletes destroyed windows.
void Idle();

// The main window built as the application builds it, shown and mapped.
MyFrame* ShowMainWindow();
// Destroys the window and lets the toolkit delete it; true once it is gone.
bool DestroyAndWait(wxWindow* frame);

// The window as the window manager has it: mapped and neither minimised nor withdrawn.
bool OnScreen(wxTopLevelWindow* window);
// Minimised as far as the native window goes (still mapped, the window manager hides it).
bool NativelyMinimised(wxTopLevelWindow* window);
// Unmapped: not on screen and not in the window manager's task list.
bool Unmapped(wxTopLevelWindow* window);

// The above in words, for failure messages.
std::string Describe(wxTopLevelWindow* window);

// Which control of the main window has the focus, in words.
std::string FocusName(MyFrame* frame);

// Sends a command event to a handler, as a click or a menu choice would.
void Command(wxEvtHandler* target, wxEventType type, int id);

// One tick of the window's timer, delivered as the timer delivers it.
void Tick(MyFrame* frame);

// The tooltip of this process's icon in the notification area, as the tray host shows it.
std::string TrayToolTip();

// Counts how often GTK's tray icon is given a tooltip or an image, while it lives.
class TrayUpdates
{
public:
    TrayUpdates();
    ~TrayUpdates();
    int count = 0;

private:
    void* m_plug = nullptr;
    void* m_image = nullptr;
};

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
