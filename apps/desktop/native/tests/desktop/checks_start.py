"""Start-up, later launches, links handed over, a lost web process, the library encrypted at start and
what a run leaves for other users to read."""
import contextlib
import json
import os
import re
import signal
import subprocess
import tempfile
import time
import uuid

from session_tools import Clipboard, fresh_home
from harness import (
    ARTIFACTS, App, CAPTURE_OWNER, Library, PROBE, VONDO, check, copy_and_wait, holds_for, launch, noise_png,
    running, settle, viewable, wait_for,
)


@check
def starts_hidden_and_hands_over_later_launches():
    with running() as app:
        app.wait_pages()
        # The test session has no desktop portal: the registration failure is logged, start-up goes on.
        app.wait_log(r"\[vondo:portal \d+\] app id not registered: ")
        holds_for(lambda: not viewable("Vondo"), 0.5, "the main window is shown at a plain first start")
        assert not viewable("Vondo Paste Strip"), "the strip is shown at start"

        assert launch("--started-by-agent") == 0
        holds_for(lambda: not viewable("Vondo"), 1.0, "--started-by-agent showed the main window")

        assert launch("--strip") == 0
        wait_for(lambda: viewable("Vondo Paste Strip"), "the strip to be shown")
        assert not viewable("Vondo"), "--strip also showed the main window"
        # A second toggle turns the strip passive and never hides it; Escape in the strip does.
        assert launch("--strip") == 0
        app.wait_log(r"toggle: visible=true")
        strip = viewable("Vondo Paste Strip")
        assert strip, "a second toggle hid the strip"
        subprocess.run(["xdotool", "windowfocus", "--sync", str(int(strip, 16)), "key", "Escape"], timeout=10)
        wait_for(lambda: not viewable("Vondo Paste Strip"), "the strip to be hidden again")

        assert launch("vondo://v1/view/settings") == 0
        wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
        app.wait_log(r"\[vondo:activation \d+\] queued 1 link\(s\)")

        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "main-window.png")
        settle(wid)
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
    env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="vondo-nobus-", dir=os.environ["HOME"])
    with running(env=env) as app:
        app.wait_log(r"found no session bus")
        app.wait_pages()


@check
def a_crashed_web_process_is_started_again_and_the_main_page_loads_again():
    home, env = fresh_home()
    library = Library(home)
    with Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        app.wait_pages()
        children = subprocess.run(["pgrep", "-P", str(app.proc.pid), "WebKitWebProces"], capture_output=True,
                                  text=True).stdout.split()
        assert len(children) == 1, children
        os.kill(int(children[0]), signal.SIGKILL)
        app.wait_log(r"web process crashed window=main; loading the page again")
        wait_for(lambda: len(re.findall(r"page loaded window=main ", app.log())) == 2, "the main page to load again")
        # The reloaded main window owns capture again.
        copy_and_wait(clipboard, library, f"copied after the crash {uuid.uuid4()}")


@check
def a_plain_library_is_encrypted_at_start_and_no_plaintext_stays():
    import sqlite3
    home = tempfile.mkdtemp(prefix="vondo-home-", dir=os.environ["HOME"])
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
        raise


@check
def no_display_gives_a_clear_message():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run([VONDO], capture_output=True, text=True, env=env, timeout=20)
    assert done.returncode == 1, f"exit code {done.returncode}"
    assert "could not open a display" in done.stderr, done.stderr
    assert "Segmentation" not in done.stderr


@check
def only_vondo_links_are_queued_and_equal_links_count_twice():
    with running() as app:
        app.wait_pages()
        # The scheme is case-sensitive: these reach no queue (the later launch still shows the window).
        assert launch("VONDO://v1/view/latest") == 0
        assert launch("xvondo://v1/view/latest") == 0
        wait_for(lambda: viewable("Vondo"), "the main window to be shown")
        # Later launches are handed over in order: by the time this one's links are queued, the two before
        # it have been read.
        assert launch("vondo://v1/search?q=a", "vondo://v1/search?q=a") == 0
        app.wait_log(r"\[vondo:activation \d+\] queued 2 link\(s\)")
        queued = re.findall(r"\[vondo:activation \d+\] queued \d+ link", app.log())
        assert len(queued) == 1, f"a link of another scheme was queued: {queued}"


