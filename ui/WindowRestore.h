#pragma once

class wxTopLevelWindow;

// What a platform needs before Show(true), Iconize(false) and SetFocus() can bring a window
// back from the tray restored.
class WindowRestore
{
public:
    static void BeforeShow(wxTopLevelWindow& window);
};
