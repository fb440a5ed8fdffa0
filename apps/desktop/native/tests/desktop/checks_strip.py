"""The HUD, the paste strip, the global shortcuts and the paste stack, pasting into the window behind."""
import contextlib
import json
import os
import re
import select
import subprocess
import time
import uuid

from session_tools import Clipboard, fresh_home
from harness import (
    CAPTURE_OWNER, Library, after, alerts_held, check, copy_and_wait, focus, has_focus, hud_helpers, launch, running,
    screenshot, settings_home, settle, viewable, visible_window_of, wait_for, window_geometry, x_client, xdotool,
)


def strip_lists(app, clip_id):
    return any(json.loads(m.group(1)).get("firstClipId") == clip_id
               for m in re.finditer(r"strip\.list\.shown fields=(\{.*\})$", app.log(), re.M))


@check
def a_copy_shows_the_hud_popup_above_the_work_area_and_the_strip_lists_the_clip():
    for theme in ("light", "dark"):
        settings = {"hudEnabled": True, "hudOffByDefault": True, "hudPosition": "bottom", "theme": theme}
        home, env = settings_home(settings)
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        text = f"shown on the strip {uuid.uuid4()}"
        with Clipboard() as clipboard, running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            [clip] = copy_and_wait(clipboard, library, text)
            app.wait_log(r'hud helper: kind="saved" position=bottom')
            popup = wait_for(lambda: next(filter(None, map(visible_window_of, hud_helpers(app))), None),
                             "the HUD helper's popup to be mapped")
            title = subprocess.run(["xdotool", "getwindowname", str(int(popup, 16))], capture_output=True,
                                   text=True).stdout.strip()
            assert title == "Vondo", title
            _, y, _, height = window_geometry(popup)
            _, _, _, screen_height = window_geometry("root")
            # No panel under Xvfb: the work area is the whole screen.
            assert y + height == screen_height - 12, (y, height, screen_height)
            print(f"    screenshot: {screenshot(popup, f'hud-popup-{theme}')}")
            assert viewable("Vondo Paste Strip") is None

            # The strip, under its own permissions, lists the clip first.
            assert launch("--strip", env=env) == 0
            strip = wait_for(lambda: viewable("Vondo Paste Strip"), "the strip to be mapped")
            wait_for(lambda: strip_lists(app, clip["id"]), "the strip to list the copied clip")
            print(f"    screenshot: {screenshot(strip, f'strip-clips-{theme}')}")
            assert "not allowed" not in app.log() and "denied" not in app.log(), app.log()


@check
def with_the_hud_off_a_copy_shows_nothing_and_an_empty_strip_says_so():
    for theme in ("light", "dark"):
        home, env = settings_home({"hudOffByDefault": True, "theme": theme})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        with running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            assert launch("--strip", env=env) == 0
            strip = wait_for(lambda: viewable("Vondo Paste Strip"), "the strip to be mapped")
            wait_for(lambda: re.search(r'strip\.list\.shown fields=\{.*"count":0,', app.log()), "the empty strip")
            print(f"    screenshot: {screenshot(strip, f'strip-empty-{theme}')}")
            if theme == "dark":
                continue
            library = Library(home)
            held = alerts_held(app)
            with Clipboard() as clipboard:
                copy_and_wait(clipboard, library, f"no alert for this {uuid.uuid4()}")
            wait_for(lambda: alerts_held(app) > held, "the copy's alert to be held back")
            assert not hud_helpers(app), "a HUD helper started while the HUD is off"
            assert "hud helper:" not in app.log()
            # Neither the toast window nor the main window (hidden at start) is on screen. Only this
            # instance's windows count: the previous check's alert popup may still be fading out.
            shown = [subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout.strip()
                     for wid in subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)],
                                               capture_output=True, text=True).stdout.split()]
            assert "Vondo" not in shown, shown


PROBE_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "probe_entry.py")


