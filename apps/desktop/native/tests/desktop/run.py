#!/usr/bin/python3
"""End-to-end checks of the whole program in a private desktop session.

Run inside scripts/desktop-session (it gives the X display, session bus and keyring):
    scripts/desktop-session /usr/bin/python3 apps/desktop/native/tests/desktop/run.py build/vondo

Each check starts the real executable, drives it the way a user or another program would (later
launches, signals, the X server's view of its windows, copies made with `xclip`) and fails loudly with
the program's log. The library is read beside the running program with vondo_db_probe, the second
argument (default: beside the executable).
"""
import contextlib
import ctypes
import hashlib
import json
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import uuid
import zlib

import session_tools
from session_tools import Clipboard, LockedKeyring, fresh_home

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


# ---------------------------------------------------------------------------------------------
# Capture: copies made by another program, read back from the library and the diagnostic log

CAPTURE_OWNER = r"capture\.listener\.install "
LARGEST_CLIP = 8_388_608


class Library(session_tools.Library):
    def __init__(self, home, wrapper=()):
        super().__init__(PROBE, home, wrapper)

    def clips(self, preview):
        return self.query("SELECT id, type, meta, blob, created_at, updated_at, deleted_at FROM clips "
                          "WHERE preview = ?1", preview)


def capture_steps(log, step):
    """The fields of each capture-log line of one step, in order (the window's log, forwarded)."""
    found = []
    for m in re.finditer(r"^\[vondo:ts \d+\] capture\." + re.escape(step) + r" fields=(\{.*\})$", log, re.M):
        found.append(json.loads(m.group(1)))
    return found


def text_of(first_line, size):
    """`size` bytes of UTF-8: the first line, then filler."""
    head = (first_line + "\n").encode()
    return head + b"x" * (size - len(head))


@check
def a_copied_text_becomes_one_clip_and_copying_it_again_bumps_it():
    home, env = fresh_home()
    library = Library(home)
    text = f"copied by another program {uuid.uuid4()}"
    with Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        [first] = copy_and_wait(clipboard, library, text, timeout=1.0)
        assert json.loads(first["meta"]).get("copyCount") is None, first

        # The same content twice in a row is one clipboard change to the program: something else comes between.
        copy_and_wait(clipboard, library, f"{text} in between", "the copy in between to become a clip")
        clipboard.copy(text.encode())
        [again] = wait_for(lambda: [c for c in library.clips(text) if json.loads(c["meta"]).get("copyCount") == 2],
                           "the second copy to bump the clip")
        assert len(library.clips(text)) == 1, library.clips(text)
        assert again["id"] == first["id"] and again["created_at"] == first["created_at"], (first, again)
        assert again["updated_at"] > first["updated_at"], (first, again)
        assert json.loads(again["meta"])["lastCopiedAt"] == again["updated_at"], again


@check
def a_text_of_8_mib_is_saved_and_one_byte_more_is_refused_with_its_reason():
    home, env = fresh_home()
    library = Library(home)
    nonce = uuid.uuid4()
    with Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        clipboard.copy(text_of(f"one byte too many {nonce}", LARGEST_CLIP + 1))
        [ignored] = wait_for(lambda: capture_steps(app.log(), "ignored"), "the refusal", timeout=30)
        assert ignored["reason"] == "content is too large to save or sync (9 MB; 8 MB limit)", ignored
        app.wait_log(r"\[vondo:capture\.outcome \d+\] status=ignored ")
        wait_for(lambda: any(p["phase"] == "ignored" for p in capture_steps(app.log(), "progress")),
                 "the phase \"ignored\" to be announced")

        clipboard.copy(text_of(f"just small enough {nonce}", LARGEST_CLIP))
        [saved] = wait_for(lambda: library.clips(f"just small enough {nonce}"), "the 8 MiB text to be saved", timeout=30)
        assert json.loads(saved["blob"])["bytes"] == LARGEST_CLIP, saved
        # The queue handles one payload at a time, so the refused one is long done.
        assert library.clips(f"one byte too many {nonce}") == []


def noise_png(width, height):
    """A PNG of random pixels: it barely compresses, so its file is about width x height x 3 bytes."""
    raw = b"".join(b"\0" + os.urandom(width * 3) for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b"")


