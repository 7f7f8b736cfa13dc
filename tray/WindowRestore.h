#pragma once

class wxTopLevelWindow;
class wxWindow;

// What a platform needs for a window to come back from the tray.
class WindowRestore
{
public:
    // Called before Show(true), Iconize(false) and SetFocus() bring it back restored.
    static void BeforeShow(wxTopLevelWindow& window);
    // Gives the focus to one of the window's controls, now or as soon as it is active.
    static void Focus(wxTopLevelWindow& window, wxWindow& control);
    // Shows a hidden window minimised, where the taskbar can reach it.
    static void ToTaskbar(wxTopLevelWindow& window);
    // Whether minimising the window is reported back to it: a Wayland compositor never says.
    static bool ReportsMinimise(wxTopLevelWindow& window);
};
