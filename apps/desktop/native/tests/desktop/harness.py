"""What every whole-app check uses: the program under test, its windows and its library.

The program is the first argument of run.py and vondo_db_probe the second (default: beside the
executable). Checks register themselves with @check, in the order their files are imported.
"""
import contextlib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import session_tools
from session_tools import fresh_home

VONDO = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/vondo")
PROBE = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(VONDO), "vondo_db_probe"))
X_CLIENT = os.path.join(os.path.dirname(VONDO), "vondo_x_client")
ARTIFACTS = os.path.join(os.path.dirname(VONDO), "artifacts")
CHECKS = []


def check(fn):
    CHECKS.append(fn)
    return fn


def wait_for(condition, what, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")


def copy_and_wait(clipboard, library, text, what="the copy to become a clip", timeout=20.0):
    """Copies `text` with the other program and returns its clips once the library holds it."""
    clipboard.copy(text.encode())
    return wait_for(lambda: library.clips(text), what, timeout)


class App:
    """One running instance with its stderr captured."""

    def __init__(self, *args, env=None, wrapper=()):
        self.log_file = tempfile.NamedTemporaryFile("w+", prefix="vondo-log-", delete=False)
        self.proc = subprocess.Popen([*wrapper, VONDO, *args], stdout=subprocess.DEVNULL, stderr=self.log_file,
                                     env=env if env is not None else os.environ.copy())

    def log(self):
        with open(self.log_file.name, errors="replace") as f:
            return f.read()

    def wait_log(self, pattern, timeout=20.0):
        return wait_for(lambda: re.search(pattern, self.log()), f"log line /{pattern}/", timeout)

    def wait_pages(self):
        # The strip's page is made a few seconds later, or by the first summon.
        self.wait_log(r"page loaded window=main ")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            return self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError("the program did not end within 15 s of SIGTERM")
        finally:
            if os.path.exists(self.log_file.name):
                os.unlink(self.log_file.name)


@contextlib.contextmanager
def running(*args, env=None):
    """An instance for the length of a check; its log is printed when the check fails."""
    app = App(*args, env=env)
    try:
        yield app
    except BaseException:
        print(app.log())
        print_process_state(app.proc.pid)
        app.stop()
        raise
    code = app.stop()
    assert code == 0, f"quit did not exit with 0 but {code}"


def print_process_state(pid):
    """What a failed check's instance was doing: its helper processes, and where each of its threads waits."""
    if subprocess.run(["kill", "-0", str(pid)], capture_output=True).returncode != 0:
        print(f"    the instance {pid} has ended")
        return
    rows = subprocess.run(["ps", "-eo", "pid=,ppid=,stat=,etime=,time=,comm="], capture_output=True, text=True).stdout
    mine = [row.split() for row in rows.splitlines() if row.split()[0] == str(pid) or row.split()[1] == str(pid)]
    print("    processes (pid ppid state elapsed cpu name):")
    for row in mine:
        print("      " + " ".join(row))
    stacks = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 10"],
                            capture_output=True, text=True, timeout=60).stdout
    # One line per thread: its name and the functions it is in, innermost first.
    threads = []
    for line in stacks.splitlines():
        if line.startswith("Thread "):
            name = re.search(r'"([^"]*)"\)', line)
            threads.append([name.group(1) if name else "?"])
        elif line.startswith("#") and threads:
            frame = re.match(r"#\d+\s+(?:0x[0-9a-f]+ in )?([^\s(]+)", line)
            if frame and not frame.group(1).startswith(("_", "0x", "syscall")):
                threads[-1].append(frame.group(1))
    print("    threads:")
    for thread in threads:
        print(f"      {thread[0]}: {' < '.join(thread[1:])}"[:300])


def launch(*args, env=None, timeout=20):
    """A later launch: hands its arguments over and ends."""
    done = subprocess.run([VONDO, *args], capture_output=True, text=True, timeout=timeout,
                          env=env if env is not None else os.environ.copy())
    return done.returncode