@check
def a_1_mib_text_and_a_2_mb_picture_arrive_byte_for_byte():
    home, env = fresh_home()
    library = Library(home)
    first_line = f"a long text {uuid.uuid4()}"
    body = (first_line + "\n").encode()
    while len(body) < 1 << 20:
        body += f"über café naïve — déjà vu 😀 {len(body)}\n".encode()
    text = body[:1 << 20].decode(errors="ignore").encode()  # no character cut in half
    picture = noise_png(1000, 800)
    with Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        clipboard.copy(text)
        [clip] = wait_for(lambda: library.query("SELECT type, hash FROM clips WHERE preview = ?1", first_line),
                          "the long text to become a clip", timeout=30)
        # The content hash covers every byte of the text the window received (it ends in a line feed, trimmed).
        assert clip["hash"] == "sha256:" + hashlib.sha256(b"text:" + text.rstrip(b"\n")).hexdigest(), clip

        # A copied picture file keeps its own bytes (a bitmap on the clipboard is encoded again).
        path = os.path.join(home, "noise.png")
        with open(path, "wb") as f:
            f.write(picture)
        clipboard.copy(f"file://{path}\n".encode(), "text/uri-list")
        [clip] = wait_for(lambda: library.query("SELECT type, blob FROM clips WHERE type = 'image'"),
                          "the picture to become a clip", timeout=30)
        # A blob is named by the SHA-256 of the bytes the window stored.
        blob = json.loads(clip["blob"])
        assert (blob["id"], blob["bytes"]) == (hashlib.sha256(picture).hexdigest(), len(picture)), (blob, len(picture))


@check
def two_fast_copies_are_announced_with_the_counts_1_2_2_1():
    home, env = fresh_home()
    library = Library(home)
    nonce = uuid.uuid4()
    with Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        # The first copy is large, so the second arrives while the first is still being written.
        clipboard.copy(text_of(f"first of two {nonce}", 4 * 1024 * 1024))
        wait_for(lambda: capture_steps(app.log(), "queue.start"), "the first copy to be handled", timeout=30)
        clipboard.copy(f"second of two {nonce}".encode())
        wait_for(lambda: len(capture_steps(app.log(), "queue.done")) == 2, "both copies to be handled", timeout=30)
        progress = [(p["phase"], p["queued"]) for p in capture_steps(app.log(), "progress")]
        assert progress == [("saving", 1), ("saving", 2), ("saved", 2), ("saved", 1)], progress
        assert len(library.clips(f"first of two {nonce}")) == 1
        assert len(library.clips(f"second of two {nonce}")) == 1


@check
def three_equal_clips_at_launch_leave_the_oldest_and_two_purge_records():
    home, env = fresh_home()
    library = Library(home)
    text = f"copied three times {uuid.uuid4()}"
    with Clipboard() as clipboard:
        with running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            [original] = copy_and_wait(clipboard, library, text)
    # Two more clips of the same content, made a second and two seconds later, as a library written
    # with duplicates kept would hold them.
    twins = [str(uuid.uuid4()) for _ in range(2)]
    for offset, twin in enumerate(twins, start=1):
        library.write(
            "INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, expires_at, "
            "collection_ids, created_at, updated_at, deleted_at, hash, fields_clock, members, blob, html) "
            "SELECT ?2, type, content, preview, title, meta, pinned, sensitive, ephemeral, expires_at, collection_ids, "
            "strftime('%Y-%m-%dT%H:%M:%fZ', created_at, ?3), strftime('%Y-%m-%dT%H:%M:%fZ', created_at, ?3), "
            "deleted_at, hash, fields_clock, members, blob, html FROM clips WHERE id = ?1; "
            "INSERT INTO clips_fts (id, title, preview, type, body) "
            "SELECT ?2, title, preview, type, body FROM clips_fts WHERE id = ?1",
            original["id"], twin, f"+{offset} seconds")
    assert len(library.clips(text)) == 3

    with running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        purged = lambda: library.query("SELECT id FROM clip_purge WHERE id IN (?1, ?2) ORDER BY id", *twins)
        wait_for(lambda: len(purged()) == 2 and len(library.clips(text)) == 1, "the duplicate pass")
        [survivor] = library.clips(text)
        assert survivor["id"] == original["id"], (original, survivor)
        meta = json.loads(survivor["meta"])
        assert meta["copyCount"] == 3, meta
        assert meta["lastCopiedAt"] > original["created_at"], meta



def fill_up(path):
    """Writes to the file until its file system has no room left."""
    chunk = b"f" * 65536
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(chunk)
        except OSError as error:
            assert error.errno == 28, error


