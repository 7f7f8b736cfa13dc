#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "ui/SteadyTimer.h"

namespace {

using namespace std::chrono_literals;
using Clock = SteadyTimer::Clock;

// The timer on a clock the test moves by hand; a tick is delivered by calling Notify(),
// as the toolkit does when the armed interval has passed.
class ClockedTimer : public SteadyTimer
{
public:
    explicit ClockedTimer(wxEvtHandler* owner) : SteadyTimer(owner, wxID_ANY) {}
    Clock::time_point now{Clock::time_point{} + 1000h};

    // Delivers a tick at the given time from the origin of the clock.
    void TickAt(Clock::duration at)
    {
        now = Clock::time_point{} + 1000h + at;
        Notify();
    }

protected:
    Clock::time_point Now() const override { return now; }
};

class Cadence : public ::testing::Test
{
protected:
    void SetUp() override
    {
        owner.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            ++ticks;
            if (stopInTick) {
                timer.Stop();
            }
        });
    }
    void TearDown() override { timer.Stop(); }

    wxEvtHandler owner;
    ClockedTimer timer{&owner};
    int ticks = 0;
    bool stopInTick = false;
};

TEST_F(Cadence, EachTickIsArmedForTheNextSecondOfTheGrid)
{
    ASSERT_TRUE(timer.Start(1000, wxTIMER_CONTINUOUS));
    EXPECT_EQ(timer.GetInterval(), 1000); // the first tick a full second away

    struct Step
    {
        Clock::duration at;
        int armed;
    };
    // Tick k comes a little late; the next is armed for Start + (k + 1) s, not for a full
    // second after the late one.
    const Step steps[] = {
        {1002ms, 998},          {2001ms + 400us, 999}, // rounded up: never armed early
        {3000ms, 1000},         {4015ms, 985},
        {4999ms + 500us, 1001}, // a tick a little early still counts as the one due
    };
    int expectedTicks = 0;
    for (const Step& step : steps) {
        timer.TickAt(step.at);
        EXPECT_EQ(++expectedTicks, ticks);
        EXPECT_EQ(timer.GetInterval(), step.armed)
            << "after the tick at " << std::chrono::duration<double, std::milli>(step.at).count()
            << " ms";
        EXPECT_TRUE(timer.IsRunning());
        EXPECT_FALSE(timer.IsOneShot());
    }
}

TEST_F(Cadence, ThousandsOfLateTicksStayOnTheGrid)
{
    timer.Start(1000, wxTIMER_CONTINUOUS);
    Clock::duration at = 0ms;
    for (int k = 1; k <= 86400; ++k) {
        // Each tick delivered as late as it is armed for plus 2 ms of handling.
        at += std::chrono::milliseconds(timer.GetInterval()) + 2ms;
        timer.TickAt(at);
        ASSERT_EQ(timer.GetInterval(), 998) << "tick " << k;
    }
    EXPECT_EQ(ticks, 86400);
}

TEST_F(Cadence, MissedTicksAreNotMadeUp)
{
    timer.Start(1000, wxTIMER_CONTINUOUS);
    timer.TickAt(1000ms);
    // The loop was blocked through the ticks due at 2 and 3 s: one tick, then the next
    // point still ahead.
    timer.TickAt(3500ms);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(timer.GetInterval(), 500);
    timer.TickAt(4000ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(timer.GetInterval(), 1000);
}

TEST_F(Cadence, StopThenStartBeginsANewGrid)
{
    timer.Start(1000, wxTIMER_CONTINUOUS);
    timer.TickAt(1001ms);
    timer.Stop();
    timer.now += 1234ms;
    timer.Start(1000, wxTIMER_CONTINUOUS);
    EXPECT_EQ(timer.GetInterval(), 1000);
    timer.TickAt(1001ms + 1234ms + 1003ms);
    EXPECT_EQ(timer.GetInterval(), 997);

    // A restart without an interval keeps the grid's, not the last tick's.
    timer.Stop();
    EXPECT_TRUE(timer.Start());
    EXPECT_EQ(timer.GetInterval(), 1000);
}

TEST_F(Cadence, AStopDuringATickIsKept)
{
    timer.Start(1000, wxTIMER_CONTINUOUS);
    stopInTick = true;
    timer.TickAt(1000ms);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timer.IsRunning());
}

TEST_F(Cadence, OneShotIsLeftAlone)
{
    timer.Start(1000, wxTIMER_ONE_SHOT);
    timer.TickAt(1500ms);
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(timer.IsOneShot());
}

} // namespace
