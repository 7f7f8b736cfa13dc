#pragma once

#include <wx/taskbar.h>

class MyFrame;

// The icon in the notification area; it never outlives the window, which deletes it.
class taskbar : public wxTaskBarIcon
{
public:
    explicit taskbar(MyFrame* frame);

private:
    MyFrame* m_frame;
};