def top_windows():
    """{title: window id} of the X server's top-level windows with a Vondo title."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found = {}
    for line in tree.splitlines():
        m = re.match(r'\s+(0x[0-9a-f]+) "(Vondo[^"]*)": \("vondo"', line)
        if m:
            found.setdefault(m.group(2), []).append(m.group(1))
    return found


def viewable(title):
    for wid in top_windows().get(title, []):
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "Map State: IsViewable" in info:
            return wid
    return None


CAPTURE_OWNER = r"capture\.listener\.install "


class Library(session_tools.Library):
    def __init__(self, home, wrapper=()):
        super().__init__(PROBE, home, wrapper)

    def clips(self, preview):
        return self.query("SELECT id, type, meta, blob, created_at, updated_at, deleted_at FROM clips "
                          "WHERE preview = ?1", preview)


def noise_png(width, height):
    """A PNG of random pixels: it barely compresses, so its file is about width x height x 3 bytes."""
    raw = b"".join(b"\0" + os.urandom(width * 3) for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b"")


def rendered_text_png(text):
    """A picture of `text` in black on white, as a screenshot of a document would hold it."""
    font = subprocess.run(["fc-match", "-f", "%{file}", "DejaVu Sans"], capture_output=True, text=True,
                          timeout=30).stdout
    return subprocess.run(["convert", "-size", "900x200", "xc:white", "-font", font, "-fill", "black", "-pointsize", "64",
                           "-annotate", "+30+120", text, "png:-"], capture_output=True, check=True, timeout=60).stdout


@contextlib.contextmanager
def x_client(*args):
    """The test X client (tests/desktop/x_client.cpp), set up, until the block ends."""
    client = subprocess.Popen([X_CLIENT, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert client.stdout.readline() == b"ready\n", f"vondo_x_client {args} did not start"
        yield client
    finally:
        client.stdin.close()
        client.wait(timeout=10)


def window_pixels(wid):
    """The window's pixels as the X server has them (imagemagick's import, raw RGB)."""
    return subprocess.run(["import", "-window", wid, "rgb:-"], check=True, timeout=30, capture_output=True).stdout


def _drawn(pixels):
    return len(set(pixels[i:i + 3] for i in range(0, len(pixels) - 2, 3 * 101))) > 1


def settle(wid, since=None, timeout=10.0):
    """Waits until the window has drawn and stopped changing: two captures 150 ms apart the same and not of
    one flat colour. A web page paints a moment after its log says it is ready, and its transitions take a
    while. With `since`, an earlier capture, the window must first have changed from it (what was done after
    that capture has been drawn): an unchanged window fails. A window still moving after `timeout` (a
    spinner) is taken as it is. Returns the last capture."""
    deadline = time.monotonic() + timeout
    previous = None
    changed = since is None
    while True:
        pixels = window_pixels(wid)
        changed = changed or pixels != since
        if changed and pixels == previous and _drawn(pixels):
            return pixels
        if time.monotonic() > deadline:
            if not changed:
                raise AssertionError(f"the window {wid} did not change within {timeout:.0f} s")
            return pixels
        previous = pixels
        time.sleep(0.15)


def after(wid, action, timeout=10.0):
    """Does `action` and waits until the window has drawn what it changed and is still again."""
    before = window_pixels(wid)
    action()
    return settle(wid, since=before, timeout=timeout)


def screenshot(wid, name):
    """Saves the X window `wid` as artifacts/screens/<name>.png once it is drawn and still (see `settle`);
    returns the path."""
    folder = os.path.join(ARTIFACTS, "screens")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{name}.png")
    settle(wid)
    subprocess.run(["import", "-window", wid, path], check=True, timeout=30, capture_output=True)
    return path


def focus(wid):
    """Gives the window the keyboard focus and waits until it holds it."""
    xdotool("windowfocus", "--sync", str(int(wid, 16)))


def shown_window(title="Vondo", what="the main window to be shown"):
    """The id of the window of this title once it is mapped, focused, drawn and still."""
    wid = wait_for(lambda: viewable(title), what)
    focus(wid)
    settle(wid)
    return wid


def has_focus(wid):
    """Whether the window holds the keyboard focus."""
    found = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True, timeout=10).stdout.strip()
    return found.isdigit() and int(found) == int(wid, 16)


def copies_passed_over(app):
    """How many times capture, paused, has passed over what was copied."""
    return len(re.findall(r"^\[vondo:capture \d+\] paused: passing over what was copied", app.log(), re.M))


def alerts_held(app):
    """How many alerts the program has decided not to show, alerts being off."""
    return len(re.findall(r"^\[vondo:hud \d+\] alerts are off: nothing raised", app.log(), re.M))


def pointer_to(x, y):
    """Moves the pointer and waits until the X server has it there. (Without --sync: xdotool's would wait
    forever when the pointer is already there.)"""
    xdotool("mousemove", str(x), str(y))

    def there():
        found = subprocess.run(["xdotool", "getmouselocation"], capture_output=True, text=True, timeout=10).stdout
        m = re.match(r"x:(-?\d+) y:(-?\d+)", found)
        return m is not None and (int(m.group(1)), int(m.group(2))) == (x, y)
    wait_for(there, f"the pointer to reach {x},{y}", timeout=5)


def holds_for(condition, seconds, what):
    """Watches `condition` for `seconds`, failing as soon as it stops holding: how a check sees that something
    does not happen, where the program gives no sign that it has decided not to."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        assert condition(), what
        time.sleep(0.05)
    assert condition(), what