@check
def a_full_disk_fails_a_capture_as_storage_with_its_reason_and_loses_nothing():
    home, env = fresh_home()
    vondo_dir = os.path.join(home, ".vondo")
    os.makedirs(vondo_dir, mode=0o700)
    # The library's home is a small tmpfs in a mount namespace of the program's own: it goes when the
    # program ends. The program is the process that unshare and sh hand over to (exec).
    wrapper = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
               'mount -t tmpfs -o size=8m,mode=0700 tmpfs "$1" && exec "$2"', "sh", vondo_dir]
    app = App(env=env, wrapper=wrapper)
    try:
        time.sleep(0.5)
        if app.proc.poll() is not None:
            print(f"    skipped: a small file system could not be mounted: {app.log().strip()}")
            app.stop()
            return
        # The program's own view of its home, inside its mount namespace.
        inside = f"/proc/{app.proc.pid}/root{vondo_dir}"
        library = Library(home, wrapper=["nsenter", f"--mount=/proc/{app.proc.pid}/ns/mnt"])
        with Clipboard() as clipboard:
            app.wait_log(CAPTURE_OWNER)
            nonce = uuid.uuid4()
            copy_and_wait(clipboard, library, f"before the disk filled {nonce}", "the first copy to become a clip")

            fill_up(os.path.join(inside, "filler"))
            failures = lambda count: (lambda f: f if len(f) == count else None)(capture_steps(app.log(), "failed"))
            short = f"a short text on a full disk {nonce}"
            clipboard.copy(short.encode())
            # A short copy may still fit in the room the write-ahead log already holds (it is reused after
            # each checkpoint); then it is stored, else it fails.
            wait_for(lambda: failures(1) or library.clips(short), "the short copy to fail or be stored")
            short_failed = failures(1) is not None
            clipboard.copy(text_of(f"a long text on a full disk {nonce}", 2 * 1024 * 1024))  # kept as a blob
            for failed in wait_for(lambda: failures(2 if short_failed else 1), "the long copy to fail", timeout=30):
                assert failed["errorCategory"] == "storage" and failed["errorReason"] == "disk full", failed
                assert str(nonce) not in json.dumps(failed), failed
            if short_failed:
                app.wait_log(r"\[vondo:storage \d+\] write failed: storage failure: disk full \(")
            app.wait_log(r"\[vondo:storage \d+\] storage failure: disk full \(Unable to write blob: ")
            blobs = os.path.join(inside, "blobs")
            parts = [name for name in os.listdir(blobs) if name.endswith(".part")] if os.path.isdir(blobs) else []
            assert parts == [], f"failed blob writes left {parts}"

            # With room again, nothing was lost and copies are saved again.
            os.unlink(os.path.join(inside, "filler"))
            copy_and_wait(clipboard, library, f"after the disk emptied {nonce}", "the copy after to become a clip")
            assert len(library.clips(f"before the disk filled {nonce}")) == 1
            assert len(library.clips(short)) == (0 if short_failed else 1)
        assert app.stop() == 0
    except BaseException:
        print(app.log())
        app.stop()
        raise


HELD_COPIES = 16  # copies the program holds while no window owns capture


@check
def a_locked_keyring_holds_copies_up_to_the_bound_and_start_completes_on_unlock():
    home, env = fresh_home()
    library = Library(home)
    nonce = uuid.uuid4()
    copies = [f"copied while locked {i} {nonce}" for i in range(HELD_COPIES + 2)]
    with LockedKeyring() as keyring, Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(r"\[vondo:keyring \d+\] locked", timeout=5)
        app.wait_pages()
        held = lambda: len(re.findall(r"^\[vondo:capture\.native\.buffer \d+\] ", app.log(), re.M))
        for n, text in enumerate(copies, start=1):
            clipboard.copy(text.encode())
            wait_for(lambda: held() >= n, f"copy {n} to be held")
        drops = re.findall(r"^\[vondo:capture\.native\.dropped \d+\] (.*)$", app.log(), re.M)
        assert len(drops) == 2 and all("kind=text" in d for d in drops), drops
        assert nonce.hex not in app.log() and str(nonce) not in app.log(), "copied text in the log"
        assert not re.search(CAPTURE_OWNER, app.log()), "capture was claimed while the keyring was locked"

        keyring.unlock()
        app.wait_log(r"\[vondo:keyring \d+\] unlocked")
        app.wait_log(CAPTURE_OWNER)
        for text in copies[2:]:
            wait_for(lambda: library.clips(text), f"the held copy {text!r} to become a clip")
        for text in copies[:2]:
            assert library.clips(text) == [], f"the dropped copy {text!r} became a clip"
        copy_and_wait(clipboard, library, f"copied after the unlock {nonce}", "a new copy to become a clip")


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


