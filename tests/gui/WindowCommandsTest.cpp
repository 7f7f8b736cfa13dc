/*
 * Drives the main window through its Start, Stop and exit commands and checks the buttons, the
 * timer, the window's visibility and the lock count after them. The fixture opens a fresh frame
 * for each of its tests; the exit test opens its own, because each round ends with the frame gone.
 * Input arrives either as a simulated click, whose effect has to be waited for with PumpUntil, or
 * through Command, whose effect is checked straight after the call.
 */
#include <string>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "GuiTest.h"
#include "Logind.h"
#include "tray/taskbar.h"
#include "ui/MyFrame.h"

using namespace guitest;

namespace {

class WindowCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame = ShowMainWindow();
        // Both buttons are picked by position, so changing their order in the frame would swap
        // start and stop here.
        start = NthChild<wxButton>(frame, 0);
        stop = NthChild<wxButton>(frame, 1);
    }
    void TearDown() override { EXPECT_TRUE(DestroyAndWait(frame)); }

    void ExpectIdle()
    {
        EXPECT_TRUE(start->IsEnabled());
        EXPECT_FALSE(stop->IsEnabled());
        EXPECT_FALSE(MyFrameInspector::Timer(frame).IsRunning());
    }
    void ExpectCounting()
    {
        EXPECT_FALSE(start->IsEnabled());
        EXPECT_TRUE(stop->IsEnabled());
        const wxTimer& timer = MyFrameInspector::Timer(frame);
        EXPECT_TRUE(timer.IsRunning());
        EXPECT_EQ(timer.GetInterval(), 1000);
        EXPECT_FALSE(timer.IsOneShot());
    }
    // A real click: the pointer goes to the button and the X server delivers the press.
    void Click(wxButton* button)
    {
        wxUIActionSimulator sim;
        // Aims at the centre in screen coordinates: a button at (100, 200) sized 80x30 is hit at
        // (140, 215).
        sim.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
        Pump(50);
        sim.MouseClick();
    }

    MyFrame* frame = nullptr;
    wxButton* start = nullptr;
    wxButton* stop = nullptr;
};

TEST_F(WindowCommands, StartCountsAndSendsTheWindowToTheTray)
{
    ExpectIdle();
    Click(start);
    ASSERT_TRUE(PumpUntil([this] { return stop->IsEnabled(); }));
    ExpectCounting();
    EXPECT_TRUE(PumpUntil([this] { return Unmapped(frame); }));
    EXPECT_FALSE(frame->IsShown());
    // Counting on in the tray: the request stays.
    EXPECT_TRUE(OwnLockCountBecomes(1));
}

TEST_F(WindowCommands, StopGoesIdleAndNeitherShowsNorHidesTheWindow)
{
    Command(frame, wxEVT_BUTTON, ID_START);
    ASSERT_TRUE(PumpUntil([this] { return Unmapped(frame); }));
    Command(frame, wxEVT_BUTTON, ID_STOP);
    ExpectIdle();
    // Leaves time for a late show to happen, which an immediate check would miss.
    Pump(200);
    EXPECT_TRUE(Unmapped(frame));

    // Visible and idle again, Stop from a visible window leaves it visible.
    Command(&MyFrameInspector::Tray(frame), wxEVT_MENU, ID_SHOW_SETTINGS);
    ASSERT_TRUE(PumpUntil([this] { return OnScreen(frame); }));
    Command(frame, wxEVT_BUTTON, ID_START);
    ASSERT_TRUE(PumpUntil([this] { return Unmapped(frame); }));
    Command(&MyFrameInspector::Tray(frame), wxEVT_MENU, ID_SHOW_SETTINGS);
    ASSERT_TRUE(PumpUntil([this] { return OnScreen(frame); })) << Describe(frame);
    ExpectCounting();
    Click(stop);
    ASSERT_TRUE(PumpUntil([this] { return start->IsEnabled(); }));
    ExpectIdle();
    Pump(200);
    EXPECT_TRUE(OnScreen(frame));
}

TEST_F(WindowCommands, StopThenStartBeginsAFreshSecond)
{
    int ticks = 0;
    frame->Bind(wxEVT_TIMER, [&ticks](wxTimerEvent& event) {
        ++ticks;
        // Without Skip the event would end here and the frame's own timer handler would not run.
        event.Skip();
    });
    Command(frame, wxEVT_BUTTON, ID_START);
    // Short of the 1000 ms interval, so no tick is due yet. Had the first count survived Stop, it
    // would fire 300 ms into the second wait and ticks would be 1.
    Pump(700);
    Command(frame, wxEVT_BUTTON, ID_STOP);
    Command(frame, wxEVT_BUTTON, ID_START);
    // 700 ms counted before Stop are lost: no tick can come before a full second from now.
    Pump(700);
    EXPECT_EQ(ticks, 0);
    ExpectCounting();
    EXPECT_TRUE(PumpUntil([&ticks] { return ticks == 1; }, 3000));
}

struct ExitCase
{
    const char* name;
    int id;
    bool fromTray;
    bool canVeto;
};

TEST(Exits, EachIsOneCloseThatDeletesTheWindowAndReleasesTheRequest)
{
    const ExitCase cases[] = {
        {"File > Exit", ID_QUIT, false, false},
        {"tray Exit", ID_TRAY_EXIT, true, true},
    };
    for (const ExitCase& c : cases) {
        for (bool counting : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (counting ? ", counting" : ", idle"));
            MyFrame* frame = ShowMainWindow();
            ASSERT_TRUE(OwnLockCountBecomes(1));
            if (counting) {
                Command(frame, wxEVT_BUTTON, ID_START);
            }
            int closes = 0;
            // Starts as the opposite of what is expected, so the comparison below fails if no
            // close event arrives.
            bool canVeto = !c.canVeto;
            frame->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
                ++closes;
                canVeto = event.CanVeto();
                event.Skip();
            });
            wxEvtHandler* target = frame;
            if (c.fromTray) {
                target = &MyFrameInspector::Tray(frame);
            }
            Command(target, wxEVT_MENU, c.id);
            EXPECT_EQ(closes, 1);
            EXPECT_EQ(canVeto, c.canVeto);
            EXPECT_FALSE(frame->IsShown());
            // Destroying a top-level window only queues it for deletion, so frame can still be
            // read here; after DestroyAndWait it must not be.
            EXPECT_TRUE(wxPendingDelete.Member(frame));
            EXPECT_TRUE(DestroyAndWait(frame));
            // Back to zero before the next round, whose wait for 1 would otherwise be met by this
            // round's request.
            EXPECT_TRUE(OwnLockCountBecomes(0));
        }
    }
}

} // namespace