def window_geometry(wid):
    """(x, y, width, height) of a window as the X server has it."""
    target = ["-root"] if wid == "root" else ["-id", wid]
    info = subprocess.run(["xwininfo", *target], capture_output=True, text=True, timeout=10).stdout
    field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
    return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")


def hud_helpers(app):
    """Process ids of the HUD helpers the instance started that are still running."""
    found = subprocess.run(["pgrep", "-P", str(app.proc.pid), "-f", "--", "--linux-hud-helper"], capture_output=True,
                           text=True).stdout
    return [int(pid) for pid in found.split()]


def visible_window_of(pid):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                           text=True).stdout.split()
    return hex(int(found[0])) if found else None


def settings_home(settings, first_run=False):
    """A home whose library exists and whose stored settings document is `settings`; with `first_run`,
    the first-run flow has not been gone through yet."""
    home, env = fresh_home(first_run=first_run)
    with running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
    Library(home).write("INSERT INTO kv (key, value) VALUES ('settings', ?1) "
                        "ON CONFLICT(key) DO UPDATE SET value = ?1", json.dumps(settings))
    return home, env


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=10)


# The settings screen of the shown main window, driven from the keyboard and the pointer.

SETTINGS_SHOWN = r"main\.settings\.shown "
SETTING_FOUND = r"main\.settings\.found "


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
    settle(wid)


def settings_search(app, wid, words, open_first=False):
    """Types `words` into the settings search of the shown main window and takes the first result with
    Enter, which switches to that row's tab; the focus stays in the search field. With `open_first`, the
    settings are opened first. The navigation column scrolls by itself (Tab
    through its tabs moves it): it is wheeled back to its top before the search field is clicked."""
    focus(wid)
    if open_first:
        open_settings(app, wid)
    x, y, _, _ = window_geometry(wid)
    pointer_to(x + 100, y + 300)
    xdotool("click", "--repeat", "10", "--delay", "20", "4")
    settle(wid)
    pointer_to(x + 100, y + 70)
    xdotool("click", "1")
    xdotool("key", "ctrl+a")
    xdotool("type", "--delay", "30", words)
    found = len(re.findall(SETTING_FOUND, app.log()))
    xdotool("key", "Return")
    wait_for(lambda: len(re.findall(SETTING_FOUND, app.log())) > found, f"the setting found by {words!r} to be shown")
    settle(wid)
