#pragma once

class wxWindow;

// Turns the platform's "the session is ending" notices into a close request on the window.
class SignalWatch
{
public:
    static void Install(wxWindow* window);
};