def asked_for(client, target, timeout=5.0):
    """Waits for the client's "request TARGET" line: a reader has started reading that target from it."""
    wanted, seen = f"request {target}\n".encode(), b""
    deadline = time.monotonic() + timeout
    while wanted not in seen:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([client.stdout], [], [], left)[0]:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for a read of {target}")
        chunk = os.read(client.stdout.fileno(), 4096)
        if not chunk:
            raise AssertionError(f"vondo_x_client ended before a read of {target}")
        seen += chunk


@check
def copies_from_a_focused_password_manager_or_marked_secret_are_refused():
    home, env = fresh_home()
    library = Library(home)
    nonce = uuid.uuid4()
    with Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        # The display has no window manager: the client names its own window the active one.
        with x_client("focus", "keepassxc", "KeePassXC"):
            clipboard.copy(f"focused password {nonce}".encode())
            [ignored] = wait_for(lambda: capture_steps(app.log(), "ignored"), "the refusal")
            assert ignored["reason"] == "known-secret-app" and ignored["sourceApp"] == "KeePassXC", ignored

        # A password manager's hint on the copy itself, with no focused application known.
        with x_client("own", "UTF8_STRING", f"hinted password {nonce}", "x-kde-passwordManagerHint", "secret"):
            wait_for(lambda: len(re.findall(r"\[vondo:capture\.outcome \d+\] status=ignored sourceAppKnown=false",
                                            app.log())) == 1, "the refusal of the hinted copy")
            copy_and_wait(clipboard, library, f"ordinary text {nonce}", "the next copy to become a clip")
        assert library.clips(f"focused password {nonce}") == []
        assert library.clips(f"hinted password {nonce}") == []
        assert f"password {nonce}" not in app.log()


@check
def an_owner_that_drips_its_data_does_not_stop_capture():
    home, env = fresh_home()
    library = Library(home)
    text = f"copied while another owner drips {uuid.uuid4()}"
    with Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        with x_client("own", "--drip", "400", "UTF8_STRING", "one byte at a time") as owner:
            asked_for(owner, "UTF8_STRING")  # capture is now reading from it
            copy_and_wait(clipboard, library, text, timeout=5.0)
        app.wait_log(r"\[vondo:clipboard \d+\] read of UTF8_STRING abandoned: ")


SYS_PIDFD_GETFD = 438
POLL_SYSCALLS = {"7", "271"}  # poll, ppoll on x86-64


def cut_x_connection(pid, thread_name):
    """Cuts the X connection that one thread of the program waits on, as a lost connection does: finds
    the thread by name, reads the first descriptor of the poll it sits in (from /proc), takes a copy of
    it with pidfd_getfd and shuts the socket down. Answers the descriptor's number."""
    def waiting_fd():
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() != thread_name:
                    continue
            with open(f"/proc/{pid}/task/{tid}/syscall") as f:
                call = f.read().split()
            if call[0] not in POLL_SYSCALLS:
                return None
            with open(f"/proc/{pid}/mem", "rb") as mem:
                mem.seek(int(call[1], 16))
                fd, _events, _revents = struct.unpack("ihh", mem.read(8))
            return fd if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:") else None
        raise AssertionError(f"no thread {thread_name} in process {pid}")

    fd = wait_for(waiting_fd, f"the {thread_name} thread to wait on its connection", timeout=5.0)
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = os.pidfd_open(pid)
    try:
        copy = libc.syscall(SYS_PIDFD_GETFD, pidfd, fd, 0)
        if copy < 0:
            raise OSError(ctypes.get_errno(), "pidfd_getfd")
    finally:
        os.close(pidfd)
    connection = socket.socket(fileno=copy)
    try:
        connection.shutdown(socket.SHUT_RDWR)
    finally:
        connection.close()
    return fd


@check
def a_copy_after_the_watchers_x_connection_is_lost_is_still_captured():
    home, env = fresh_home()
    library = Library(home)
    nonce = uuid.uuid4()
    with Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        copy_and_wait(clipboard, library, f"while the watcher listens {nonce}", "the first copy to become a clip")
        # Linux keeps 15 bytes of a thread's name.
        cut_x_connection(app.proc.pid, "vondo-clipboard")
        app.wait_log(r"\[vondo:clipboard-watch \d+\] stopped: the X11 connection was lost", timeout=5.0)
        # Capture now polls the clipboard over its own connection.
        for n in range(2):
            text = f"copied after the watcher was cut off {n} {nonce}"
            copy_and_wait(clipboard, library, text, f"copy {n} after the loss to become a clip", timeout=5.0)
        assert app.proc.poll() is None, "the program ended"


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
        time.sleep(0.5)
        assert "queued" not in app.log(), "a link of another scheme was queued"
        assert launch("vondo://v1/search?q=a", "vondo://v1/search?q=a") == 0
        app.wait_log(r"\[vondo:activation \d+\] queued 2 link\(s\)")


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


