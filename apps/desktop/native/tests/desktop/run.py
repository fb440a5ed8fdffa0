#!/usr/bin/python3
"""End-to-end checks of the whole program in a private desktop session.

Run inside scripts/desktop-session (it gives the X display, session bus and keyring):
    scripts/desktop-session /usr/bin/python3 apps/desktop/native/tests/desktop/run.py build/vondo

Each check starts the real executable, drives it the way a user or another program would (later
launches, signals, the X server's view of its windows) and fails loudly with the program's log.
"""
import contextlib
import os
import re
import subprocess
import sys
import tempfile
import time
import traceback

VONDO = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/vondo")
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


class App:
    """One running instance with its stderr captured."""

    def __init__(self, *args, env=None):
        self.log_file = tempfile.NamedTemporaryFile("w+", prefix="vondo-log-", delete=False)
        self.proc = subprocess.Popen([VONDO, *args], stdout=subprocess.DEVNULL, stderr=self.log_file,
                                     env=env if env is not None else os.environ.copy())

    def log(self):
        with open(self.log_file.name, errors="replace") as f:
            return f.read()

    def wait_log(self, pattern, timeout=20.0):
        return wait_for(lambda: re.search(pattern, self.log()), f"log line /{pattern}/", timeout)

    def wait_pages(self):
        self.wait_log(r"page loaded window=main ")
        self.wait_log(r"page loaded window=strip ")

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
        app.stop()
        raise
    code = app.stop()
    assert code == 0, f"quit did not exit with 0 but {code}"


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


@check
def starts_hidden_and_hands_over_later_launches():
    with running() as app:
        app.wait_pages()
        # The test session has no desktop portal: the registration failure is logged, start-up goes on.
        app.wait_log(r"\[vondo:portal \d+\] app id not registered: ")
        time.sleep(0.5)
        assert not viewable("Vondo"), "the main window is shown at a plain first start"
        assert not viewable("Vondo Paste Strip"), "the strip is shown at start"

        assert launch("--started-by-agent") == 0
        time.sleep(1.0)
        assert not viewable("Vondo"), "--started-by-agent showed the main window"

        assert launch("--strip") == 0
        wait_for(lambda: viewable("Vondo Paste Strip"), "the strip to be shown")
        assert not viewable("Vondo"), "--strip also showed the main window"
        assert launch("--strip") == 0
        wait_for(lambda: not viewable("Vondo Paste Strip"), "the strip to be hidden again")

        assert launch("vondo://v1/view/settings") == 0
        wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
        app.wait_log(r"\[vondo:activation \d+\] queued 1 link\(s\)")

        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "main-window.png")
        time.sleep(0.5)
        subprocess.run(["import", "-window", wid, shot], check=True, capture_output=True)
        spread = float(subprocess.run(["identify", "-format", "%[fx:standard_deviation]", shot],
                                      capture_output=True, text=True, check=True).stdout)
        assert spread > 0.01, f"the main window's screenshot is blank (deviation {spread})"
        print(f"    screenshot: {shot}")


@check
def first_launch_with_a_link_shows_the_main_window():
    with running("vondo://v1/search?q=hello", "--bogus-flag") as app:
        app.wait_pages()
        wait_for(lambda: viewable("Vondo"), "the main window to be shown")
        app.wait_log(r"queued 1 link\(s\)")
        app.wait_log(r'\[vondo:setup \d+\] ignoring unknown argument "--bogus-flag"')


@check
def unwritable_home_is_logged_and_start_goes_on():
    env = os.environ.copy()
    env["HOME"] = "/proc/vondo-no-such-home"
    with running(env=env) as app:
        app.wait_log(r"\[vondo:setup \d+\] phase=database-path failed")
        app.wait_pages()


@check
def no_session_bus_still_starts():
    env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
    env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="vondo-nobus-")
    with running(env=env) as app:
        app.wait_log(r"found no session bus")
        app.wait_pages()


@check
def a_plain_library_is_encrypted_at_start_and_no_plaintext_stays():
    import sqlite3
    home = tempfile.mkdtemp(prefix="vondo-home-")
    library = os.path.join(home, ".vondo", "clips.db")
    os.makedirs(os.path.dirname(library), mode=0o700)
    with sqlite3.connect(library) as db:
        # The library's first layout, before any column was added.
        db.execute("CREATE TABLE clips (id TEXT PRIMARY KEY, type TEXT NOT NULL, content TEXT NOT NULL, "
                   "preview TEXT NOT NULL, title TEXT NOT NULL, meta TEXT NOT NULL, "
                   "pinned INTEGER NOT NULL DEFAULT 0, sensitive INTEGER NOT NULL DEFAULT 0, "
                   "ephemeral INTEGER NOT NULL DEFAULT 0, expires_at TEXT, "
                   "collection_ids TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL, "
                   "updated_at TEXT NOT NULL, deleted_at TEXT, hash TEXT NOT NULL, fields_clock TEXT NOT NULL, "
                   "members TEXT NOT NULL DEFAULT '{}')")
        db.executemany("INSERT INTO clips (id, type, content, preview, title, meta, created_at, updated_at, hash, "
                       "fields_clock) VALUES (?, 'text', ?, '', '', '{}', 't', 't', 'h', '{}')",
                       [(f"clip-{i}", f"plain secret {i}") for i in range(1000)])
    env = os.environ.copy()
    env["HOME"] = home
    env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
    app = App(env=env)
    try:
        app.wait_pages()

        def side_files():
            return [name for name in os.listdir(os.path.dirname(library)) if name.startswith("clips.db.")]

        def migrated():
            with open(library, "rb") as f:
                return not f.read(16).startswith(b"SQLite format 3") and not side_files()
        try:
            wait_for(migrated, "clips.db to be encrypted and its side files gone")
        except AssertionError:
            raise AssertionError(f"left beside the library: {side_files()}")
        key = subprocess.run(["secret-tool", "lookup", "service", "vondo", "account", "vondo.databaseKey"],
                             capture_output=True, text=True).stdout
        assert re.fullmatch(r"[0-9a-f]{64}", key), f"the keyring holds no database key: {key!r}"
        assert b"plain secret" not in open(library, "rb").read(), "clip text readable in clips.db"
        assert app.stop() == 0
    except BaseException:
        print(app.log())
        app.stop()
        raise


@check
def no_display_gives_a_clear_message():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run([VONDO], capture_output=True, text=True, env=env, timeout=20)
    assert done.returncode == 1, f"exit code {done.returncode}"
    assert "could not open a display" in done.stderr, done.stderr
    assert "Segmentation" not in done.stderr


def main():
    failed = 0
    for fn in CHECKS:
        name = fn.__name__.replace("_", " ")
        started = time.monotonic()
        try:
            fn()
            print(f"ok   {name} ({time.monotonic() - started:.1f} s)")
        except BaseException:
            failed += 1
            print(f"FAIL {name}")
            traceback.print_exc()
    print(f"{len(CHECKS) - failed} of {len(CHECKS)} desktop checks passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
