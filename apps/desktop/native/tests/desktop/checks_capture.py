"""Capture: copies made by other programs become clips, byte for byte, or are refused with their reason."""
import ctypes
import hashlib
import json
import os
import re
import select
import socket
import struct
import time
import uuid

from session_tools import Clipboard, LockedKeyring, fresh_home
from harness import App, CAPTURE_OWNER, Library, check, copy_and_wait, noise_png, running, wait_for, x_client


LARGEST_CLIP = 8_388_608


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
        wait_for(lambda: app.proc.poll() is not None or re.search(r"\[vondo:", app.log()),
                 "the program to start, or the small file system to fail to mount")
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
def a_quit_waits_until_the_queued_copies_are_written():
    home, env = fresh_home()
    library = Library(home)
    nonce = uuid.uuid4()
    firsts = [f"queued at quit {i} {nonce}" for i in range(5)]
    with Clipboard() as clipboard, running(env=env) as app:
        app.wait_log(CAPTURE_OWNER)
        # Long texts one after another, each handed over before the next replaces it: the window's queue
        # still holds some of them when the quit comes (a session's end, as SIGTERM).
        for n, first in enumerate(firsts, 1):
            clipboard.copy(text_of(first, 3 * 1024 * 1024))
            wait_for(lambda: len(re.findall(r"capture\.queue\.enqueue fields=", app.log())) == n,
                     f"copy {n} to be queued", timeout=20)
        app.proc.terminate()
        assert app.proc.wait(timeout=15) == 0
        [waited] = [json.loads(m.group(1)) for m in re.finditer(r"capture\.quit\.wait fields=(\{.*\})$", app.log(), re.M)]
        assert waited["queued"] >= 1, waited
        assert re.search(r"quit: the queued copies are written, quitting now", app.log()), "the owner never answered"
    for first in firsts:
        assert len(library.clips(first)) == 1, f"{first!r} was lost at quit"