@check
def a_restart_sweeps_picture_exports_and_keeps_the_drag_icon():
    home, env = fresh_home()
    cache = os.path.join(env["XDG_CACHE_HOME"], "com.vondo.desktop", "drag-exports")
    for export in ("1700000000000000001", "1700000000000000002"):
        os.makedirs(os.path.join(cache, export))
        with open(os.path.join(cache, export, "picture.png"), "wb") as f:
            f.write(noise_png(4, 4))
    with open(os.path.join(cache, "vondo-drag.png"), "wb") as f:
        f.write(noise_png(8, 8))
    with running(env=env) as app:
        app.wait_pages()
        wait_for(lambda: sorted(os.listdir(cache)) == ["vondo-drag.png"], "the sweep to leave only the drag icon")
        assert oct(os.stat(cache).st_mode & 0o777) == "0o700", oct(os.stat(cache).st_mode)


def end_leftovers(uid, session_home):
    """The session's keyring daemon can outlive it: whatever of that user still runs in that session's
    home is given a few seconds to end, then stopped, so that the machine is left as it was found."""
    def leftovers():
        found = []
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.stat(f"/proc/{entry}").st_uid != uid:
                    continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if f"HOME={session_home}".encode() in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
        return found
    deadline = time.monotonic() + 5
    while leftovers() and time.monotonic() < deadline:
        time.sleep(0.1)
    for pid in leftovers():
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGTERM)


def run_as_another_user():
    """private_run.py's report of one run as a user other than root, in a desktop session of that user.
    As root, the run is made as `nobody` (the machine's own unprivileged user, so nothing is added to
    the machine); the session and everything in it end with the run."""
    here = os.path.dirname(os.path.abspath(__file__))
    inner = ["/usr/bin/python3", os.path.join(here, "private_run.py"), VONDO, PROBE]
    if os.geteuid() != 0:
        done = subprocess.run(inner, capture_output=True, text=True, timeout=240)
    else:
        import pwd
        nobody = pwd.getpwnam("nobody")
        session = os.path.join(here, "..", "..", "..", "..", "..", "scripts", "desktop-session")
        as_nobody = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups",
                     "env", f"HOME={nobody.pw_dir}"]
        reach = subprocess.run([*as_nobody, "test", "-x", VONDO, "-a", "-r", inner[1], "-a", "-x", PROBE])
        assert reach.returncode == 0, f"nobody cannot run {VONDO} and {inner[1]}: a folder above them is closed"
        # A sanitizer build's options go along into that session (its report folder is root's).
        carried = [f"{name}={re.sub(r'(^|:)log_path=[^:]*', '', os.environ[name])}"
                   for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS") if name in os.environ]
        done = subprocess.run([*as_nobody, f"VONDO_SESSION_ENV={' '.join(carried)}", os.path.abspath(session), *inner],
                              capture_output=True, text=True, timeout=240)
        if done.stdout.strip():
            end_leftovers(nobody.pw_uid, json.loads(done.stdout.strip().splitlines()[-1])["session_home"])
    assert done.returncode == 0 and done.stdout.strip(), f"the run failed: {done.stdout}\n{done.stderr[-4000:]}"
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert report["umask"] == "0o22", f"the run was not made with an open umask: {report['umask']}"
    assert report["exit"] == 0, f"quit did not exit with 0 but {report['exit']}:\n{report['log']}"
    return report


@check
def a_run_as_another_user_leaves_no_file_others_can_read():
    report = run_as_another_user()
    assert not report["readable"], "readable by other users:\n  " + "\n  ".join(report["readable"])


@check
def the_web_helpers_of_a_run_as_another_user_cannot_be_read_by_that_user():
    report = run_as_another_user()
    helpers = report["helpers"]
    assert any(name.startswith("WebKitWebProces") for name in helpers), helpers
    assert any(name.startswith("WebKitNetworkPr") for name in helpers), helpers
    readable = {name: outcome for name, outcome in helpers.items() if outcome != "PermissionError"}
    assert not readable, f"another process of the user read their memory: {readable}"