# ---- Paste strip and HUD ---------------------------------------------------------------------------


def screenshot(wid, name):
    """Saves the X window `wid` as artifacts/screens/<name>.png (imagemagick's import); returns the path.
    A web page may paint a moment after its log says it is ready: a picture of one flat colour is taken
    again, for up to 5 s."""
    folder = os.path.join(ARTIFACTS, "screens")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{name}.png")
    deadline = time.monotonic() + 5
    while True:
        subprocess.run(["import", "-window", wid, path], check=True, timeout=30, capture_output=True)
        colours = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True, timeout=30)
        if colours.stdout.strip() != "1" or time.monotonic() > deadline:
            return path
        time.sleep(0.25)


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
            time.sleep(0.5)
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
            time.sleep(0.5)
            print(f"    screenshot: {screenshot(strip, f'strip-empty-{theme}')}")
            if theme == "dark":
                continue
            library = Library(home)
            with Clipboard() as clipboard:
                copy_and_wait(clipboard, library, f"no alert for this {uuid.uuid4()}")
            time.sleep(1.5)
            assert not hud_helpers(app), "a HUD helper started while the HUD is off"
            assert "hud helper:" not in app.log()
            # Neither the toast window nor the main window (hidden at start) is on screen. Only this
            # instance's windows count: the previous check's alert popup may still be fading out.
            shown = [subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout.strip()
                     for wid in subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid)],
                                               capture_output=True, text=True).stdout.split()]
            assert "Vondo" not in shown, shown


# ---- Global shortcuts --------------------------------------------------------------------------------

PROBE_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "probe_entry.py")


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=10)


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
        wait_for(lambda: viewable("Vondo Paste Strip"), "Ctrl+Alt+V to show the strip")
        time.sleep(0.6)  # past the window manager's own focus change after a show
        # A second press reaches the shown strip (without a window manager it re-homes rather than hides).
        xdotool("key", "ctrl+alt+v")
        app.wait_log(r"toggle: visible=true ")
        assert len(re.findall(r"summon shortcut received; deferring toggle", app.log())) == 2, app.log()
        # The strip's Escape comes through the same grabs and hides it.
        time.sleep(0.6)
        xdotool("key", "Escape")
        wait_for(lambda: viewable("Vondo Paste Strip") is None, "Escape to hide the strip")
        # Shown focused this time: the Escape press takes the strip's focus, which makes it let go of its
        # grabs and take them again before the press is read; the press still arrives.
        xdotool("key", "ctrl+alt+v")
        wait_for(lambda: viewable("Vondo Paste Strip"), "Ctrl+Alt+V to show the strip again")
        app.wait_log(r"opens-focused setting: promoted")
        time.sleep(0.6)
        xdotool("key", "Escape")
        wait_for(lambda: viewable("Vondo Paste Strip") is None, "Escape to hide the focused strip")
        # Ctrl+Alt+N belongs to the other client: the new-clip composer does not open.
        xdotool("key", "ctrl+alt+n")
        time.sleep(1.0)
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
        time.sleep(0.5)
        print(f"    screenshot: {screenshot(strip, 'strip-passive-light')}")
        xdotool("key", "alt+2")
        entry_text_becomes(probe, older)
        app.wait_log(r"paste index shortcut released: index=2")
        wait_for(lambda: viewable("Vondo Paste Strip") is None, "the strip to step aside for the paste")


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
            time.sleep(0.6)  # past the window manager's own focus change after a show
            # The window's own shortcut opens the stack page with its three clips.
            xdotool("windowfocus", "--sync", str(int(main, 16)))
            xdotool("key", "ctrl+shift+s")
            time.sleep(1.0)
            print(f"    screenshot: {screenshot(main, f'paste-stack-queued-{theme}')}")
            # The start-stack shortcut, pressed in the application the run then pastes into: a run pauses
            # when another application comes to the front.
            xdotool("windowfocus", "--sync", str(probe_window))
            xdotool("key", "ctrl+alt+s")
            app.wait_log(r"\[vondo:paste-stack \d+\] run started: texts=3")
            time.sleep(0.5)
            print(f"    screenshot: {screenshot(main, f'paste-stack-run-{theme}')}")

            # Each Ctrl+V in the window behind reaches the run's grab and pastes the next text there. The
            # step lets go of the grab for its own keystroke and takes it again after a short wait: the
            # next press comes after that, as a person's would.
            xdotool("windowfocus", "--sync", str(probe_window))
            for n in range(1, len(texts) + 1):
                xdotool("key", "ctrl+v")
                entry_text_becomes(probe, "".join(texts[:n]))
                time.sleep(1.0)
            # The run is over and the grab gone: a press reaches the entry itself, which pastes the last text.
            xdotool("key", "ctrl+v")
            entry_text_becomes(probe, "".join(texts) + texts[-1])


