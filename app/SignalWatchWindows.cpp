#include "app/SignalWatch.h"

#include <windows.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/weakref.h>
#include <wx/window.h>

// A log-off or shut-down comes as two messages to every top-level window of the process:
// WM_QUERYENDSESSION asks, WM_ENDSESSION tells, and the system may end the process as soon as
// the last WM_ENDSESSION has been answered. The toolkit's own answers go wrong here: at each
// query it closes whichever window it takes for the main one, the tray's hidden window too once
// the frame is closing; at the end it acts only for that window, and then deletes every window,
// one whose destructor is running among them when the message came in while the tray icon's
// removal waited on Explorer. So the toolkit's answers are switched off, and a hidden window
// of Lumivel's own takes both messages: the query closes the window as any other way out does,
// the end runs its teardown once and ends the process before the message is answered.
namespace {

wxWeakRef<wxWindow> s_window;
HWND s_session = nullptr;
bool s_closed = false;
// Closed at the query, the window is deleted at the end. Deleted at idle time in between, its
// teardown would wait on Explorer for the icon while the end's messages came in and were
// answered, and the system would end the process in the middle of it.
bool s_held = false;
// The end follows the query as soon as every program has answered. Should it not come, the
// closed window goes the usual way after this long rather than stay held.
constexpr UINT kHoldMs = 5000;
constexpr UINT_PTR kHoldTimer = 1;

// Its deletion has begun (the toolkit takes a window off its list just before deleting it).
bool Deleting()
{
    return s_window && s_closed && !s_held && !wxPendingDelete.Member(s_window.get());
}

[[noreturn]] void EndProcess()
{
    if (wxTheApp && wxEventLoopBase::GetActive()) {
        // The toolkit's own end of a session: its clean-up, then exit(0).
        wxCloseEvent event(wxEVT_END_SESSION);
        wxTheApp->OnEndSession(event);
    }
    ExitProcess(0);
}

void OnQuery()
{
    if (!s_window || Deleting()) {
        return;
    }
    if (!s_closed) {
        s_window->Close(false);
    }
    s_held = true;
    SetTimer(s_session, kHoldTimer, kHoldMs, nullptr);
}

void OnEnd(bool ending)
{
    // Begun before the session's end, it cannot be finished from inside itself.
    if (Deleting()) {
        return;
    }
    const bool held = s_held;
    s_held = false;
    KillTimer(s_session, kHoldTimer);
    if (!ending) {
        // The log-off was called off; the closed window goes the usual way.
        if (held && s_window) {
            s_window->Destroy();
            wxWakeUpIdle();
        }
        return;
    }
    if (s_window) {
        if (!s_closed) {
            s_window->Close(true);
        }
        delete s_window.get();
    }
    EndProcess();
}

LRESULT CALLBACK SessionProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        OnQuery();
        return TRUE;
    case WM_ENDSESSION:
        OnEnd(wParam != FALSE);
        return 0;
    case WM_TIMER:
        OnEnd(false);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

} // namespace

void SignalWatch::Install(wxWindow* window)
{
    s_window = window;
    window->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) {
        s_closed = true;
        event.Skip();
    });
    // The idle time that follows a close would delete the window: while held, it is taken off
    // the list of windows to delete again, before the toolkit goes through it.
    wxTheApp->Bind(wxEVT_IDLE, [](wxIdleEvent& event) {
        if (s_held && s_window) {
            wxPendingDelete.DeleteObject(s_window.get());
        }
        event.Skip();
    });
    wxTheApp->Bind(wxEVT_QUERY_END_SESSION, [](wxCloseEvent&) {});
    wxTheApp->Bind(wxEVT_END_SESSION, [](wxCloseEvent&) {});

    // Hidden, but a top-level window: those are the ones the session's messages go to.
    WNDCLASSW type = {};
    type.lpfnWndProc = SessionProc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"LumivelSession";
    RegisterClassW(&type);
    s_session = CreateWindowExW(0, type.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                type.hInstance, nullptr);
}
