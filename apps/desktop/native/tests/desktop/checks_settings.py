"""Settings: alerts, shortcuts, history and backup pages, support logs and the automation links."""
import json
import os
import re
import subprocess
import time
import uuid

from session_tools import Clipboard
from harness import (
    CAPTURE_OWNER, Library, check, copy_and_wait, hud_helpers, launch, running, screenshot,
    settings_home, viewable, visible_window_of, wait_for, window_geometry, xdotool,
)


SETTINGS_SHOWN = r"main\.settings\.shown "


def open_settings(app, wid):
    """Opens the settings in the shown main window with Ctrl+comma and waits until the page has drawn
    them: the settings screen is a chunk of its own, which a busy machine may take seconds to load.
    A window just shown on a busy machine may not hold the keyboard focus yet when the key goes: the
    key is sent once more (it only opens the settings, never closes them) if nothing was drawn."""
    drawn = len(re.findall(SETTINGS_SHOWN, app.log()))

    def shown():
        return len(re.findall(SETTINGS_SHOWN, app.log())) > drawn

    for timeout in (10, 20):
        xdotool("windowfocus", "--sync", str(int(wid, 16)))
        xdotool("key", "ctrl+comma")
        try:
            wait_for(shown, "the settings to be drawn", timeout=timeout)
            break
        except AssertionError:
            if timeout == 20:
                # What held the keyboard and what the window showed, to tell a lost key from a late page.
                focus = subprocess.run(["xdotool", "getwindowfocus", "getwindowname"], capture_output=True,
                                       text=True, timeout=10)
                print(f"    focus: {focus.stdout.strip() or focus.stderr.strip()!r} (main window {wid})")
                print(f"    screenshot: {screenshot(wid, 'failed-open-settings')}")
                raise
    time.sleep(0.3)


def settings_flip_global_alerts(app, wid):
    """Opens the settings in the shown main window, jumps to Appearance through the settings search and
    flips "Global alerts" from the keyboard: from the search field, Tab passes the fifteen tabs of the
    navigation and the three theme choices, then reaches the switch."""
    open_settings(app, wid)
    x, y, _, _ = window_geometry(wid)
    # The search field sits at the top of the 200 px navigation column, under the 42 px title bar.
    # Without --sync: the pointer may already be there from an earlier instance's window.
    xdotool("mousemove", str(x + 100), str(y + 70))
    time.sleep(0.2)
    xdotool("click", "1")
    xdotool("type", "--delay", "30", "alerts")
    xdotool("key", "Return")
    time.sleep(0.5)
    for _ in range(19):
        xdotool("key", "Tab")
    xdotool("key", "space")
    time.sleep(0.5)


def wait_for_saved_setting(library, wid, key, value):
    """Waits for the page to save `key` as `value`; when it does not, the window is kept as a screenshot
    to show where the keys went."""
    try:
        wait_for(lambda: stored_setting(library, key) is value, f"the page to save {key} {json.dumps(value)}")
    except AssertionError:
        print(f"    screenshot: {screenshot(wid, f'failed-{key}-{json.dumps(value)}')}")
        raise


def stored_setting(library, key):
    rows = library.query("SELECT value FROM kv WHERE key = 'settings'")
    return json.loads(rows[0]["value"]).get(key) if rows else None


def alerts_raised(app):
    return len(re.findall(r"^\[vondo:hud \d+\] raise seq=", app.log(), re.M))


@check
def global_alerts_switched_in_the_settings_show_the_hud_and_survive_a_restart():
    home, env = settings_home({"hudOffByDefault": True})
    library = Library(home)
    with Clipboard() as clipboard:
        with running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            time.sleep(1.0)
            settings_flip_global_alerts(app, wid)
            wait_for_saved_setting(library, wid, "hudEnabled", True)
            print(f"    screenshot: {screenshot(wid, 'settings-global-alerts-on')}")
            copy_and_wait(clipboard, library, f"alert after the switch {uuid.uuid4()}")
            wait_for(lambda: alerts_raised(app) > 0, "the alert of the copy")
            wait_for(lambda: next(filter(None, map(visible_window_of, hud_helpers(app))), None),
                     "the HUD helper's popup to be mapped")

        # The switch was saved: a new start shows the alert too, then turning it off stops it.
        with running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            copy_and_wait(clipboard, library, f"alert after a restart {uuid.uuid4()}")
            wait_for(lambda: alerts_raised(app) > 0, "the alert of the copy after the restart")
            # Keys go to the main window only once the alert has gone.
            wait_for(lambda: not any(map(visible_window_of, hud_helpers(app))), "the alert to go", timeout=30)
            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            time.sleep(1.0)
            settings_flip_global_alerts(app, wid)
            wait_for_saved_setting(library, wid, "hudEnabled", False)
            print(f"    screenshot: {screenshot(wid, 'settings-global-alerts-off')}")
            before = alerts_raised(app)
            copy_and_wait(clipboard, library, f"no alert after the switch {uuid.uuid4()}")
            time.sleep(1.5)
            assert alerts_raised(app) == before, "an alert showed with the switch off"


