"""Times the paste strip and the HUD at the X server, and the web process's memory with a full strip.

    scripts/desktop-session /usr/bin/python3 bench/strip.py build/vondo [runs=20]

Both times start at the running instance's own log line and end when the X server reports the window
mapped (a MapNotify among the root window's children, read from `xev`), so neither includes a second
launch or the capture of a copy:
- toggle → strip mapped: a later launch with --strip makes the instance toggle; from its "strip" line
  "toggle: visible=false …" to the strip's MapNotify. Escape in the strip hides it again between runs.
  The first summon makes the strip's page: from its toggle line to the page's first "strip.list.shown".
- show_hud → helper mapped: a copy made with xclip makes the main window raise a "Saved" alert; from the
  "hud" line "raise seq=…" to the first MapNotify after it (the helper's popup).
- web-process PSS with the strip hidden and then shown with 81 clips in the library (root can read
  smaps_rollup; else the figure is None).
The `toast` window is not timed: under Xvfb the helper always starts, so alerts never reach it.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "apps", "desktop", "native", "tests", "desktop"))
from app_tools import App, memory, tree  # noqa: E402
from session_tools import Clipboard, Library, fresh_home  # noqa: E402

vondo = os.path.abspath(sys.argv[1])
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
probe = os.path.join(os.path.dirname(vondo), "vondo_db_probe")
STRIP = "Vondo Paste Strip"


def search(*args, timeout=10):
    done = subprocess.run(["xdotool", "search", *args], capture_output=True, text=True, timeout=timeout)
    return done.stdout.split()


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", errors="replace") as f:
            return f.read()
    except OSError:
        return ""  # ended meanwhile


def web_processes(pid):
    return [p for p in tree(pid) if "WebKitWebProcess" in cmdline(p)]


class MapWatch:
    """Every MapNotify of a top-level window, with the wall-clock time it was read (xev on the root)."""

    def __init__(self):
        self.maps = []
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                     stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        seen_at = None
        for line in self.proc.stdout:
            if line.startswith("MapNotify event"):
                seen_at = time.time()
            elif seen_at is not None:
                found = re.search(r"window (0x[0-9a-f]+)", line)
                if found:
                    self.maps.append((seen_at, int(found.group(1), 16)))
                seen_at = None

    def first_after(self, since, window=None, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for at, wid in list(self.maps):
                if at >= since and (window is None or wid == window):
                    return at
            time.sleep(0.005)
        raise TimeoutError("no window was mapped")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def logged_at(app, pattern, after_count):
    """Epoch seconds of the instance's log lines matching `pattern`, from the `after_count`-th on."""
    app.poll()
    line = re.compile(rf"^\[vondo:\w+ (\d+)\] {pattern}")
    found = [m.group(1) for m in map(line.match, app.text) if m]
    return [int(ms) / 1000 for ms in found[after_count:]]


def wait_logged(app, pattern, after_count, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = logged_at(app, pattern, after_count)
        if found:
            return found[0]
        time.sleep(0.01)
    raise TimeoutError(f"no log line {pattern!r}")


def main():
    home, env = fresh_home()
    app = App(vondo, env=env)
    app.wait_line("page loaded window=main ")
    app.wait_line("capture.listener.install")
    library = Library(probe, home)
    library_kv = json.dumps({"hudEnabled": True, "hudOffByDefault": True, "hudPosition": "top"})
    app.stop()
    library.write("INSERT INTO kv (key, value) VALUES ('settings', ?1) ON CONFLICT(key) DO UPDATE SET value = ?1",
                  library_kv)
    app = App(vondo, env=env)
    app.wait_line("page loaded window=main ")
    app.wait_line("capture.listener.install")
    time.sleep(2)

    watch = MapWatch()
    time.sleep(0.5)
    toggles = []
    first_list = None
    for run in range(runs):
        before = len(logged_at(app, "toggle: visible=false", 0))
        subprocess.run([vondo, "--strip"], env=env, timeout=20, capture_output=True)
        [wid] = search("--sync", "--onlyvisible", "--name", STRIP)[:1]
        began = wait_logged(app, "toggle: visible=false", before)
        toggles.append(watch.first_after(began, int(wid)) - began)
        if run == 0:
            # The first summon makes the strip's page: the time until it shows its list.
            first_list = wait_logged(app, r"strip\.list\.shown ", 0) - began
        subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "Escape"], timeout=10)
        deadline = time.monotonic() + 5
        while search("--onlyvisible", "--name", STRIP) and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)

    print(f"toggle -> strip mapped: median {statistics.median(toggles) * 1000:.0f} ms, "
          f"max {max(toggles) * 1000:.0f} ms ({runs} runs; target <= 150 ms)", flush=True)
    print(f"first toggle -> strip list shown: {first_list * 1000:.0f} ms", flush=True)
    helpers = []
    with Clipboard() as clipboard:
        for i in range(runs):
            before = len(logged_at(app, "raise seq=", 0))
            clipboard.copy(f"bench hud {i} {uuid.uuid4()}".encode())
            # The capture may raise "Saving" and then "Saved"; the first raise is timed.
            began = wait_logged(app, "raise seq=", before)
            helpers.append(watch.first_after(began) - began)
            time.sleep(0.6)
        hidden = memory(web_processes(app.proc.pid))
        for i in range(81 - runs):
            clipboard.copy(f"bench filler {i} {uuid.uuid4()}".encode())
            time.sleep(0.15)
    time.sleep(2)
    subprocess.run([vondo, "--strip"], env=env, timeout=20, capture_output=True)
    search("--sync", "--onlyvisible", "--name", STRIP)
    time.sleep(3)
    shown = memory(web_processes(app.proc.pid))
    watch.stop()
    app.stop()

    load = os.getloadavg()
    print(f"load average while measuring: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} CPUs")
    print(f"show_hud -> HUD helper mapped: median {statistics.median(helpers) * 1000:.0f} ms, "
          f"max {max(helpers) * 1000:.0f} ms ({runs} runs; target <= 400 ms)")
    rss_h, pss_h, _ = hidden
    rss_s, pss_s, _ = shown
    mib = lambda value: "None" if value is None else f"{value:.0f}"
    print(f"web processes: strip hidden RSS {rss_h:.0f} MiB PSS {mib(pss_h)} MiB; strip shown with 81 clips RSS "
          f"{rss_s:.0f} MiB PSS {mib(pss_s)} MiB; PSS difference "
          f"{mib(pss_s - pss_h if pss_s is not None and pss_h is not None else None)} MiB (target <= 80 MiB)")


if __name__ == "__main__":
    main()
