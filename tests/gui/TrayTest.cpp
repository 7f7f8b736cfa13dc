/*
 * Checks how the window and its tray icon work together: hiding on minimise or Start, coming back
 * with the right focus, the icon's menu, and which icon updates reach GTK. The fixture needs a
 * desktop with a tray host, while the WithoutTrayHost test needs one without, so the two cannot
 * pass in the same session. Clicks and menu choices are sent as events straight to their handlers,
 * and the outcome is then read from the native window once the window manager has acted. The last
 * test covers label conversion alone and needs no window.
 */
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/spinctrl.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

#include "GuiTest.h"
#include "resources/AppIcon.h"
#include "tray/StatusNotifierMenu.h"
#include "tray/taskbar.h"
#include "ui/MyFrame.h"

using namespace guitest;

namespace {

class Tray : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(wxTaskBarIcon::IsAvailable()) << "the test desktop has a tray host";
        frame = ShowMainWindow();
    }
    void TearDown() override { EXPECT_TRUE(DestroyAndWait(frame)); }

    taskbar& Icon() { return MyFrameInspector::Tray(frame); }
    void LeftClickOnIcon()
    {
        // wxGTK reports every left click on the icon (the tray's "activate") this way.
        wxTaskBarIconEvent event(wxEVT_TASKBAR_LEFT_DCLICK, &Icon());
        Icon().ProcessEvent(event);
    }
    // Minimises the window into the tray and clicks it back; true once it is back, focused.
    bool HideAndClickBack()
    {
        frame->Iconize(true);
        // The click must wait until the window is really gone; sent earlier, it would meet a
        // window still on its way out and test something else.
        if (!PumpUntil([this] { return Unmapped(frame); })) {
            return false;
        }
        LeftClickOnIcon();
        return BackAndFocused();
    }
    bool BackAndFocused()
    {
        // All three are needed: a window can be on screen before the window manager has made it
        // active, and wx may still hold it as minimised.
        return PumpUntil(
            [this] { return OnScreen(frame) && !frame->IsIconized() && frame->IsActive(); });
    }

    // Stays null if SetUp stops early; DestroyAndWait then finds no such window and has nothing to
    // destroy.
    MyFrame* frame = nullptr;
};

enum class Hide
{
    Minimise,
    Start
};
enum class Restore
{
    MenuEntry,
    Click,
    DoubleClick
};
// One way of hiding the window paired with one way of getting it back.
struct HideCase
{
    const char* name;
    Hide hide;
    Restore restore;
};

TEST_F(Tray, EveryMinimiseHidesAndTheIconBringsTheWindowBackRestoredAndFocused)
{
    const HideCase cases[] = {
        {"minimise, Show Settings", Hide::Minimise, Restore::MenuEntry},
        {"minimise, click", Hide::Minimise, Restore::Click},
        {"Start, Show Settings", Hide::Start, Restore::MenuEntry},
        {"Start, click", Hide::Start, Restore::Click},
        {"Start, double-click", Hide::Start, Restore::DoubleClick},
    };
    for (const HideCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The second round starts from a window that has already been hidden and restored, where
        // state left over from the first would show.
        for (int round = 0; round < 2; ++round) {
            if (c.hide == Hide::Minimise) {
                frame->Iconize(true);
            } else {
                // Sent to the frame itself, so a disabled button does not block it. Stop comes
                // first because the Start of an earlier round may still be in effect.
                Command(frame, wxEVT_BUTTON, ID_STOP);
                Command(frame, wxEVT_BUTTON, ID_START);
            }
            ASSERT_TRUE(PumpUntil([this] { return Unmapped(frame); }));
            // Unmapped reads the native side; this checks that wx agrees the window is hidden and
            // not just minimised.
            EXPECT_FALSE(frame->IsShown());
            switch (c.restore) {
            case Restore::MenuEntry:
                Command(&Icon(), wxEVT_MENU, ID_SHOW_SETTINGS);
                break;
            case Restore::DoubleClick:
                LeftClickOnIcon();
                // A double-click is two clicks in a row. The second may find the window already
                // coming back and must not hide it again.
                [[fallthrough]];
            case Restore::Click:
                LeftClickOnIcon();
                break;
            }
            ASSERT_TRUE(BackAndFocused());
            // It stays: nothing hides it again once the window manager has settled.
            Pump(300);
            EXPECT_TRUE(OnScreen(frame));
        }
    }
}