@contextlib.contextmanager
def probe_entry():
    """The GTK window of class "vondo-probe" with one entry, focused; yields (process, window id)."""
    probe = subprocess.Popen(["/usr/bin/python3", PROBE_ENTRY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
    try:
        line = probe.stdout.readline()
        assert line.startswith("ready "), f"the probe window did not come up: {line!r}"
        wid = int(line.split()[1])
        xdotool("windowfocus", "--sync", str(wid))
        yield probe, wid
    finally:
        probe.stdin.close()
        probe.wait(timeout=10)


def entry_text_becomes(probe, wanted, timeout=10.0):
    """Reads the probe's "text" lines until the entry holds `wanted`; returns every text seen."""
    seen = []
    deadline = time.monotonic() + timeout
    while wanted not in seen:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([probe.stdout], [], [], left)[0]:
            raise AssertionError(f"the entry never held {wanted!r}; it held {seen}")
        line = probe.stdout.readline()
        if line.startswith("text "):
            seen.append(json.loads(line[5:]))
    return seen


@check
def ctrl_alt_v_toggles_the_strip_and_a_combination_held_elsewhere_stays_unbound():
    home, env = fresh_home()
    with x_client("grab", "n", "control", "mod1"), running(env=env) as app:
        app.wait_pages()
        bound = json.loads(app.wait_log(r"(?m)\] hotkeys bound: (\{.*\})$").group(1))
        assert bound == {"summon": "Ctrl+Alt+V", "pastePlain": "Ctrl+Shift+V", "createClip": "",
                         "startStack": "Ctrl+Alt+S"}, bound
        xdotool("key", "ctrl+alt+v")
        settle(wait_for(lambda: viewable("Vondo Paste Strip"), "Ctrl+Alt+V to show the strip"))
        # A second press reaches the shown strip (without a window manager it re-homes rather than hides).
        xdotool("key", "ctrl+alt+v")
        app.wait_log(r"toggle: visible=true ")
        assert len(re.findall(r"summon shortcut received; deferring toggle", app.log())) == 2, app.log()
        # The strip's Escape comes through the same grabs and hides it.
        settle(viewable("Vondo Paste Strip"))
        xdotool("key", "Escape")
        wait_for(lambda: viewable("Vondo Paste Strip") is None, "Escape to hide the strip")
        # Shown focused this time: the Escape press takes the strip's focus, which makes it let go of its
        # grabs and take them again before the press is read; the press still arrives.
        xdotool("key", "ctrl+alt+v")
        strip = wait_for(lambda: viewable("Vondo Paste Strip"), "Ctrl+Alt+V to show the strip again")
        app.wait_log(r"opens-focused setting: promoted")
        wait_for(lambda: has_focus(strip), "the strip shown focused to hold the focus")
        xdotool("key", "Escape")
        wait_for(lambda: viewable("Vondo Paste Strip") is None, "Escape to hide the focused strip")
        # Ctrl+Alt+N belongs to the other client: the new-clip composer does not open. The keys are taken in
        # order: once Ctrl+Alt+V after it has shown the strip, Ctrl+Alt+N would have been answered first.
        xdotool("key", "ctrl+alt+n")
        xdotool("key", "ctrl+alt+v")
        settle(wait_for(lambda: viewable("Vondo Paste Strip"), "Ctrl+Alt+V after Ctrl+Alt+N to show the strip"))
        # Only this instance's windows count: a window of the previous check's instance may still be closing.
        shown = [subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout.strip()
                 for wid in subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)],
                                           capture_output=True, text=True).stdout.split()]
        assert "Vondo" not in shown, f"the main window opened for a shortcut another client holds: {shown}"


@check
def with_the_strip_passive_alt_2_pastes_the_second_card_into_the_window_behind():
    home, env = settings_home({"pasteStripOpensFocused": False, "hudOffByDefault": True})
    library = Library(home)
    older, newer = f"the older card {uuid.uuid4()}", f"the newer card {uuid.uuid4()}"
    with probe_entry() as (probe, _), Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        app.wait_pages()
        copy_and_wait(clipboard, library, older)
        [clip] = copy_and_wait(clipboard, library, newer)
        meta = clip["meta"] if isinstance(clip["meta"], dict) else json.loads(clip["meta"])
        assert meta.get("sourceApp") == "vondo-probe", meta
        # The main window hands the stored setting over once it has read it.
        app.wait_log(r"opens-focused setting: focused=false")
        xdotool("key", "ctrl+alt+v")
        strip = wait_for(lambda: viewable("Vondo Paste Strip"), "Ctrl+Alt+V to show the strip")
        wait_for(lambda: strip_lists(app, clip["id"]), "the strip to list the newer clip first")
        print(f"    screenshot: {screenshot(strip, 'strip-passive-light')}")
        xdotool("key", "alt+2")
        entry_text_becomes(probe, older)
        app.wait_log(r"paste index shortcut released: index=2")
        wait_for(lambda: viewable("Vondo Paste Strip") is None, "the strip to step aside for the paste")


TERMINAL_READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "terminal_reader.py")


@contextlib.contextmanager
def xterm():
    """Debian's xterm running the terminal reader, focused; yields (window id, the file of what it received)."""
    received = os.path.join(os.environ["HOME"], f"terminal-{uuid.uuid4()}.bin")
    title = f"vondo check terminal {uuid.uuid4()}"
    # The test display has no window manager: a root property left by another client would name the
    # focused application in the terminal's place.
    subprocess.run(["xprop", "-root", "-remove", "_NET_ACTIVE_WINDOW"], check=True, timeout=10)
    terminal = subprocess.Popen(["xterm", "-title", title, "-geometry", "90x12+0+0", "-e", "/usr/bin/python3",
                                 TERMINAL_READER, received])
    try:
        wait_for(lambda: os.path.exists(received), "the terminal's reader to start")
        wid = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", title], capture_output=True,
                                              text=True).stdout.split(), "the terminal's window")[0]
        xdotool("windowfocus", "--sync", wid)
        yield hex(int(wid)), received
    finally:
        terminal.terminate()
        terminal.wait(timeout=10)


