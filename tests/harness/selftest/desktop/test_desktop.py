"""Checks that the private desktop is real, private, and leaves nothing behind."""

import os
import signal
import subprocess
import sys
import uuid

import dbus
import pytest

from checks import TRAY_ICON, png_size, start_time, still_running
from desktop import Desktop, DesktopError, marked_pids, pid_alive


def run(d, argv):
    return subprocess.run(argv, env=d.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=20)


def lock_files(folder):
    out = []
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not name.endswith(".ref"):
            with open(path, errors="replace") as f:
                out.append(f.read())
    return out


def held_inhibitors(d, who):
    return [i for i in d.logind_inhibitors() if i["who"] == who]


def test_display_window_manager_and_tray(tmp_path):
    with Desktop(tray=True, logind=False) as d:
        assert d.display != os.environ.get("DISPLAY")
        assert d.env["DISPLAY"] == d.display
        assert "WAYLAND_DISPLAY" not in d.env
        for key in ("DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                    "HOME"):
            assert d.tmp in d.env[key], key

        info = run(d, ["xdpyinfo"])
        assert info.returncode == 0, info.stdout
        assert "1280x800 pixels" in info.stdout

        # openbox takes the window, then closes it on request.
        msg = d.spawn(["xmessage", "-name", "harnessmsg", "hello"],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def msg_window():
            return [w for w in d.client_list() if d.window_class(w) == ("harnessmsg", "Xmessage")]

        assert d.wait_for(msg_window)
        win = msg_window()[0]
        assert run(d, ["wmctrl", "-i", "-c", hex(win)]).returncode == 0
        assert d.wait_for(lambda: win not in d.client_list())
        msg.wait(timeout=10)  # closing its window ends xmessage

        # A GTK status icon embeds in trayer, and again after trayer restarts.
        assert d.tray_owner()
        d.spawn(["/usr/bin/python3", "-W", "ignore", "-c", TRAY_ICON])

        def embedded():
            return any(c[0] == "harnesstray" for c in d.tray_icons())

        assert d.wait_for(embedded, timeout=10)
        d.stop_tray()
        assert not d.tray_owner()
        assert not embedded()
        d.start_tray()
        assert d.wait_for(embedded, timeout=10)

        shot = str(tmp_path / "screen.png")
        d.screenshot(shot)
        assert png_size(shot) == (1280, 800)


def test_logind_lock_round_trip_and_restart():
    who = "harness-" + uuid.uuid4().hex[:8]
    with Desktop(tray=False, logind=True) as d:
        assert held_inhibitors(d, who) == []
        holder = d.spawn(["systemd-inhibit", "--what=sleep:idle", f"--who={who}",
                          "--why=checking the harness", "--mode=block", "sleep", "120"])
        assert d.wait_for(lambda: held_inhibitors(d, who))
        [lock] = held_inhibitors(d, who)
        assert lock["what"] == "sleep:idle"
        assert lock["why"] == "checking the harness"
        assert lock["mode"] == "block"
        assert lock["pid"] == holder.pid

        # The lock lives in this instance's own /run/systemd, not the machine's.
        assert any(f"WHO={who}" in text for text in lock_files(d.tmp + "/run-systemd/inhibit"))
        assert not any(f"WHO={who}" in text for text in lock_files("/run/systemd/inhibit"))

        # logind reloads its state when it comes back, as on a real system.
        d.stop_logind()
        with pytest.raises(DesktopError):
            d.logind_inhibitors()
        d.start_logind()
        assert [i["pid"] for i in held_inhibitors(d, who)] == [holder.pid]

        os.killpg(holder.pid, signal.SIGTERM)
        holder.wait(timeout=10)
        assert d.wait_for(lambda: not held_inhibitors(d, who))


# A user's own suspend, past root's block lock of each kind: only a sleep lock stops it.
USER_SUSPEND = [(None, True), ("idle", True), ("sleep", False)]


def test_logind_idle_option_its_stand_in_sys_power_and_a_users_suspend():
    with Desktop(tray=False, logind=True, logind_idle=True) as d:
        # Only logind sees the stand-in /sys/power; the machine's stays as it is.
        with open("/sys/power/state") as f:
            assert "freeze mem disk" not in f.read()
        d.start_polkit()
        for what, goes in USER_SUSPEND:
            holder = None
            if what:
                holder = d.spawn(["systemd-inhibit", f"--what={what}", "--who=harness",
                                  "--why=checking the harness", "--mode=block", "sleep", "120"])
                assert d.wait_for(lambda: d.logind_inhibitors())
            went, answer = d.user_suspend()
            assert went == goes, (what, answer)
            if holder:
                os.killpg(holder.pid, signal.SIGTERM)
                holder.wait(timeout=10)
                assert d.wait_for(lambda: not d.logind_inhibitors())


def test_two_instances_do_not_see_each_other():
    who_a = "harness-a-" + uuid.uuid4().hex[:8]
    with Desktop(tray=False, logind=True) as a, Desktop(tray=False, logind=True) as b:
        assert a.display != b.display
        assert a.env["DBUS_SYSTEM_BUS_ADDRESS"] != b.env["DBUS_SYSTEM_BUS_ADDRESS"]
        a.spawn(["systemd-inhibit", "--what=sleep", f"--who={who_a}", "--why=a only",
                 "sleep", "120"])
        assert a.wait_for(lambda: held_inhibitors(a, who_a))
        assert held_inhibitors(b, who_a) == []
        # logind loads saved locks when it starts: b's must not find a's.
        b.stop_logind()
        b.start_logind()
        assert held_inhibitors(b, who_a) == []
        # b's own lock shows in b and not in a: the lists really are separate.
        who_b = who_a.replace("-a-", "-b-")
        b.spawn(["systemd-inhibit", "--what=idle", f"--who={who_b}", "--why=b only",
                 "sleep", "120"])
        assert b.wait_for(lambda: held_inhibitors(b, who_b))
        assert held_inhibitors(a, who_b) == []
        assert held_inhibitors(b, who_a) == []


def test_gnome_and_xfce_inhibit_round_trips():
    with Desktop(tray=False, logind=False, gnome=True, xfce=True) as d:
        assert not d.gnome_inhibited()
        assert not d.xfce_inhibited()
        bus = dbus.bus.BusConnection(d.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            sm = dbus.Interface(bus.get_object("org.gnome.SessionManager",
                                               "/org/gnome/SessionManager"),
                                "org.gnome.SessionManager")
            cookie = sm.Inhibit("harness-app", dbus.UInt32(0), "testing", dbus.UInt32(4 | 8))
            assert d.gnome_inhibited()
            assert d.gnome_inhibited(8)
            assert not d.gnome_inhibited(1)
            assert d.gnome_inhibitor_details() == [
                {"app_id": "harness-app", "reason": "testing", "flags": 12, "xid": 0}]
            sm.Uninhibit(cookie)
            assert not d.gnome_inhibited()
            assert d.gnome_inhibitors() == []

            pm = dbus.Interface(bus.get_object("org.freedesktop.PowerManagement",
                                               "/org/freedesktop/PowerManagement/Inhibit"),
                                "org.freedesktop.PowerManagement.Inhibit")
            xfpm = d.service_pid("xfce")
            cookie = pm.Inhibit("harness-app", "testing")
            assert d.xfce_inhibited()
            assert d.xfce_inhibitors() == ["harness-app"]
            pm.UnInhibit(cookie)
            assert not d.xfce_inhibited()
            # Without the DPMS shim xfce4-power-manager dies in this round trip.
            assert pid_alive(xfpm)

            # gnome-session keeps an inhibitor whose connection gives up a name it owned, as
            # a tray item does when its tray goes; cinnamon-session and mate-session drop it.
            cookie = sm.Inhibit("harness-app", dbus.UInt32(0), "testing", dbus.UInt32(4))
            bus.request_name("org.example.HarnessItem")
            bus.release_name("org.example.HarnessItem")
            # Asked after the release, so answered after gnome-session has seen it.
            assert d.gnome_inhibitors() == ["harness-app"]
            sm.Uninhibit(cookie)

            # Both drop a client's inhibitor when its connection goes.
            sm.Inhibit("harness-app", dbus.UInt32(0), "testing", dbus.UInt32(4))
            pm.Inhibit("harness-app", "testing")
            assert d.gnome_inhibited() and d.xfce_inhibited()
        finally:
            bus.close()
        assert d.wait_for(lambda: not d.gnome_inhibited())
        assert d.wait_for(lambda: not pid_alive(xfpm) or not d.xfce_inhibited())
        assert pid_alive(xfpm), "xfce4-power-manager died during the round trips"
        assert d.service_pid("xfce") == xfpm


def test_nothing_left_running_after_exit():
    with Desktop(tray=True, logind=True, gnome=True, xfce=True) as d:
        d.spawn(["sleep", "300"])
        # Leaves its process group; only the environment marker can find it.
        d.spawn(["setsid", "--fork", "sleep", "300"])
        assert d.wait_for(lambda: len([p for p in d.pids() if _comm(p) == "sleep"]) == 2)
        procs = [(p, start_time(p)) for p in d.pids()]
        tmp = d.tmp
        # gnome-session's XSMP socket is private too.
        ice = f"/tmp/.ICE-unix/{d.service_pid('gnome')}"
        assert os.path.exists(os.path.join(d.tmp, "ice-unix", os.path.basename(ice)))
        assert not os.path.exists(ice)
        assert len(procs) >= 10
    assert still_running(procs) == []
    assert marked_pids(tmp) == []
    assert not os.path.exists(tmp)


def _comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))