TEST_F(Tray, TheFocusComesBackToTheControlThatHadIt)
{
    // Days, Seconds, Hours. A new window starts with the focus on Days, so the other two are the
    // cases that a mere return to the default would fail.
    for (int n : {0, 3, 1}) {
        SCOPED_TRACE(n);
        wxSpinCtrl* spin = NthChild<wxSpinCtrl>(frame, n);
        spin->SetFocus();
        // Until GTK has really given the focus (the window active again after the last round),
        // wx only reports it as pending, and the window has not yet seen the change.
        ASSERT_TRUE(PumpUntil(
            [this, spin] { return frame->IsActive() && gtk_widget_has_focus(spin->GetHandle()); }));
        ASSERT_TRUE(HideAndClickBack()) << Describe(frame);
        EXPECT_TRUE(PumpUntil([spin] { return wxWindow::FindFocus() == spin; }))
            << "focus on " << FocusName(frame);
    }
}

TEST_F(Tray, AfterStartTheFocusIsOnAControlThatTakesKeys)
{
    wxButton* start = NthChild<wxButton>(frame, 0);
    // Start has the focus when the window is hidden, so it is the control that would get it back.
    start->SetFocus();
    ASSERT_TRUE(PumpUntil([start] { return wxWindow::FindFocus() == start; }));
    Command(frame, wxEVT_BUTTON, ID_START);
    ASSERT_TRUE(PumpUntil([this] { return Unmapped(frame); }));
    LeftClickOnIcon();
    ASSERT_TRUE(BackAndFocused());
    EXPECT_TRUE(PumpUntil([this] {
        wxWindow* focus = wxWindow::FindFocus();
        // Any enabled control inside the window will do. If Start itself is disabled by then, the
        // focus has to have moved on.
        return focus && frame->IsDescendant(focus) && focus->IsEnabled();
    }));
}

TEST_F(Tray, ShowSettingsOnAVisibleWindowGivesItTheFocusWhereItWas)
{
    // Hidden and back once first, so that an old memory of the focus could get in the way.
    ASSERT_TRUE(HideAndClickBack()) << Describe(frame);
    wxSpinCtrl* seconds = NthChild<wxSpinCtrl>(frame, 3);
    seconds->SetFocus();
    ASSERT_TRUE(PumpUntil([seconds] { return wxWindow::FindFocus() == seconds; }));

    // A second window takes the activation away, leaving the main one visible but inactive, which
    // hiding it could not do.
    wxFrame* other = new wxFrame(nullptr, wxID_ANY, wxT("other"));
    other->Show();
    other->Raise();
    ASSERT_TRUE(PumpUntil([other] { return other->IsActive(); }));
    ASSERT_FALSE(frame->IsActive());
    Command(&Icon(), wxEVT_MENU, ID_SHOW_SETTINGS);
    EXPECT_TRUE(BackAndFocused());
    EXPECT_TRUE(PumpUntil([seconds] { return wxWindow::FindFocus() == seconds; }));
    // The fixture destroys only its own frame, so this one has to be removed here.
    EXPECT_TRUE(DestroyAndWait(other));
}