def settings_search(wid, words, open_in=None):
    """Types `words` into the settings search of the shown main window and takes the first result with
    Enter, which switches to that row's tab; the focus stays in the search field. With `open_in`, the
    running instance, the settings are opened first. The navigation column scrolls by itself (Tab
    through its tabs moves it): it is wheeled back to its top before the search field is clicked."""
    xdotool("windowfocus", "--sync", str(int(wid, 16)))
    if open_in is not None:
        open_settings(open_in, wid)
    x, y, _, _ = window_geometry(wid)
    xdotool("mousemove", str(x + 100), str(y + 300))
    time.sleep(0.2)
    xdotool("click", "--repeat", "10", "--delay", "20", "4")
    time.sleep(0.3)
    xdotool("mousemove", str(x + 100), str(y + 70))
    time.sleep(0.2)
    xdotool("click", "1")
    xdotool("key", "ctrl+a")
    xdotool("type", "--delay", "30", words)
    xdotool("key", "Return")
    time.sleep(1.0)


@check
def summon_rebound_to_ctrl_alt_b_on_the_shortcuts_page_toggles_the_strip_and_ctrl_alt_v_does_nothing():
    for theme in ("light", "dark"):
        home, env = settings_home({"theme": theme, "hudOffByDefault": True})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        with running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            time.sleep(1.0)
            settings_search(wid, "launch at login", open_in=app)
            # The live panel has drawn its first report by now.
            print(f"    screenshot: {screenshot(wid, f'settings-general-page-{theme}')}")
            settings_search(wid, "summon paste strip")  # the settings are open
            if theme == "dark":
                print(f"    screenshot: {screenshot(wid, f'settings-shortcuts-page-{theme}')}")
                continue
            # From the search field, Tab passes the fifteen tabs of the navigation and reaches the
            # summon row's key button; Space starts the capture, and the new keys go to its field.
            for _ in range(16):
                xdotool("key", "Tab")
            xdotool("key", "space")
            print(f"    screenshot: {screenshot(wid, 'settings-shortcuts-capturing-light')}")
            xdotool("key", "ctrl+alt+b")
            wait_for(lambda: stored_setting(library, "hotkey") == "CmdOrCtrl+Alt+B", "the page to save the new summon keys")
            print(f"    screenshot: {screenshot(wid, f'settings-shortcuts-page-{theme}')}")
            received = lambda: len(re.findall(r"summon shortcut received; deferring toggle", app.log()))
            assert received() == 0, app.log()

            xdotool("key", "ctrl+alt+b")
            wait_for(lambda: viewable("Vondo Paste Strip"), "Ctrl+Alt+B to show the strip")
            time.sleep(0.6)  # past the window manager's own focus change after a show
            xdotool("key", "Escape")
            wait_for(lambda: viewable("Vondo Paste Strip") is None, "Escape to hide the strip")
            assert received() == 1, app.log()

            # The old combination is let go: nothing of Vondo answers it.
            time.sleep(0.6)
            xdotool("key", "ctrl+alt+v")
            time.sleep(1.5)
            assert viewable("Vondo Paste Strip") is None, "Ctrl+Alt+V still showed the strip"
            assert received() == 1, app.log()


def vondo_keyring_items():
    """The attributes of every keyring item under the service "vondo", as `secret-tool search` prints them."""
    found = subprocess.run(["secret-tool", "search", "--all", "service", "vondo"], capture_output=True, text=True,
                           timeout=30)
    return [line for line in (found.stdout + found.stderr).splitlines() if line.startswith("attribute.account")]


