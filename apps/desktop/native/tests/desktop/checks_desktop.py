"""The desktop around the program: the shortcuts portal on Wayland and the tray."""
import contextlib
import os
import re
import subprocess
import uuid

from session_tools import Clipboard, fresh_home
from harness import (
    CAPTURE_OWNER, Library, check, copies_passed_over, copy_and_wait, running, screenshot, settings_home, viewable,
    wait_for,
)


PORTAL_MOCK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "portal_mock.py")


@contextlib.contextmanager
def mock_portal():
    """Our GlobalShortcuts portal template (python3-dbusmock) on the session's bus; yields its Mock interface."""
    import dbus
    service = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", PORTAL_MOCK],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        bus = dbus.SessionBus()
        wait_for(lambda: bus.name_has_owner("org.freedesktop.portal.Desktop"), "the mock portal on the bus")
        portal = bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
        yield dbus.Interface(portal, "org.freedesktop.DBus.Mock")
    finally:
        service.terminate()
        service.wait(timeout=10)


@check
def on_wayland_the_portal_binds_the_shortcuts_and_its_summon_activation_toggles_the_strip():
    import dbus
    for theme in ("light", "dark"):
        home, env = settings_home({"hudOffByDefault": True, "theme": theme})
        # A Wayland session as far as the shortcuts go; the windows stay on the X display.
        env.update({"XDG_SESSION_TYPE": "wayland", "GDK_BACKEND": "x11"})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        with mock_portal() as portal, running(env=env) as app:
            app.wait_pages()
            app.wait_log(r"\[vondo:portal-shortcuts \d+\] bound: \[summon=CTRL\+ALT\+v")
            binds = portal.GetMethodCalls("BindShortcuts")
            assert len(binds) == 1, f"the window's own registrations reached the portal again: {len(binds)} binds"
            session = binds[0][1][0]
            assert "unavailable" not in app.log(), app.log()
            assert viewable("Vondo Paste Strip") is None

            def activate(shortcut):
                portal.EmitSignal("org.freedesktop.portal.GlobalShortcuts", "Activated", "osta{sv}",
                                  [dbus.ObjectPath(session), shortcut, dbus.UInt64(0),
                                   dbus.Dictionary({}, signature="sv")])

            activate("no-such-shortcut")
            app.wait_log(r"\[vondo:portal-shortcuts \d+\] activated: not one of ours, nothing done")
            assert viewable("Vondo Paste Strip") is None
            activate("summon")
            strip = wait_for(lambda: viewable("Vondo Paste Strip"), "the strip to be mapped by the portal's summon")
            print(f"    screenshot: {screenshot(strip, f'strip-portal-summon-{theme}')}")
            # A second summon reaches the shown strip (without a window manager it re-homes rather than hides).
            activate("summon")
            app.wait_log(r"toggle: visible=true ")


TRAY_GOLDENS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..", "testdata",
                            "tray")


def tray_icon_is(item, golden):
    """Whether the item's icon, read as a host reads it, is the checked-in picture (one step of rounding allowed)."""
    import tray_host
    width, height, shown = item.icon_pixels()
    _, _, wanted = tray_host.png_rgba(os.path.join(TRAY_GOLDENS, golden))
    return (width, height) == (36, 36) and max(abs(a - b) for a, b in zip(shown, wanted)) <= 1


def clipboard_text():
    return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10).stdout


@check
def the_tray_registers_with_the_host_and_its_rows_read_back_and_act():
    import tray_host
    home, env = fresh_home()
    library = Library(home)
    first = f"tray {uuid.uuid4().hex[:12]}"  # short enough to be its own label
    with tray_host.Watcher() as watcher, Clipboard() as clipboard, running(env=env) as app:
        [path] = wait_for(watcher.registered, "the item to register with the watcher")
        item = tray_host.Item(app.proc.pid, path)
        props = item.properties()
        assert (props["Title"], props["Status"]) == ("Vondo", "Active"), props
        assert tray_icon_is(item, "template.png"), "the tray does not show the plain clip"

        # The update row's label follows the update check, which the front end reports once it has loaded.
        top = [re.sub(r"^Check for Updates.*", "Check for Updates", row["label"])
               for row in item.layout()["children"] if row["type"] != "separator"]
        assert top == ["New Clip\u2026", "Open Vondo\u2026", "Search Clips\u2026", "Paste Strip", "Paste Stack",
                       "Recent Clips", "Pause Capture", "Check for Updates", "Settings\u2026",
                       "Send Feedback to Vondo\u2026", "About Vondo", "Quit Vondo"], top
        rows = item.rows()
        assert rows["Quit Vondo"]["shortcut"] == [["Control", "q"]], rows["Quit Vondo"]
        assert not rows["9. No recent clip"]["enabled"] and rows["9. No recent clip"]["shortcut"] == [["9"]]
        assert not rows["Skip Current"]["enabled"], rows["Skip Current"]

        # A copy made by another program reaches the first recent row within a second.
        app.wait_log(CAPTURE_OWNER)
        clipboard.copy(first.encode())
        wait_for(lambda: item.rows().get(f"1. {first}", {}).get("enabled"), "the copy in recent row 1", timeout=1.0)

        # Pausing from the tray: the row, the icon and capture itself follow; resuming brings them back.
        item.click("Pause Capture")
        wait_for(lambda: "Resume Capture" in item.rows(), "the pause row to offer resuming")
        wait_for(lambda: tray_icon_is(item, "paused.png"), "the paused icon")
        while_paused = f"copied while paused {uuid.uuid4()}"
        passed_over = copies_passed_over(app)
        clipboard.copy(while_paused.encode())
        wait_for(lambda: copies_passed_over(app) > passed_over, "capture to pass over the copy made while paused")
        assert not library.clips(while_paused), "a copy was captured while the tray had paused capture"
        item.click("Resume Capture")
        wait_for(lambda: "Pause Capture" in item.rows(), "the pause row to offer pausing again")
        wait_for(lambda: tray_icon_is(item, "template.png"), "the plain icon after resuming")
        copy_and_wait(clipboard, library, f"after resuming {uuid.uuid4()}", "a copy after resuming to be captured")

        # A recent row puts its clip back on the clipboard.
        wait_for(lambda: f"2. {first}" in item.rows(), "the first copy to move to row 2")
        item.click(f"2. {first}")
        wait_for(lambda: clipboard_text() == first.encode(), "the recent row's text on the clipboard", timeout=5)

        item.click("Open Vondo\u2026")
        wait_for(lambda: viewable("Vondo"), "the main window after Open Vondo")

        item.click("Quit Vondo")
        wait_for(lambda: app.proc.poll() is not None, "the program to end after Quit Vondo")
        assert app.proc.returncode == 0, app.proc.returncode


@check
def without_a_tray_host_the_app_starts_says_so_once_and_registers_when_one_starts():
    import tray_host
    home, env = fresh_home()
    with running(env=env) as app:
        app.wait_pages()
        app.wait_log(r"\[vondo:tray \d+\] no tray host")
        assert "phase=tray failed" not in app.log(), app.log()
        assert len(re.findall("no tray host", app.log())) == 1, app.log()
        # A panel that starts after the program still gets its item.
        with tray_host.Watcher() as watcher:
            [path] = wait_for(watcher.registered, "the item to register with a late watcher", timeout=10)
            assert tray_host.Item(app.proc.pid, path).properties()["Title"] == "Vondo"
