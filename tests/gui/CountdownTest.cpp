/*
 * Checks the countdown against a model that is a single number of seconds. Time holds the four
 * fields, Total and Split convert between them and that number, and Largest gives the tooltip
 * expected for them. The Countdown fixture opens the main window and sets and reads its spin
 * controls; RunToClose compares controls and tooltip with the model after each tick. Tests call
 * Tick directly where real time does not matter, and start the timer where it does. A count from n
 * seconds requests the close at tick n + 1, because zero stays up for one whole second.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/spinctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "GuiTest.h"
#include "Logind.h"
#include "ui/MyFrame.h"

using namespace guitest;

namespace {

struct Time
{
    int days, hours, minutes, seconds;
    bool operator==(const Time& o) const
    {
        return days == o.days && hours == o.hours && minutes == o.minutes && seconds == o.seconds;
    }
    bool operator!=(const Time& o) const { return !(*this == o); }
};

std::ostream& operator<<(std::ostream& out, const Time& t)
{
    return out << t.days << "d " << t.hours << "h " << t.minutes << "m " << t.seconds << "s";
}

// The model the countdown is checked against: a plain count of seconds, split into units.
long long Total(const Time& t)
{
    // 24LL makes the sum 64 bits wide before it grows. 31d 23h 59m 59s gives 2764799.
    return ((t.days * 24LL + t.hours) * 60 + t.minutes) * 60 + t.seconds;
}

Time Split(long long n)
{
    // Expects n to be zero or more. Hours, minutes and seconds wrap while days do not: 5399 gives
    // 5399 / 3600 = 1 hour, 5399 / 60 % 60 = 29 minutes and 59 seconds.
    return Time{int(n / 86400), int(n / 3600 % 24), int(n / 60 % 60), int(n % 60)};
}

// Names only the largest unit that is not zero, rounded down and in the plural even for one: 0d 1h
// 29m 59s gives "1 Hours", and all zeros give "0 Seconds".
std::string Largest(const Time& t)
{
    if (t.days) {
        return std::to_string(t.days) + " Days";
    }
    if (t.hours) {
        return std::to_string(t.hours) + " Hours";
    }
    if (t.minutes) {
        return std::to_string(t.minutes) + " Minutes";
    }
    return std::to_string(t.seconds) + " Seconds";
}

class Countdown : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame = ShowMainWindow();
        for (int i = 0; i < 4; ++i) {
            spins[i] = NthChild<wxSpinCtrl>(frame, i);
        }
    }
    void TearDown() override { EXPECT_TRUE(DestroyAndWait(frame)); }

    void Set(const Time& t)
    {
        spins[0]->SetValue(t.days);
        spins[1]->SetValue(t.hours);
        spins[2]->SetValue(t.minutes);
        spins[3]->SetValue(t.seconds);
    }
    Time Shown() const
    {
        return Time{spins[0]->GetValue(), spins[1]->GetValue(), spins[2]->GetValue(),
                    spins[3]->GetValue()};
    }
    // The field's text as it stands, which may be empty or no number at all, where GetValue gives
    // a number.
    std::string Text(int i) const { return gtk_entry_get_text(GTK_ENTRY(spins[i]->GetHandle())); }
    bool CloseRequested() const { return wxPendingDelete.Member(frame); }

    // Ticks until the close is requested, checking the controls and the tooltip against the
    // model after every tick; returns the tick that requested it, or 0 if none did.
    long long RunToClose(long long limit)
    {
        // Read from the controls, so the values must be set before the call.
        const long long n = Total(Shown());
        for (long long tick = 1; tick <= limit; ++tick) {
            Tick(frame);
            // From n = 5, ticks 1 to 5 expect 4 down to 0, and tick 6 expects 0 again, now with
            // the close requested.
            const Time left = Split(tick <= n ? n - tick : 0);
            if (Shown() != left || TrayToolTip() != Largest(left)) {
                ADD_FAILURE() << "at tick " << tick << " of " << n + 1 << ": controls " << Shown()
                              << ", tooltip \"" << TrayToolTip() << "\"; expected " << left;
                // Stopping at the first mismatch keeps a long run from reporting each later tick;
                // the 0 also fails the caller's comparison with n + 1.
                return 0;
            }
            if (CloseRequested()) {
                return tick;
            }
        }
        return 0;
    }

    MyFrame* frame = nullptr;
    wxSpinCtrl* spins[4] = {};
};

struct Case
{
    const char* name;
    Time set;
    // Written out by hand, so that the first tick is checked without relying on Split.
    Time afterFirstTick;
    const char* firstToolTip;
};

const Case kCases[] = {
    {"AllZero", {0, 0, 0, 0}, {0, 0, 0, 0}, "0 Seconds"},
    {"FiveSeconds", {0, 0, 0, 5}, {0, 0, 0, 4}, "4 Seconds"},
    {"OneMinute", {0, 0, 1, 0}, {0, 0, 0, 59}, "59 Seconds"},
    {"OneHourThirty", {0, 1, 30, 0}, {0, 1, 29, 59}, "1 Hours"},
    {"OneDay", {1, 0, 0, 0}, {0, 23, 59, 59}, "23 Hours"},
    {"OneDayFiveHours", {1, 5, 0, 0}, {1, 4, 59, 59}, "1 Days"},
    {"TwoMinutesAndOneSecond", {0, 0, 2, 1}, {0, 0, 2, 0}, "2 Minutes"},
};

class LongestCountdown : public Countdown
{
};

class CountdownCases : public Countdown, public ::testing::WithParamInterface<Case>
{
};

TEST_P(CountdownCases, FirstTickThenEveryTickUntilTheCloseAtNPlusOne)
{
    const Case& c = GetParam();
    Set(c.set);
    Tick(frame);
    EXPECT_EQ(Shown(), c.afterFirstTick);
    EXPECT_EQ(TrayToolTip(), c.firstToolTip);
    const long long n = Total(c.set);
    // With nothing to count, tick n + 1 is the first one, and the window is already on its way
    // out.
    if (n == 0) {
        EXPECT_TRUE(CloseRequested());
        return;
    }
    EXPECT_FALSE(CloseRequested());
    // The tick above took a second off, so the values are set again for a full run. The limit of n
    // + 2 leaves room to notice a close that comes one tick late.
    Set(c.set);
    EXPECT_EQ(RunToClose(n + 2), n + 1);
    EXPECT_EQ(Shown(), (Time{0, 0, 0, 0}));
    EXPECT_EQ(TrayToolTip(), "0 Seconds");
}

INSTANTIATE_TEST_SUITE_P(Set, CountdownCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Two and three quarter million ticks: a test of its own, which runs beside the others.
TEST_F(LongestCountdown, TakesExactlyNPlusOneTicks)
{
    const Time longest{31, 23, 59, 59};
    Set(longest);
    // Counting happens in the tray, where the controls do not redraw.
    frame->Hide();
    // The close is due at tick 2764800, which is 32 days of 86400 seconds.
    EXPECT_EQ(RunToClose(Total(longest) + 2), Total(longest) + 1);
}

TEST_F(Countdown, FiveSecondsShowEachSecondThenZeroForTheWholeLastSecond)
{
    Set({0, 0, 0, 5});
    std::vector<std::string> tips;
    // The cap of 10 ends the loop if no close is ever requested; six tooltips are expected.
    while (!CloseRequested() && tips.size() < 10) {
        Tick(frame);
        tips.push_back(TrayToolTip());
    }
    EXPECT_EQ(tips, (std::vector<std::string>{"4 Seconds", "3 Seconds", "2 Seconds", "1 Seconds",
                                              "0 Seconds", "0 Seconds"}));
}

TEST_F(Countdown, ATickAfterTheCloseRequestRepeatsItAndDeletesOnce)
{
    Set({0, 0, 0, 0});
    Tick(frame);
    ASSERT_TRUE(CloseRequested());
    Tick(frame);
    EXPECT_EQ(wxPendingDelete.GetCount(), 1u);
    EXPECT_EQ(TrayToolTip(), "0 Seconds");
    EXPECT_EQ(Shown(), (Time{0, 0, 0, 0}));
}

TEST_F(Countdown, TicksThatChangeNothingShownLeaveTheTrayIconAlone)
{
    Set({1, 0, 0, 0});
    TrayUpdates updates;
    Tick(frame);
    ASSERT_EQ(TrayToolTip(), "23 Hours");
    // The change to "23 Hours" has already updated the icon, so the later checks compare with this
    // count and not with zero.
    const int afterChange = updates.count;
    EXPECT_GT(afterChange, 0);
    // These ticks go from 23:59:58 to 23:59:56, so the hour in the tooltip stays the same.
    for (int i = 0; i < 3; ++i) {
        Tick(frame); // still 23 Hours
    }
    EXPECT_EQ(updates.count, afterChange);
    Set({0, 0, 0, 3});
    Tick(frame);
    EXPECT_EQ(TrayToolTip(), "2 Seconds");
    EXPECT_GT(updates.count, afterChange);
}

TEST_F(Countdown, EditsCountFromTheNextTick)
{
    Set({0, 0, 0, 5});
    Tick(frame);
    Tick(frame);
    ASSERT_EQ(Shown(), (Time{0, 0, 0, 3}));
    spins[2]->SetValue(2);
    EXPECT_EQ(TrayToolTip(), "3 Seconds"); // nothing happens between ticks
    Tick(frame);
    // The 3 seconds left and the 2 new minutes make 123; the tick leaves 122, which is 2m 2s.
    EXPECT_EQ(Shown(), (Time{0, 0, 2, 2}));
    EXPECT_EQ(TrayToolTip(), "2 Minutes");
    // With both fields back at 0 nothing is left to count, so the very next tick requests the
    // close.
    spins[3]->SetValue(0);
    spins[2]->SetValue(0);
    Tick(frame);
    EXPECT_TRUE(CloseRequested());
}

// Text typed with real key presses, or pasted, read by the next tick as it stands, before the
// field has been left; the count then goes on from what was read.
struct Typed
{
    // Index into spins: 0 days, 1 hours, 2 minutes, 3 seconds.
    int spin;
    std::string text;
    // The number the next tick should read from the field, after clamping.
    int counts;
    bool paste = false;
    size_t pasteShows = 0; // characters the field takes from a paste: none if any is refused
};

TEST_F(Countdown, TypedValuesCountClampedAndEmptyOrLettersAsZero)
{
    const Typed cases[] = {
        {0, "32", 31},
        {0, "", 0},
        {1, "99", 23},
        {1, "-5", 0},
        {2, "60", 59},
        {2, "abc", 0},
        {3, "", 0},
        {3, "123456789012345678901234567890", 59},
        {3, std::string(10000, '9'), 59, true, 10000},
        {2, std::string(10000, 'x'), 0, true, 0},
        {1, "7" + std::string(9999, 'q'), 0, true, 0},
    };
    for (const Typed& c : cases) {
        SCOPED_TRACE((c.paste ? "pasted " : "typed \"") + c.text.substr(0, 40) +
                     (c.paste ? " (" + std::to_string(c.text.size()) + " characters)" : "\"") +
                     " into field " + std::to_string(c.spin));
        // Ten seconds outlast the three ticks, so the other fields normally stay put. Where the
        // seconds field itself is read as 0, the first tick borrows: 1d 1h 1m 0s becomes 1d 1h 0m
        // 59s.
        const Time set{1, 1, 1, 10};
        Set(set);
        spins[c.spin]->SetFocus();
        ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == spins[c.spin]; }));
        wxUIActionSimulator sim;
        // Select all and Delete empty the field first, so the text replaces the old value; for the
        // empty cases this is the whole edit.
        sim.Char('a', wxMOD_CONTROL);
        sim.Char(WXK_DELETE);
        if (c.paste) {
            ASSERT_TRUE(wxTheClipboard->Open());
            // The clipboard takes ownership of the data object, so it is not deleted here.
            wxTheClipboard->SetData(new wxTextDataObject(c.text));
            wxTheClipboard->Close();
            sim.Char('v', wxMOD_CONTROL);
            // The paste is a round trip through the X server, to ourselves.
            Pump(300);
            // A refused paste should show 0 characters, which the emptied field already does. Only
            // the pause above gives a paste that was wrongly accepted time to appear.
            ASSERT_TRUE(PumpUntil([&] { return Text(c.spin).size() == c.pasteShows; }))
                << Text(c.spin).size() << " characters arrived";
        } else {
            sim.Text(c.text.c_str());
            Pump(100);
        }
        Time read = set;
        // In the same order as spins, so c.spin picks the unit that was typed into.
        int* unit[] = {&read.days, &read.hours, &read.minutes, &read.seconds};
        *unit[c.spin] = c.counts;
        for (int tick = 1; tick <= 3; ++tick) {
            Tick(frame);
            const Time left = Split(Total(read) - tick);
            EXPECT_EQ(Shown(), left) << "after tick " << tick;
            EXPECT_EQ(TrayToolTip(), Largest(left)) << "after tick " << tick;
        }
    }
}

// A burst of Start and Stop, as fast as events come: after each, the buttons and the timer
// agree, and once stopped no tick is left to arrive.
TEST_F(Countdown, AThousandStartsAndStopsLeaveOneConsistentState)
{
    Set({0, 0, 0, 50});
    wxButton* start = NthChild<wxButton>(frame, 0);
    wxButton* stop = NthChild<wxButton>(frame, 1);
    wxTimer& timer = MyFrameInspector::Timer(frame);
    for (int i = 0; i < 1000; ++i) {
        // Even turns start and odd turns stop, so the last one, 999, leaves the countdown stopped.
        const bool counting = i % 2 == 0;
        Command(frame, wxEVT_BUTTON, counting ? ID_START : ID_STOP);
        // Multiples of 100 are even, so events are pumped here while the timer is running.
        if (i % 100 == 0) {
            Pump(0);
        }
        ASSERT_EQ(timer.IsRunning(), counting) << "after event " << i + 1;
        ASSERT_EQ(start->IsEnabled(), !counting) << "after event " << i + 1;
        ASSERT_EQ(stop->IsEnabled(), counting) << "after event " << i + 1;
    }
    // Longer than one tick, so a tick still on its way would change the 50 seconds checked next.
    Pump(1500);
    EXPECT_EQ(Shown(), (Time{0, 0, 0, 50}));
    EXPECT_EQ(TrayToolTip(), "Lumivel");
    // And it still counts from a last Start, one second a tick.
    Command(frame, wxEVT_BUTTON, ID_START);
    Tick(frame);
    EXPECT_EQ(Shown(), (Time{0, 0, 0, 49}));
}

// Every way out at once, in one tick: the window goes once.
TEST_F(Countdown, ACloseRequestDuringTheLastTickDeletesOnce)
{
    Set({0, 0, 0, 0});
    frame->Bind(wxEVT_TIMER, [this](wxTimerEvent& event) {
        Command(frame, wxEVT_MENU, ID_QUIT);
        // Skip passes the event on, so the frame's own tick handling follows the quit command
        // within the same tick.
        event.Skip();
    });
    Tick(frame);
    Tick(frame);
    EXPECT_TRUE(CloseRequested());
    EXPECT_EQ(wxPendingDelete.GetCount(), 1u);
}

TEST_F(Countdown, StopKeepsTheValuesAndTheToolTip)
{
    Set({0, 0, 0, 5});
    Command(frame, wxEVT_BUTTON, ID_START);
    Tick(frame);
    Tick(frame);
    Command(frame, wxEVT_BUTTON, ID_STOP);
    EXPECT_FALSE(MyFrameInspector::Timer(frame).IsRunning());
    // Long enough for another tick to come if the timer were still running.
    Pump(1500);
    EXPECT_EQ(Shown(), (Time{0, 0, 0, 3}));
    EXPECT_EQ(TrayToolTip(), "3 Seconds");
}

TEST_F(Countdown, TheTimerDrivesItToTheCloseAndTheRequestGoes)
{
    Set({0, 0, 0, 1});
    Command(frame, wxEVT_BUTTON, ID_START);
    // Start alone leaves the tooltip as it was; the first tick changes it.
    EXPECT_EQ(TrayToolTip(), "Lumivel");
    ASSERT_TRUE(PumpUntil([this] { return Shown() == Time{0, 0, 0, 0}; }, 3000));
    EXPECT_EQ(TrayToolTip(), "0 Seconds");
    // The first tick brings 1 down to 0 without closing; the request comes with the second, a
    // second later.
    EXPECT_FALSE(CloseRequested());
    // Pumping also runs idle time, which deletes the closed window.
    ASSERT_TRUE(PumpUntil([this] { return !wxTopLevelWindows.Find(frame); }, 3000));
    EXPECT_TRUE(OwnLockCountBecomes(0));
}

} // namespace