def terminal_receives(received, wanted, timeout=10.0):
    """Waits until the terminal's reader got exactly `wanted` (bytes) in all."""
    def got():
        with open(received, "rb") as f:
            return f.read() == wanted
    try:
        wait_for(got, f"the terminal to receive {wanted!r}", timeout)
    except AssertionError:
        with open(received, "rb") as f:
            raise AssertionError(f"the terminal received {f.read()!r}, not {wanted!r}") from None


@check
def a_paste_into_xterm_uses_its_paste_key_and_ctrl_shift_v_pastes_the_latest_clip_there():
    for theme in ("light", "dark"):
        home, env = settings_home({"pasteStripOpensFocused": False, "hudOffByDefault": True, "theme": theme})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        older, newer = f"older for the terminal {uuid.uuid4()}", f"newer for the terminal {uuid.uuid4()}"
        with Clipboard() as clipboard, running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            copy_and_wait(clipboard, library, older)
            [clip] = copy_and_wait(clipboard, library, newer)
            app.wait_log(r"opens-focused setting: focused=false")
            with xterm() as (terminal, received):
                # Alt+2 in the passive strip: a Ctrl+V would reach the shell as "insert the next key
                # literally" (the byte 0x16); xterm pastes PRIMARY with Shift+Insert, so both are set.
                xdotool("key", "ctrl+alt+v")
                strip = wait_for(lambda: viewable("Vondo Paste Strip"), "Ctrl+Alt+V to show the strip")
                wait_for(lambda: strip_lists(app, clip["id"]), "the strip to list the newer clip first")
                print(f"    screenshot: {screenshot(strip, f'strip-over-terminal-{theme}')}")
                xdotool("key", "alt+2")
                terminal_receives(received, older.encode())
                app.wait_log(r"paste key for the terminal XTerm: Shift\+Insert")
                wait_for(lambda: viewable("Vondo Paste Strip") is None, "the strip to step aside for the paste")
                if theme == "dark":
                    continue
                # The paste-plain shortcut takes Ctrl+Shift+V, which xterm leaves alone: it pastes the
                # latest clip there as plain text, with the terminal's own key again.
                xdotool("windowfocus", "--sync", str(int(terminal, 16)))
                xdotool("key", "ctrl+shift+v")
                terminal_receives(received, (older + newer).encode())
                assert "handed on" not in app.log(), app.log()
                print(f"    screenshot: {screenshot(terminal, 'terminal-after-pastes-light')}")


@check
def a_paste_stack_run_steps_on_the_grabbed_ctrl_v_into_the_window_behind():
    for theme in ("light", "dark"):
        home, env = settings_home({"hudOffByDefault": True, "theme": theme})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        texts = [f"stack {word} {uuid.uuid4()}" for word in ("one", "two", "three")]
        # Three clips, queued in the library the way the stack page stores its queue.
        with Clipboard() as clipboard, running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            ids = [copy_and_wait(clipboard, library, text)[0]["id"] for text in texts]
        library.write("INSERT INTO kv (key, value) VALUES ('pasteStack', ?1) "
                      "ON CONFLICT(key) DO UPDATE SET value = ?1", json.dumps(ids))

        with probe_entry() as (probe, probe_window), running(env=env) as app:
            app.wait_pages()
            assert launch(env=env) == 0
            main = wait_for(lambda: viewable("Vondo"), "a later launch to show the main window")
            app.wait_log(r"main\.list\.shown")
            # The window's own shortcut opens the stack page with its three clips.
            focus(main)
            after(main, lambda: xdotool("key", "ctrl+shift+s"))
            print(f"    screenshot: {screenshot(main, f'paste-stack-queued-{theme}')}")
            # The start-stack shortcut, pressed in the application the run then pastes into: a run pauses
            # when another application comes to the front.
            xdotool("windowfocus", "--sync", str(probe_window))
            xdotool("key", "ctrl+alt+s")
            app.wait_log(r"\[vondo:paste-stack \d+\] run started: texts=3")
            print(f"    screenshot: {screenshot(main, f'paste-stack-run-{theme}')}")

            # Each Ctrl+V in the window behind reaches the run's grab and pastes the next text there. The
            # step lets go of the grab for its own keystroke and takes it again after a short wait: the
            # next press comes after that, as a person's would.
            xdotool("windowfocus", "--sync", str(probe_window))
            for n in range(1, len(texts) + 1):
                xdotool("key", "ctrl+v")
                entry_text_becomes(probe, "".join(texts[:n]))
                app.wait_log(rf'\[vondo:paste-stack \d+\] progress: .*"remaining":{len(texts) - n}[,}}]')
            # The run is over and the grab gone: a press reaches the entry itself, which pastes the last text.
            xdotool("key", "ctrl+v")
            entry_text_becomes(probe, "".join(texts) + texts[-1])
