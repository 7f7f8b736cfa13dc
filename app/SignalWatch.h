#pragma once

// Turns the platform's "the session is ending" notices into a close request on the top window.
class SignalWatch
{
public:
    static void Install();
};
