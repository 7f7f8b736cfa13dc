#include "tray/taskbar.h"

taskbar::taskbar(MyFrame* frame) : m_frame(frame) {}
