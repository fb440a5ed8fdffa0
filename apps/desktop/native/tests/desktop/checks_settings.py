"""Settings: alerts, shortcuts, history and backup pages, support logs and the automation links."""
import json
import os
import re
import subprocess
import uuid

from session_tools import Clipboard
from harness import (
    CAPTURE_OWNER, Library, after, alerts_held, check, copies_passed_over, copy_and_wait, focus, has_focus, holds_for, hud_helpers, launch, open_settings,
    pointer_to, running, screenshot, settings_home, settings_search, shown_window, viewable, visible_window_of,
    wait_for, window_geometry, xdotool,
)


def settings_flip_global_alerts(app, wid):
    """Opens the settings in the shown main window, jumps to Appearance through the settings search and
    flips "Global alerts" from the keyboard: from the search field, Tab passes the fifteen tabs of the
    navigation and the three theme choices, then reaches the switch."""
    open_settings(app, wid)
    x, y, _, _ = window_geometry(wid)
    # The search field sits at the top of the 200 px navigation column, under the 42 px title bar.
    pointer_to(x + 100, y + 70)
    xdotool("click", "1")
    xdotool("type", "--delay", "30", "alerts")
    after(wid, lambda: xdotool("key", "Return"))
    for _ in range(19):
        xdotool("key", "Tab")
    xdotool("key", "space")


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
            wid = shown_window()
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
            wid = shown_window()
            settings_flip_global_alerts(app, wid)
            wait_for_saved_setting(library, wid, "hudEnabled", False)
            print(f"    screenshot: {screenshot(wid, 'settings-global-alerts-off')}")
            before = alerts_raised(app)
            held = alerts_held(app)
            copy_and_wait(clipboard, library, f"no alert after the switch {uuid.uuid4()}")
            wait_for(lambda: alerts_held(app) > held, "the copy's alert to be held back")
            assert alerts_raised(app) == before, "an alert showed with the switch off"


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
            wid = shown_window()
            settings_search(app, wid, "launch at login", open_first=True)
            # The live panel has drawn its first report by now.
            print(f"    screenshot: {screenshot(wid, f'settings-general-page-{theme}')}")
            settings_search(app, wid, "summon paste strip")  # the settings are open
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
            strip = wait_for(lambda: viewable("Vondo Paste Strip"), "Ctrl+Alt+B to show the strip")
            wait_for(lambda: has_focus(strip), "the shown strip to hold the focus")
            xdotool("key", "Escape")
            wait_for(lambda: viewable("Vondo Paste Strip") is None, "Escape to hide the strip")
            assert received() == 1, app.log()

            # The old combination is let go: nothing of Vondo answers it. The keys are taken in order, so
            # once Ctrl+Alt+B after it has shown the strip, Ctrl+Alt+V would have been answered first.
            xdotool("key", "ctrl+alt+v")
            xdotool("key", "ctrl+alt+b")
            strip = wait_for(lambda: viewable("Vondo Paste Strip"), "Ctrl+Alt+B to show the strip again")
            assert received() == 2, "Ctrl+Alt+V still reached the summon shortcut:\n" + app.log()
            wait_for(lambda: has_focus(strip), "the shown strip to hold the focus")
            xdotool("key", "Escape")
            wait_for(lambda: viewable("Vondo Paste Strip") is None, "Escape to hide the strip")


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
            wid = shown_window()
            open_settings(app, wid)
            settings_search(app, wid, "export history")
            print(f"    screenshot: {screenshot(wid, f'settings-backup-{theme}')}")
            settings_search(app, wid, "storage usage")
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


def tab_from_search(wid, presses, redraws=True):
    """From the search field: Tab passes the fifteen tabs of the navigation, then the page's controls; Space
    presses the one reached. With `redraws`, waits until the window has drawn what the press changed."""
    for _ in range(presses):
        xdotool("key", "Tab")
    if redraws:
        after(wid, lambda: xdotool("key", "space"))
    else:
        xdotool("key", "space")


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
            wid = shown_window()
            open_settings(app, wid)

            settings_search(app, wid, "paired devices")
            print(f"    screenshot: {screenshot(wid, f'settings-devices-{theme}')}")
            tab_from_search(wid, 16)  # the header's "Pair a device"
            print(f"    screenshot: {screenshot(wid, f'settings-pairing-{theme}')}")
            settings_search(app, wid, "local network")
            print(f"    screenshot: {screenshot(wid, f'settings-sync-{theme}')}")

            settings_search(app, wid, "download app logs")
            # Join Discord, five link rows, then "Download…".
            tab_from_search(wid, 22, redraws=False)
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
    settings_search(app, wid, "duplicate", open_first=True)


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
        holds_for(lambda: len(link_questions(app)) == 1, 1.0, "one link by two roads asked twice")
        assert link_questions(app) == [{"kind": "capture", "paused": True}], link_questions(app)
        print(f"    screenshot: {screenshot(wid, 'link-pause-question-light')}")
        focus(wid)
        after(wid, lambda: xdotool("key", "Escape"))
        assert capture_pause_file(env) is None, "cancelling paused capture"
        copy_and_wait(clipboard, library, f"still captured {uuid.uuid4()}", "a copy after cancelling to be saved")

        # Asked again, confirmed with the keyboard (the focus starts on Cancel): capture pauses and a
        # copy is not saved.
        assert launch(link, env=env) == 0
        wait_for(lambda: len(link_questions(app)) == 2, "the second pause question")
        holds_for(lambda: len(link_questions(app)) == 2, 1.0, "one link by two roads asked twice")
        focus(wid)
        xdotool("key", "Tab")
        xdotool("key", "Return")
        wait_for(lambda: capture_pause_file(env) is not None, "capture to be paused")
        assert capture_pause_file(env).get("resumeAtMs") is None, capture_pause_file(env)
        unsaved = f"copied while paused {uuid.uuid4()}"
        passed_over = copies_passed_over(app)
        clipboard.copy(unsaved.encode())
        wait_for(lambda: copies_passed_over(app) > passed_over, "capture to pass over the copy made while paused")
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
        wid = shown_window()
        open_capture_settings(app, wid)
        print(f"    screenshot: {screenshot(wid, 'capture-status-card-dark')}")
        assert launch("vondo://v1/action/resume", env=env) == 0
        wait_for(lambda: link_questions(app), "the resume question")
        holds_for(lambda: len(link_questions(app)) == 1, 1.0, "one link by two roads asked twice")
        assert link_questions(app) == [{"kind": "capture", "paused": False}], link_questions(app)
        print(f"    screenshot: {screenshot(wid, 'link-resume-question-dark')}")