TEST_F(Tray, MenuHoldsShowSettingsASeparatorAndExitBuiltAnewEachTime)
{
    struct Entry
    {
        int id;
        const char* label;
        wxItemKind kind;
    };
    const Entry expected[] = {
        {ID_SHOW_SETTINGS, "&Show Settings", wxITEM_NORMAL},
        {wxID_SEPARATOR, "", wxITEM_SEPARATOR},
        {ID_TRAY_EXIT, "E&xit", wxITEM_NORMAL},
    };
    wxMenu* first = Icon().CreatePopupMenu();
    // Made while the first still exists, so two equal pointers could only mean the same menu; had
    // the first been deleted, its address might be used again.
    wxMenu* second = Icon().CreatePopupMenu();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    for (wxMenu* menu : {first, second}) {
        EXPECT_EQ(menu->GetTitle(), "");
        ASSERT_EQ(menu->GetMenuItemCount(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const wxMenuItem* item = menu->FindItemByPosition(i);
            EXPECT_EQ(item->GetId(), expected[i].id);
            EXPECT_EQ(item->GetItemLabel(), expected[i].label);
            EXPECT_EQ(item->GetKind(), expected[i].kind);
            EXPECT_EQ(item->GetHelp(), "");
            EXPECT_FALSE(item->GetAccel());
        }
    }
    // CreatePopupMenu is called directly here and the menus are never popped up, so the test has
    // to delete them.
    delete first;
    delete second;
}

// What the icon shows decides, not which bitmap carries it: the window's own picture decoded
// again leaves GTK's icon alone, and the bitmap last handed over is no match once another
// has replaced it, the one each tick hands over included.
TEST_F(Tray, OnlyAnotherPictureOrTooltipReachesGtk)
{
    // Two separate calls give two bundles with the same picture, which is what tells comparing
    // contents from comparing objects.
    const wxBitmapBundle first = AppIcon::Bundle();
    const wxBitmapBundle decodedAgain = AppIcon::Bundle();
    wxImage changed = first.GetBitmap(wxDefaultSize).ConvertToImage();
    ASSERT_TRUE(changed.IsOk());
    // One pixel is enough to make another picture. Since 255 is odd, 255 - v never equals v, so
    // each channel changes whatever it was: 0 becomes 255 and 100 becomes 155.
    changed.SetRGB(0, 0, 255 - changed.GetRed(0, 0), 255 - changed.GetGreen(0, 0),
                   255 - changed.GetBlue(0, 0));
    const wxBitmapBundle other{wxBitmap(changed)};
    struct Step
    {
        const char* name;
        const wxBitmapBundle* icon; // none: a tick, with the window's own
        const char* tip;
        bool reachesGtk;
    };
    // The order matters: each row is judged against what the row before left on the icon. The
    // first relies on the new window's own picture and the tooltip "Lumivel". After "another
    // picture before a tick", the tick puts the window's picture back, so it reaches GTK although
    // the tooltip stays "1 Days"; the next tick finds both unchanged.
    const Step steps[] = {
        {"the window's picture decoded again", &decodedAgain, "Lumivel", false},
        {"another tooltip", &first, "1 Days", true},
        {"the same bitmap and tooltip", &first, "1 Days", false},
        {"another picture", &other, "1 Days", true},
        {"the first bitmap again", &first, "1 Days", true},
        {"its picture decoded again", &decodedAgain, "1 Days", false},
        {"another picture before a tick", &other, "1 Days", true},
        {"a tick", nullptr, "1 Days", true},
        {"a tick that changes nothing shown", nullptr, "1 Days", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // A new counter for each step, connected before the change, so it starts at zero and sees
        // this step's updates only.
        TrayUpdates updates;
        if (step.icon) {
            EXPECT_TRUE(Icon().SetIcon(*step.icon, step.tip));
        } else {
            // One day and a second: the tick leaves one day.
            NthChild<wxSpinCtrl>(frame, 0)->SetValue(1);
            // Set again for every tick step, because the tick uses up the second.
            NthChild<wxSpinCtrl>(frame, 3)->SetValue(1);
            Tick(frame);
        }
        // Only whether anything arrived is compared, as one change may raise more than one
        // notification.
        EXPECT_EQ(updates.count > 0, step.reachesGtk) << updates.count << " updates";
        // Read back from GTK on every step, so a skipped update must still leave the right text
        // showing.
        EXPECT_EQ(TrayToolTip(), step.tip);
    }
}

// A desktop without a notification area: hiding the window would lose it.
TEST(WithoutTrayHost, MinimiseAndStartLeaveTheWindowMinimisedWhereTheTaskbarHasIt)
{
    ASSERT_FALSE(wxTaskBarIcon::IsAvailable());
    for (bool viaStart : {false, true}) {
        SCOPED_TRACE(viaStart ? "Start" : "minimise");
        MyFrame* frame = ShowMainWindow();
        if (viaStart) {
            Command(frame, wxEVT_BUTTON, ID_START);
            // Shows that Start did its work even though the window was not hidden.
            EXPECT_TRUE(MyFrameInspector::Timer(frame).IsRunning());
        } else {
            frame->Iconize(true);
        }
        EXPECT_TRUE(PumpUntil([frame] { return NativelyMinimised(frame); }));
        // Time for a late hide to take effect; the checks after it would then fail.
        Pump(300);
        EXPECT_TRUE(NativelyMinimised(frame));
        // Shown and iconized together is what sets minimising apart from the hiding done when
        // there is a tray.
        EXPECT_TRUE(frame->IsShown());
        EXPECT_TRUE(frame->IsIconized());
        EXPECT_TRUE(DestroyAndWait(frame));
    }
}

} // namespace

// wx marks a mnemonic with & and writes a literal one as &&; dbusmenu uses _ and __ in the same
// way. The conversion therefore turns a single & into _, reduces && to &, and doubles underscores
// that were plain text.
TEST(StatusNotifierMenuLabel, WxMnemonicsBecomeDbusmenuOnes)
{
    // "&&&x" shows that pairs are read from the left: the first two give a literal &, the third
    // marks the x, hence "&_x". In "ends&" the lone & at the end still becomes an underscore, with
    // nothing after it to mark.
    const struct
    {
        const char* wx;
        const char* dbusmenu;
    } cases[] = {
        {"&Show Settings", "_Show Settings"},
        {"E&xit", "E_xit"},
        {"Salt && Pepper", "Salt & Pepper"},
        {"snake_case", "snake__case"},
        {"&&&x", "&_x"},
        {"ends&", "ends_"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusNotifierMenu::Label(wxString::FromUTF8(c.wx)), c.dbusmenu) << c.wx;
    }
}
