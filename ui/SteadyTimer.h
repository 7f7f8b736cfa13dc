#pragma once

#include <chrono>

#include <wx/timer.h>

// A repeating timer whose ticks stay on the grid Start + k × interval of the monotonic clock.
// wxGTK re-arms a repeating timer from the moment each tick has been handled, so every tick
// comes a little later than the last and a day's countdown would end minutes late. Each tick
// here re-arms for the next point of the grid instead. A tick the event loop could not
// deliver in time is not made up: the next one is due at the first point still ahead.
class SteadyTimer : public wxTimer
{
public:
    using Clock = std::chrono::steady_clock;

    SteadyTimer(wxEvtHandler* owner, int id);

    // Every start begins a new grid, its first tick a full interval away.
    bool Start(int milliseconds = -1, bool oneShot = wxTIMER_CONTINUOUS) override;
    void Notify() override;

protected:
    // The tests put a clock of their own here.
    virtual Clock::time_point Now() const;

private:
    Clock::time_point m_origin;
    Clock::duration m_period{};
    // The point of the grid the timer is armed for, from the origin.
    Clock::duration m_due{};
    // Counts the starts, to see whether the owner restarted the timer during a tick.
    unsigned m_starts = 0;
};