@check
def the_history_and_backup_pages_draw_in_both_themes_and_a_factory_reset_leaves_no_key_and_no_clip():
    for theme in ("light", "dark"):
        home, env = settings_home({"hudOffByDefault": True, "theme": theme})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        with Clipboard() as clipboard, running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            copy_and_wait(clipboard, library, f"kept until the reset {uuid.uuid4()}")
            assert vondo_keyring_items(), "no vondo keyring item before the reset"
            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            time.sleep(1.0)
            xdotool("windowfocus", "--sync", str(int(wid, 16)))
            xdotool("key", "ctrl+comma")
            time.sleep(1.0)  # the settings screen is a chunk of its own
            settings_search(wid, "export history")
            print(f"    screenshot: {screenshot(wid, f'settings-backup-{theme}')}")
            settings_search(wid, "storage usage")
            print(f"    screenshot: {screenshot(wid, f'settings-history-{theme}')}")
            if theme == "light":
                continue
            # From the search field, Tab passes the fifteen tabs, the five retention choices, "Clean up
            # safely" and "Clear all clips", then reaches "Factory reset…"; its confirmation opens on
            # "Cancel", and the next Tab reaches "Factory reset".
            for _ in range(23):
                xdotool("key", "Tab")
            xdotool("key", "space")
            print(f"    screenshot: {screenshot(wid, 'settings-factory-reset-dark')}")
            xdotool("key", "Tab")
            xdotool("key", "space")
            wait_for(lambda: app.proc.poll() is not None, "the program to quit after the reset", timeout=40)
            assert app.proc.returncode == 0, f"the reset quit with {app.proc.returncode}"
        assert vondo_keyring_items() == [], f"keyring items left after the reset: {vondo_keyring_items()}"
        assert not os.path.exists(os.path.join(home, ".vondo", "clips.db")), "the library file is still there"
        with running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            wait_for(lambda: os.path.exists(library.path), "a new library after the restart")
            fresh = Library(home)
            assert fresh.query("SELECT COUNT(*) AS n FROM clips") == [{"n": 0}], "the library is not empty after the restart"


def tab_from_search(presses):
    """From the search field: Tab passes the fifteen tabs of the navigation, then the page's controls."""
    for _ in range(presses):
        xdotool("key", "Tab")
    xdotool("key", "space")
    time.sleep(0.5)


