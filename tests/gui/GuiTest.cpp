/*
 * Drives the main window and reads its state for the tests, on wxWidgets' GTK port. State is taken
 * from two sides, the toolkit's own flags and the native GDK window behind them, since the two can
 * differ while the window manager is still at work. Waiting is polling: Pump and PumpUntil run the
 * event loop in short slices, and ShowMainWindow and DestroyAndWait build on them. TrayPlug finds
 * the tray icon's native window among this process's toplevels, for TrayToolTip to read and
 * TrayUpdates to watch.
 */
#include "GuiTest.h"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/panel.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "ui/MyFrame.h"

wxTimer& MyFrameInspector::Timer(MyFrame* frame)
{
    // Both accessors dereference the member as it is, so the frame must already have created it,
    // and the reference lasts no longer than the member.
    return *frame->m_timer;
}

taskbar& MyFrameInspector::Tray(MyFrame* frame)
{
    return *frame->m_taskbar;
}

namespace guitest {

namespace {

GdkWindow* Native(wxTopLevelWindow* window)
{
    return gtk_widget_get_window(window->GetHandle());
}

GdkWindowState NativeState(wxTopLevelWindow* window)
{
    GdkWindow* native = Native(window);
    // A widget that is not realized has no GdkWindow. Reporting that as withdrawn lets the callers
    // test a flag instead of a null pointer.
    return native ? gdk_window_get_state(native) : GDK_WINDOW_STATE_WITHDRAWN;
}

} // namespace

bool OnScreen(wxTopLevelWindow* window)
{
    const GdkWindowState state = NativeState(window);
    // A minimised window can still count as shown in wx and viewable in GDK, so the state bits
    // have to be checked as well.
    return window->IsShown() && gdk_window_is_viewable(Native(window)) &&
           !(state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN));
}

bool NativelyMinimised(wxTopLevelWindow* window)
{
    const GdkWindowState state = NativeState(window);
    return (state & GDK_WINDOW_STATE_ICONIFIED) && !(state & GDK_WINDOW_STATE_WITHDRAWN);
}

bool Unmapped(wxTopLevelWindow* window)
{
    return !gtk_widget_get_mapped(window->GetHandle()) &&
           (NativeState(window) & GDK_WINDOW_STATE_WITHDRAWN);
}

std::string Describe(wxTopLevelWindow* window)
{
    const GdkWindowState state = NativeState(window);
    std::string out = window->IsShown() ? "shown" : "hidden";
    out += window->IsIconized() ? ", minimised" : "";
    out += window->IsActive() ? ", active" : "";
    out += gtk_widget_get_visible(window->GetHandle()) ? "; native: visible" : "; native: hidden";
    out += gtk_widget_get_mapped(window->GetHandle()) ? ", mapped" : ", unmapped";
    out += (state & GDK_WINDOW_STATE_ICONIFIED) ? ", iconified" : "";
    out += (state & GDK_WINDOW_STATE_WITHDRAWN) ? ", withdrawn" : "";
    out += (state & GDK_WINDOW_STATE_FOCUSED) ? ", focused" : "";
    return out;
}

std::string FocusName(MyFrame* frame)
{
    wxWindow* focus = wxWindow::FindFocus();
    if (!focus) {
        return "nothing";
    }
    int n = 0;
    for (wxWindow* child : PanelChildren(frame)) {
        if (child == focus) {
            return "panel child " + std::to_string(n) + " (" +
                   wxString(child->GetClassInfo()->GetClassName()).ToStdString() + ")";
        }
        // Labels count too, so this is not the n of NthChild: with label and control alternating,
        // the second spin control is panel child 3.
        ++n;
    }
    return focus == frame ? "the frame" : "another window";
}

void Command(wxEvtHandler* target, wxEventType type, int id)
{
    wxCommandEvent event(type, id);
    event.SetEventObject(target);
    // The handlers run before this returns; only what they leave to the event loop still needs
    // pumping.
    target->ProcessEvent(event);
}

void Pump(int ms)
{
    wxStopWatch watch;
    while (watch.Time() < ms) {
        wxYield();
        wxMilliSleep(5);
    }
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs)
{
    wxStopWatch watch;
    // The condition is tested before the first slice, so one that already holds returns without
    // running the loop. It is evaluated again at the end and must bear being called repeatedly.
    while (!pred() && watch.Time() < timeoutMs) {
        wxYield();
        wxMilliSleep(5);
    }
    return pred();
}

void Idle()
{
    wxTheApp->ProcessIdle();
}

MyFrame* ShowMainWindow()
{
    MyFrame* frame = new MyFrame(wxT("Lumivel"), wxDefaultPosition, wxDefaultSize);
    frame->Show(true);
    frame->Raise();
    // The result is dropped: after the timeout the frame is returned even if it never became
    // active.
    PumpUntil([frame] { return frame->IsShownOnScreen() && frame->IsActive(); });
    return frame;
}

bool DestroyAndWait(wxWindow* frame)
{
    // Only the pointer's value is looked up in the toolkit's list, so this can be asked after the
    // window has been deleted.
    auto alive = [frame] { return wxTopLevelWindows.Find(frame) != nullptr; };
    if (alive()) {
        frame->Destroy();
    }
    for (int i = 0; i < 50 && alive(); ++i) {
        Idle();
        Pump(10);
    }
    return !alive();
}

void Tick(MyFrame* frame)
{
    wxTimerEvent event(MyFrameInspector::Timer(frame));
    frame->GetEventHandler()->SafelyProcessEvent(event);
}

namespace {

// GTK's status icon is a plug window of its own, which carries the tooltip and the image.
GtkWidget* TrayPlug()
{
    GtkWidget* plug = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        // The type is private to GTK, so it can only be recognised by name.
        if (g_str_equal(G_OBJECT_TYPE_NAME(l->data), "GtkTrayIcon")) {
            plug = GTK_WIDGET(l->data);
        }
    }
    // Frees the list alone; the widgets in it are not owned here.
    g_list_free(toplevels);
    return plug;
}

void Counted(GObject*, GParamSpec*, gpointer count)
{
    ++*static_cast<int*>(count);
}

} // namespace

std::string TrayToolTip()
{
    GtkWidget* plug = TrayPlug();
    if (!plug) {
        return "(no tray icon)";
    }
    gchar* text = gtk_widget_get_tooltip_text(plug);
    std::string tip = text ? text : "";
    g_free(text);
    return tip;
}

TrayUpdates::TrayUpdates()
{
    GtkWidget* plug = TrayPlug();
    if (!plug) {
        return;
    }
    // The references keep both objects valid for the destructor, even if the icon goes away first.
    m_plug = g_object_ref(plug);
    g_signal_connect(plug, "notify::tooltip-text", G_CALLBACK(Counted), &count);
    if (GtkWidget* image = gtk_bin_get_child(GTK_BIN(plug))) {
        m_image = g_object_ref(image);
        g_signal_connect(image, "notify::pixbuf", G_CALLBACK(Counted), &count);
    }
}

TrayUpdates::~TrayUpdates()
{
    for (void* object : {m_plug, m_image}) {
        if (object) {
            // Matches the handlers by the address of count given at connection, so none can write
            // to it after this object is gone.
            g_signal_handlers_disconnect_by_data(object, &count);
            g_object_unref(object);
        }
    }
}

wxWindowList PanelChildren(MyFrame* frame)
{
    for (wxWindow* child : frame->GetChildren()) {
        if (wxPanel* panel = dynamic_cast<wxPanel*>(child)) {
            return panel->GetChildren();
        }
    }
    return wxWindowList();
}

} // namespace guitest