# ---- Main window frame -----------------------------------------------------------------------------


@check
def dragging_the_main_windows_title_bar_moves_the_window():
    home, env = fresh_home()
    with running(env=env) as app:
        app.wait_pages()
        assert launch(env=env) == 0
        wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
        time.sleep(1.0)  # the page paints its title bar
        print(f"    screenshot: {screenshot(wid, 'main-window-frame')}")
        x, y, width, _ = window_geometry(wid)
        # The empty stretch beside the program's mark, 20 px down: inside the 42 px title bar.
        start = (x + width // 6, y + 20)
        xdotool("mousemove", "--sync", str(start[0]), str(start[1]))
        xdotool("mousedown", "1")
        time.sleep(0.3)  # the page asks for the move after its own pointerdown
        for step in range(1, 9):
            xdotool("mousemove", "--sync", str(start[0] + 15 * step), str(start[1] + 10 * step))
            time.sleep(0.03)
        xdotool("mouseup", "1")
        moved = wait_for(lambda: (lambda g: g if g[:2] != (x, y) else None)(window_geometry(wid)),
                         "the window to follow the pointer", timeout=5)
        assert abs(moved[0] - (x + 120)) <= 4 and abs(moved[1] - (y + 80)) <= 4, \
            f"the window moved from {(x, y)} to {moved[:2]}, expected about {(x + 120, y + 80)}"


def main_list_shown(app):
    """The main window's drawn lists, oldest first: (count, firstClipId) of each `main.list.shown`."""
    return [(fields.get("count"), fields.get("firstClipId"))
            for fields in (json.loads(m.group(1)) for m in re.finditer(r"main\.list\.shown fields=(\{.*\})$", app.log(), re.M))]


@check
def a_text_copied_with_xclip_becomes_the_main_windows_first_card():
    for theme in ("light", "dark"):
        home, env = settings_home({"hudOffByDefault": True, "theme": theme})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        with Clipboard() as clipboard, running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            wait_for(lambda: main_list_shown(app), "the main window to draw its library")
            text = f"first card {uuid.uuid4()}"
            started = time.monotonic()
            clipboard.copy(text.encode())
            first = wait_for(lambda: next((clip for _, clip in main_list_shown(app) if clip is not None), None),
                             "a first card in the main window", timeout=10)
            elapsed = time.monotonic() - started
            [clip] = wait_for(lambda: library.clips(text), "the copy to become a clip")
            assert first == clip["id"], (first, clip["id"])
            time.sleep(0.5)
            print(f"    first card after {elapsed * 1000:.0f} ms; screenshot: {screenshot(wid, f'main-first-card-{theme}')}")


@check
def copies_of_several_kinds_fill_the_library_grid():
    texts = [
        "https://example.org/articles/grid-layout",
        "const columns = Math.floor((width + 14) / 222);",
        "#0d9488",
        "grid.check@example.org",
        "+1 415 555 0199",
        "Meeting notes: the grid pages as you scroll and keeps its focus.",
    ]
    for theme in ("light", "dark"):
        home, env = settings_home({"hudOffByDefault": True, "theme": theme})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        with Clipboard() as clipboard, running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            for text in texts:
                copy_and_wait(clipboard, library, text)
            count = wait_for(lambda: next((c for c, _ in reversed(main_list_shown(app)) if c and c >= len(texts)), None),
                             "the grid to show every copy", timeout=15)
            assert count >= len(texts), count
            time.sleep(0.5)
            print(f"    screenshot: {screenshot(wid, f'library-grid-{theme}')}")


# ---- First run ---------------------------------------------------------------------------------------

# Each step of the first-run flow, the button that leaves it, and how many Tabs lead there from the
# step's main button, which holds the focus when the step opens.
FIRST_RUN_STEPS = (("welcome", "Get started", 0), ("how", "Continue", 0), ("permissions", "Continue", 0),
                   ("models", "Skip for now", 1), ("pairing", "Skip for now", 2))


def stored_onboarding(home):
    text = session_tools.page_storage(home, session_tools.ONBOARDING_KEY)
    return json.loads(text) if text else None


def finish_first_run_once(home, wid, theme):
    """Goes through the first-run flow shown in the main window `wid` with the keyboard alone, from the
    welcome to its end, and saves a screenshot of each step. The page stores every move, so the step
    reached is read from its local storage."""
    xdotool("windowfocus", "--sync", str(int(wid, 16)))
    for step, button, tabs in FIRST_RUN_STEPS:
        time.sleep(0.6)  # the step fades in
        print(f"    screenshot: {screenshot(wid, f'first-run-{step}-{theme}')}")
        for _ in range(tabs):
            xdotool("key", "Tab")
        xdotool("key", "Return")
        after = {"version": 2, "dismissed": True, "step": "pairing"} if step == "pairing" else None
        if after is None:
            following = FIRST_RUN_STEPS[[name for name, _, _ in FIRST_RUN_STEPS].index(step) + 1][0]
            after = {"version": 2, "dismissed": False, "step": following}
        wait_for(lambda: stored_onboarding(home) == after, f'"{button}" on the step {step} to store {after}', timeout=10)


@check
def a_first_run_shows_the_setup_once_and_the_keyboard_goes_through_it():
    for theme in ("light", "dark"):
        home, env = settings_home({"theme": theme}, first_run=True)
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        assert stored_onboarding(home) is None, "the first start stored progress before any move"
        with running(env=env) as app:
            app.wait_pages()
            wid = wait_for(lambda: viewable("Vondo"), "the main window to show the first-run flow at start")
            finish_first_run_once(home, wid, theme)
            time.sleep(0.8)
            print(f"    screenshot: {screenshot(wid, f'first-run-finished-{theme}')}")
        # Finished for good: the next start keeps the main window hidden.
        with running(env=env) as app:
            app.wait_pages()
            time.sleep(1.5)
            assert not viewable("Vondo"), "the main window showed the flow again after it was finished"
        assert stored_onboarding(home) == {"version": 2, "dismissed": True, "step": "pairing"}


def export_selected_card(wid):
    """Selects the main window's first card from the keyboard and presses the bulk bar's "Save as text
    file": Ctrl+F puts the focus in the search field, Down moves it to the first card and X selects it;
    from the card, Tab passes "Clear", "Add to stack", "Pin" and "Copy all 1 clip" ("Add to collection" is
    disabled without collections)."""
    xdotool("windowfocus", "--sync", str(int(wid, 16)))
    time.sleep(0.2)
    xdotool("key", "ctrl+f")
    time.sleep(0.3)
    xdotool("key", "Down")
    time.sleep(0.3)
    xdotool("key", "x")
    time.sleep(0.5)
    for _ in range(5):
        xdotool("key", "Tab")
    xdotool("key", "Return")


@check
def export_saves_the_selected_clips_as_text_in_downloads_under_a_free_name():
    for theme in ("light", "dark"):
        home, env = settings_home({"hudOffByDefault": True, "theme": theme})
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        library = Library(home)
        downloads = os.path.join(home, "Downloads")

        def exports():
            if not os.path.isdir(downloads):
                return []
            return sorted(name for name in os.listdir(downloads) if re.fullmatch(r"vondo-.*\.txt", name))

        with Clipboard() as clipboard, running(env=env) as app:
            app.wait_log(CAPTURE_OWNER)
            app.wait_pages()
            assert launch(env=env) == 0
            wid = wait_for(lambda: viewable("Vondo"), "the main window to be shown")
            text = f"exported clip {uuid.uuid4()}"
            copy_and_wait(clipboard, library, text)
            wait_for(lambda: any(clip is not None for _, clip in main_list_shown(app)), "the clip's card in the main window")
            time.sleep(0.5)

            export_selected_card(wid)
            [first] = wait_for(exports, "the export in ~/Downloads", timeout=10)
            print(f"    screenshot: {screenshot(wid, f'main-bulk-bar-{theme}')}")
            # A plain click on the selected card takes it out of the selection; then the same export again.
            x, y, _, _ = window_geometry(wid)
            xdotool("mousemove", str(x + 120), str(y + 150))
            time.sleep(0.2)
            xdotool("click", "1")
            time.sleep(0.3)
            export_selected_card(wid)
            both = wait_for(lambda: (lambda names: names if len(names) == 2 else None)(exports()),
                            "a second export beside the first", timeout=10)
        second = next(name for name in both if name != first)
        assert re.fullmatch(r"vondo-all-clips-\d{4}-\d{2}-\d{2}\.txt", first), first
        assert second == first[:-len(".txt")] + " (1).txt", (first, second)
        for name in both:
            path = os.path.join(downloads, name)
            with open(path, encoding="utf-8") as saved:
                assert saved.read() == text, name
            mode = os.stat(path).st_mode & 0o777
            assert mode == 0o600, f"{name} has mode {mode:o}"
        leftovers = [name for name in os.listdir(downloads) if name.startswith(".")]
        assert leftovers == [], f"staging folders left behind: {leftovers}"


# ---- Settings screen ---------------------------------------------------------------------------------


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
            time.sleep(1.0)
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
            time.sleep(0.5)
            print(f"    screenshot: {screenshot(wid, 'settings-shortcuts-capturing-light')}")
            xdotool("key", "ctrl+alt+b")
            wait_for(lambda: stored_setting(library, "hotkey") == "CmdOrCtrl+Alt+B", "the page to save the new summon keys")
            time.sleep(0.5)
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
            time.sleep(1.0)  # the found row's highlight fades
            print(f"    screenshot: {screenshot(wid, f'settings-backup-{theme}')}")
            settings_search(wid, "storage usage")
            time.sleep(1.0)
            print(f"    screenshot: {screenshot(wid, f'settings-history-{theme}')}")
            if theme == "light":
                continue
            # From the search field, Tab passes the fifteen tabs, the five retention choices, "Clean up
            # safely" and "Clear all clips", then reaches "Factory reset…"; its confirmation opens on
            # "Cancel", and the next Tab reaches "Factory reset".
            for _ in range(23):
                xdotool("key", "Tab")
            xdotool("key", "space")
            time.sleep(0.5)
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
            time.sleep(0.5)
            print(f"    screenshot: {screenshot(wid, f'settings-support-{theme}')}")


# ---- Automation links -------------------------------------------------------------------------------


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
            time.sleep(0.5)
            assert viewable("Vondo Paste Strip") is None
            activate("summon")
            strip = wait_for(lambda: viewable("Vondo Paste Strip"), "the strip to be mapped by the portal's summon")
            time.sleep(0.5)
            print(f"    screenshot: {screenshot(strip, f'strip-portal-summon-{theme}')}")
            # A second summon reaches the shown strip (without a window manager it re-homes rather than hides).
            activate("summon")
            app.wait_log(r"toggle: visible=true ")


# ---- Tray ------------------------------------------------------------------------------------------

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
        clipboard.copy(while_paused.encode())
        time.sleep(1.5)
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


def main():
    failed = 0
    # Checks that start the program in the session's own home start as for someone who has used it
    # before; the first run has checks of its own, in homes of their own.
    session_tools.set_page_storage(os.environ["HOME"], session_tools.ONBOARDING_KEY, session_tools.FIRST_RUN_FINISHED)
    # VONDO_CHECKS="word" runs only the checks whose name holds that word (when looking into one failure).
    only = os.environ.get("VONDO_CHECKS", "")
    checks = [fn for fn in CHECKS if only in fn.__name__.replace("_", " ")]
    # A check that fails is run once more: these drive real windows through a window manager and an X
    # server on a shared machine, where a focus change or a map can come late. The first failure is
    # printed whole and the summary names every check that needed the second run; a fault that is
    # there every time fails both.
    second_runs = []
    for fn in checks:
        name = fn.__name__.replace("_", " ")
        for attempt in (1, 2):
            started = time.monotonic()
            try:
                fn()
                print(f"ok   {name} ({time.monotonic() - started:.1f} s){' on the second run' if attempt == 2 else ''}")
                if attempt == 2:
                    second_runs.append(name)
                break
            except KeyboardInterrupt:
                raise
            except BaseException:
                print(f"FAIL {name}{' (run once more)' if attempt == 1 else ''}")
                traceback.print_exc()
                if attempt == 2:
                    failed += 1
    print(f"{len(checks) - failed} of {len(checks)} desktop checks passed")
    for name in second_runs:
        print(f"passed only on its second run: {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
