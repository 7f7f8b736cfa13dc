#include "ui/SteadyTimer.h"

#include <algorithm>

SteadyTimer::SteadyTimer(wxEvtHandler* owner, int id) : wxTimer(owner, id) {}

bool SteadyTimer::Start(int milliseconds, bool oneShot)
{
    // The interval wx remembers is the last re-arm's, not the grid's.
    if (milliseconds == -1 && m_period > Clock::duration::zero()) {
        milliseconds = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(m_period).count());
    }
    if (!wxTimer::Start(milliseconds, oneShot)) {
        return false;
    }
    m_origin = Now();
    m_period = std::chrono::milliseconds(GetInterval());
    m_due = m_period;
    ++m_starts;
    return true;
}

void SteadyTimer::Notify()
{
    const unsigned starts = m_starts;
    wxTimer::Notify();
    // A one-shot timer has nothing to keep; an owner that stopped or restarted the timer
    // while handling the tick has already set it as it wants it.
    if (IsOneShot() || !IsRunning() || m_starts != starts || m_period <= Clock::duration::zero()) {
        return;
    }
    const Clock::duration elapsed = Now() - m_origin;
    // The first point ahead; never the one just served, should a tick come a little early.
    const Clock::duration ahead = (elapsed / m_period + 1) * m_period;
    m_due = std::max(m_due + m_period, ahead);
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(m_due - elapsed);
    wxTimer::Start(static_cast<int>(delay.count()), wxTIMER_CONTINUOUS);
}

SteadyTimer::Clock::time_point SteadyTimer::Now() const
{
    return Clock::now();
}
