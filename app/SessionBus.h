#pragma once

// Where GLib finds no session bus it runs dbus-launch to start one, which would outlive the
// program; the power request and the tray item ask one only if it is there already.
class SessionBus
{
public:
    static bool There();
};
