#!/usr/bin/python3
"""One whole-program run as the user of this desktop session, reported as JSON on stdout: which files
and folders the program left under its home that other users can read, and whether another process of
the same user could read the memory of the program's WebKit helpers while it ran.

Run by the whole-app check of private files as a user other than root, inside a desktop session of that
user (scripts/desktop-session), as: private_run.py VONDO PROBE. The run starts the program in a fresh
home with the umask the session gave it (the program must narrow it itself), copies a text from another
program, shows the strip, reads the helpers' memory from here, quits, and lists the home.
"""
import json
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time

from session_tools import Clipboard, Library, fresh_home

VONDO, PROBE = sys.argv[1], sys.argv[2]


def wait_for(condition, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")


def descendants(root):
    """Every process below `root`, as {pid: name}."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/comm") as f:
                    parents[int(entry)] = (int(fields[1]), f.read().strip())
            except OSError:
                pass
    found, frontier = {}, {root}
    while frontier:
        frontier = {pid for pid, (parent, _) in parents.items() if parent in frontier and pid not in found}
        found.update({pid: parents[pid][1] for pid in frontier})
    return found


def memory_readable(pid):
    """Whether this process can read a byte of the other one's memory: the error text, or "read"."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            start = next(int(line.split("-")[0], 16) for line in f if line.split()[1].startswith("r"))
        with open(f"/proc/{pid}/mem", "rb") as mem:
            mem.seek(start)
            mem.read(16)
        return "read"
    except OSError as error:
        return type(error).__name__


def readable_by_others(home):
    found = []
    for dirpath, dirnames, filenames in os.walk(home):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            info = os.lstat(path)
            if not stat.S_ISLNK(info.st_mode) and info.st_mode & 0o077:
                found.append(f"{oct(info.st_mode & 0o777)} {os.path.relpath(path, home)}")
    return sorted(found)


def main():
    home, env = fresh_home(first_run=True)
    report = {"umask": oct(os.umask(0o022)), "helpers": {}, "session_home": os.environ["HOME"]}
    log = tempfile.NamedTemporaryFile("w+", prefix="vondo-log-", delete=False)
    app = subprocess.Popen([VONDO], stdout=subprocess.DEVNULL, stderr=log, env=env)
    try:
        def logged(pattern):
            with open(log.name, errors="replace") as f:
                return re.search(pattern, f.read())
        wait_for(lambda: logged(r"page loaded window=main "), "the main page")
        wait_for(lambda: logged(r"capture\.listener\.install "), "the clipboard listener")
        library = Library(PROBE, home)
        text = f"a private copy {os.getpid()}"
        with Clipboard() as clipboard:
            clipboard.copy(text.encode())
            wait_for(lambda: library.query("SELECT id FROM clips WHERE preview = ?1", text), "the copy to become a clip")
        subprocess.run([VONDO, "--strip"], env=env, timeout=20, capture_output=True)
        wait_for(lambda: logged(r"page loaded window=strip "), "the strip page")
        helpers = wait_for(lambda: {pid: name for pid, name in descendants(app.pid).items()
                                    if name.startswith(("WebKitWebProces", "WebKitNetworkPr"))} or None,
                           "WebKit's helper processes")
        report["helpers"] = {f"{name} {pid}": memory_readable(pid) for pid, name in sorted(helpers.items())}
    finally:
        if app.poll() is None:
            app.send_signal(signal.SIGTERM)
        try:
            report["exit"] = app.wait(timeout=15)
        except subprocess.TimeoutExpired:
            app.kill()
            report["exit"] = "killed"
        with open(log.name, errors="replace") as f:
            report["log"] = f.read()[-4000:]
        os.unlink(log.name)
    report["readable"] = readable_by_others(home)
    print(json.dumps(report))


if __name__ == "__main__":
    main()