@check
def download_app_logs_saves_a_private_support_log_in_downloads_and_opens_its_folder():
    for theme in ("light", "dark"):
        home, env = settings_home({"theme": theme})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        downloads = os.path.join(home, "Downloads")
        os.makedirs(downloads)
        os.makedirs(os.path.join(home, ".config"), exist_ok=True)
        with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        # The desktop's opener is a stand-in that records the folder it was asked to show.
        opened = os.path.join(home, "opened.txt")
        tools = os.path.join(home, "bin")
        os.makedirs(tools)
        with open(os.path.join(tools, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
        os.chmod(os.path.join(tools, "xdg-open"), 0o755)
        env["PATH"] = tools + os.pathsep + env["PATH"]
        with running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            time.sleep(1.0)
            xdotool("windowfocus", "--sync", str(int(wid, 16)))
            xdotool("key", "ctrl+comma")
            time.sleep(1.0)  # the settings screen is a chunk of its own

            settings_search(wid, "paired devices")
            print(f"    screenshot: {screenshot(wid, f'settings-devices-{theme}')}")
            tab_from_search(16)  # the header's "Pair a device"
            print(f"    screenshot: {screenshot(wid, f'settings-pairing-{theme}')}")
            settings_search(wid, "local network")
            print(f"    screenshot: {screenshot(wid, f'settings-sync-{theme}')}")

            settings_search(wid, "download app logs")
            # Join Discord, five link rows, then "Download…".
            tab_from_search(22)
            [saved] = wait_for(lambda: [os.path.join(downloads, name) for name in os.listdir(downloads)
                                        if re.fullmatch(r"vondo-support-logs-[0-9T-]+Z\.log", name)],
                               "the support log in Downloads")
            assert os.stat(saved).st_mode & 0o777 == 0o600, oct(os.stat(saved).st_mode)
            with open(saved, encoding="utf-8") as f:
                text = f.read()
            assert text.startswith("Vondo support log\nformat: vondo-diagnostics-v4\n\n[diagnostics]\n"), text[:200]
            assert "\napp.packaged: true\n" in text and text.endswith("\n"), text[-200:]
            wait_for(lambda: os.path.exists(opened) and open(opened).read().strip() == os.path.realpath(downloads),
                     "the opener to be asked for the Downloads folder", timeout=10)
            print(f"    screenshot: {screenshot(wid, f'settings-support-{theme}')}")


def link_questions(app):
    """The questions links put on the main window, oldest first: their kind and pause flag."""
    return [{key: value for key, value in json.loads(m.group(1)).items() if key in ("kind", "paused")}
            for m in re.finditer(r"main\.link\.confirm\.shown fields=(\{.*\})$", app.log(), re.M)]


def capture_pause_file(env):
    """The persisted capture pause, or None while capture runs."""
    root = env["XDG_CONFIG_HOME"]
    for folder, _, files in os.walk(root):
        if "capture-pause.json" in files:
            with open(os.path.join(folder, "capture-pause.json")) as f:
                return json.load(f)
    return None


def open_capture_settings(app, wid):
    """Opens the settings in the shown main window on the Capture tab, through the settings search."""
    settings_search(wid, "duplicate", open_in=app)
    time.sleep(0.7)  # the card reads the capture state as it is shown


@check
def a_pause_link_asks_first_and_one_link_by_two_roads_asks_once():
    home, env = settings_home({"hudOffByDefault": True})
    library = Library(home)
    link = "vondo://v1/action/pause"
    with Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        app.wait_pages()

        # A later launch hands the link over by both roads (the deep-link event and the activation
        # queue): one question. Cancelling it leaves capture running.
        assert launch(link, env=env) == 0
        wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
        wait_for(lambda: link_questions(app), "the pause question")
        time.sleep(1.0)
        assert link_questions(app) == [{"kind": "capture", "paused": True}], link_questions(app)
        print(f"    screenshot: {screenshot(wid, 'link-pause-question-light')}")
        xdotool("windowfocus", "--sync", str(int(wid, 16)))
        xdotool("key", "Escape")
        time.sleep(0.5)
        assert capture_pause_file(env) is None, "cancelling paused capture"
        copy_and_wait(clipboard, library, f"still captured {uuid.uuid4()}", "a copy after cancelling to be saved")

        # Asked again, confirmed with the keyboard (the focus starts on Cancel): capture pauses and a
        # copy is not saved.
        assert launch(link, env=env) == 0
        wait_for(lambda: len(link_questions(app)) == 2, "the second pause question")
        time.sleep(1.0)
        assert len(link_questions(app)) == 2, "one link by two roads asked twice"
        xdotool("windowfocus", "--sync", str(int(wid, 16)))
        xdotool("key", "Tab")
        xdotool("key", "Return")
        wait_for(lambda: capture_pause_file(env) is not None, "capture to be paused")
        assert capture_pause_file(env).get("resumeAtMs") is None, capture_pause_file(env)
        unsaved = f"copied while paused {uuid.uuid4()}"
        clipboard.copy(unsaved.encode())
        time.sleep(3.0)
        assert not library.clips(unsaved), "a copy made while paused was saved"

        open_capture_settings(app, wid)
        print(f"    screenshot: {screenshot(wid, 'capture-status-card-paused-light')}")


@check
def the_pause_question_and_the_capture_card_in_the_dark_theme():
    home, env = settings_home({"hudOffByDefault": True, "theme": "dark"})
    env["GTK_THEME"] = "Adwaita:dark"
    with running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        app.wait_pages()
        assert launch(env=env) == 0
        wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
        time.sleep(1.0)
        open_capture_settings(app, wid)
        print(f"    screenshot: {screenshot(wid, 'capture-status-card-dark')}")
        assert launch("vondo://v1/action/resume", env=env) == 0
        wait_for(lambda: link_questions(app), "the resume question")
        time.sleep(0.5)
        assert link_questions(app) == [{"kind": "capture", "paused": False}], link_questions(app)
        print(f"    screenshot: {screenshot(wid, 'link-resume-question-dark')}")
