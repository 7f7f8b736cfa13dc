#pragma once

class wxTopLevelWindow;

// What a platform needs for a window to come back from the tray.
class WindowRestore
{
public:
    // Called before Show(true), Iconize(false) and SetFocus() bring it back restored.
    static void BeforeShow(wxTopLevelWindow& window);
    // Shows a hidden window minimised, where the taskbar can reach it.
    static void ToTaskbar(wxTopLevelWindow& window);
};
