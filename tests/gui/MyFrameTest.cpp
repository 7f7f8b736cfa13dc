/*
 * Checks the main window as a user meets it: its controls and their order, menus, keyboard, fixed
 * size and icons. The fixture shows a fresh window for each test and destroys it afterwards, and
 * the controls are found by class and creation order among the panel's children. Keyboard tests
 * send simulated key presses through the desktop, so the control must really have the focus first,
 * and each result is waited for because it arrives through the event loop.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "GuiTest.h"
#include "ui/MyFrame.h"

using namespace guitest;

namespace {

// Each test gets its own window, so values, focus and bindings left by one do not carry over to
// the next.
class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override { frame = ShowMainWindow(); }
    void TearDown() override { EXPECT_TRUE(DestroyAndWait(frame)); }

    wxSpinCtrl* Spin(int n) { return NthChild<wxSpinCtrl>(frame, n); }
    wxButton* Button(int n) { return NthChild<wxButton>(frame, n); }

    // Puts the keyboard focus on a control the way the user's keyboard sees it.
    void FocusOn(wxWindow* window)
    {
        // The focus change is completed by the event loop, not by this call, so a key sent
        // straight afterwards could go elsewhere. A failed ASSERT leaves only this helper; the
        // calling test continues.
        window->SetFocus();
        ASSERT_TRUE(PumpUntil([window] { return wxWindow::FindFocus() == window; }));
    }

    MyFrame* frame = nullptr;
};

struct RowCase
{
    const char* label;
    int max;
};
// In the order of the spin controls, so an index here is also the n for Spin(): row 2 is Minutes,
// 0 to 59.
const RowCase kRows[] = {{"Days", 31}, {"Hours", 23}, {"Minutes", 59}, {"Seconds", 59}};

TEST_F(MainWindow, ShowsFourLabelledSpinControlsAtZeroInGridOrder)
{
    EXPECT_EQ(frame->GetTitle(), "Lumivel");
    const wxWindowList children = PanelChildren(frame);
    // Four pairs of label and spin control plus the two buttons. The size is asserted before the
    // list is indexed.
    ASSERT_EQ(children.size(), 10u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(kRows[i].label);
        // Row i has its label at 2i and its control at 2i + 1: Minutes, row 2, takes children 4
        // and 5.
        auto* label = dynamic_cast<wxStaticText*>(children[2 * i]);
        auto* spin = dynamic_cast<wxSpinCtrl*>(children[2 * i + 1]);
        ASSERT_NE(label, nullptr);
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(label->GetLabel(), kRows[i].label);
        EXPECT_EQ(spin->GetMin(), 0);
        EXPECT_EQ(spin->GetMax(), kRows[i].max);
        EXPECT_EQ(spin->GetValue(), 0);
        EXPECT_TRUE(spin->HasFlag(wxSP_ARROW_KEYS));
        EXPECT_TRUE(spin->HasFlag(wxSP_WRAP));
        // Label left of its control, rows top to bottom.
        EXPECT_LT(label->GetPosition().x, spin->GetPosition().x);
        if (i > 0) {
            // Index 2i - 1 is the control of the row above: for Hours, row 1, that is child 1, the
            // Days control.
            EXPECT_GT(spin->GetPosition().y, children[2 * i - 1]->GetPosition().y);
        }
    }
}

TEST_F(MainWindow, StartIsEnabledAndStopDisabledUnderTheGrid)
{
    wxButton* start = Button(0);
    wxButton* stop = Button(1);
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(start->GetId(), ID_START);
    EXPECT_EQ(start->GetLabel(), "Start");
    EXPECT_TRUE(start->IsEnabled());
    EXPECT_EQ(stop->GetId(), ID_STOP);
    EXPECT_EQ(stop->GetLabel(), "Stop");
    EXPECT_FALSE(stop->IsEnabled());
    EXPECT_GT(stop->GetPosition().x, start->GetPosition().x);
    // Spin(3) is the last row, and buttons and controls share one parent, so their positions can
    // be compared directly.
    EXPECT_GE(start->GetPosition().y, Spin(3)->GetRect().GetBottom());
}

TEST_F(MainWindow, NoTimerTicksWhileIdle)
{
    int ticks = 0;
    frame->Bind(wxEVT_TIMER, [&ticks](wxTimerEvent&) { ++ticks; });
    // Longer than a second, so a timer with a one-second interval left running would tick at least
    // once.
    Pump(1200);
    EXPECT_EQ(ticks, 0);
}

struct MenuCase
{
    const char* menu;
    int id;
    const char* label;
    const char* help;
};

TEST_F(MainWindow, MenusHoldExactlyTheirItems)
{
    // The labels are compared raw: & marks the mnemonic and the text after the tab is the
    // accelerator.
    const MenuCase cases[] = {
        {"&File", ID_QUIT, "E&xit\tCtrl-W", "Quit Lumivel"},
        {"&Help", wxID_ABOUT, "&About...\tF1", "Show about dialog"},
    };
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].menu);
        EXPECT_EQ(bar->GetMenuLabel(i), cases[i].menu);
        wxMenu* menu = bar->GetMenu(i);
        // Asserted before the item is fetched, and it also rules out extra entries.
        ASSERT_EQ(menu->GetMenuItemCount(), 1u);
        wxMenuItem* item = menu->FindItemByPosition(0);
        EXPECT_EQ(item->GetId(), cases[i].id);
        EXPECT_EQ(item->GetItemLabel(), cases[i].label);
        EXPECT_EQ(item->GetHelp(), cases[i].help);
        EXPECT_EQ(item->GetKind(), wxITEM_NORMAL);
    }
}

TEST_F(MainWindow, KeyboardAcceleratorsChooseTheMenuItems)
{
    struct Case
    {
        int key;
        int modifiers;
        int id;
    };
    const Case cases[] = {{'W', wxMOD_CONTROL, ID_QUIT}, {WXK_F1, wxMOD_NONE, wxID_ABOUT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Zero stands for "nothing chosen yet", so the ids under test must not be zero.
        int chosen = 0;
        // Bound dynamically, so it runs before the window's own handler and keeps it open.
        auto record = [&chosen](wxCommandEvent& event) { chosen = event.GetId(); };
        frame->Bind(wxEVT_MENU, record, c.id);
        // A spin control takes keys itself, so this also shows that the accelerator gets through
        // while one has the focus.
        FocusOn(Spin(0));
        wxUIActionSimulator().Char(c.key, c.modifiers);
        EXPECT_TRUE(PumpUntil([&chosen] { return chosen != 0; }));
        EXPECT_EQ(chosen, c.id);
        // The handler writes to chosen by reference and must be gone before this round's variable
        // is.
        frame->Unbind(wxEVT_MENU, record, c.id);
    }
}

TEST_F(MainWindow, ArrowKeysStepAndWrapAtBothEnds)
{
    struct Case
    {
        int row;
        int from;
        int key;
        int to;
    };
    // Both ends of each row, then two plain steps inside the range. Days at 31 goes up to 0 and
    // from 0 down to 31, while Seconds at 5 goes up to 6.
    const Case cases[] = {
        {0, 31, WXK_UP, 0}, {0, 0, WXK_DOWN, 31}, {1, 23, WXK_UP, 0}, {1, 0, WXK_DOWN, 23},
        {2, 59, WXK_UP, 0}, {2, 0, WXK_DOWN, 59}, {3, 59, WXK_UP, 0}, {3, 0, WXK_DOWN, 59},
        {3, 5, WXK_UP, 6},  {0, 7, WXK_DOWN, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " from " << c.from);
        wxSpinCtrl* spin = Spin(c.row);
        spin->SetValue(c.from);
        FocusOn(spin);
        wxUIActionSimulator().Char(c.key);
        EXPECT_TRUE(PumpUntil([&] { return spin->GetValue() == c.to; }, 2000));
        // Repeats the check so that a failure prints the value actually reached.
        EXPECT_EQ(spin->GetValue(), c.to);
    }
}

TEST_F(MainWindow, FocusStartsOnDaysAndTabWalksTheControlsInOrder)
{
    EXPECT_TRUE(PumpUntil([this] { return wxWindow::FindFocus() == Spin(0); }));
    // Stop, Button(1), is missing because it is disabled at the start and Tab passes over it; from
    // Start the walk returns to Days.
    wxWindow* expected[] = {Spin(1), Spin(2), Spin(3), Button(0), Spin(0)};
    for (wxWindow* next : expected) {
        wxUIActionSimulator().Char(WXK_TAB);
        EXPECT_TRUE(PumpUntil([next] { return wxWindow::FindFocus() == next; }, 2000))
            << "focus on " << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetName() : "none");
    }
}

TEST_F(MainWindow, IsFixedSizeWithoutMaximiseBoxAndExactlyAsLargeAsItsLayout)
{
    EXPECT_FALSE(frame->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(frame->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_TRUE(frame->HasFlag(wxMINIMIZE_BOX));
    EXPECT_TRUE(frame->HasFlag(wxCLOSE_BOX));
    EXPECT_TRUE(frame->HasFlag(wxCAPTION));
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(frame->GetHandle())));
    EXPECT_EQ(frame->GetSize(), frame->GetMinSize());

    wxPanel* panel = dynamic_cast<wxPanel*>(frame->GetChildren()[0]);
    ASSERT_NE(panel, nullptr);
    // With the panel as the only child, the two size checks below form a chain: the sizer's
    // minimum fills the panel, and the panel fills the frame, with no slack between them.
    EXPECT_EQ(frame->GetChildren().size(), 1u);
    EXPECT_EQ(panel->GetClientSize(), panel->GetSizer()->GetMinSize());
    EXPECT_EQ(frame->GetClientSize(), panel->GetSize());
}

TEST_F(MainWindow, HasAnIconBundleFrom16To64Pixels)
{
    const wxIconBundle icons = frame->GetIcons();
    for (int size : {16, 22, 24, 32, 48, 64}) {
        SCOPED_TRACE(size);
        // Without FALLBACK_NONE the bundle may hand back an icon of another size; with it, a
        // missing size gives an invalid icon and fails below.
        const wxIcon icon = icons.GetIcon(wxSize(size, size), wxIconBundle::FALLBACK_NONE);
        ASSERT_TRUE(icon.IsOk());
        EXPECT_EQ(icon.GetWidth(), size);
    }
}

} // namespace
