"""Times the paste strip and the HUD at the X server, and the web process's memory with a full strip.

    scripts/desktop-session /usr/bin/python3 bench/strip.py build/vondo [runs=20]

- toggle → strip mapped: a later launch with --strip until `xdotool search --sync --onlyvisible` finds
  the strip; Escape in the strip hides it again between runs.
- copy → HUD helper mapped: a copy made with xclip until the helper's popup is mapped. The capture of
  the copy is included, so the figure is an upper bound of `show_hud` → mapped.
- web-process PSS with the strip hidden and then shown with 81 clips in the library (root can read
  smaps_rollup; else the figure is None).
"""
import json
import os
import statistics
import subprocess
import sys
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


def main():
    home, env = fresh_home()
    app = App(vondo, env=env)
    app.wait_line("page loaded window=strip ")
    app.wait_line("capture.listener.install")
    library = Library(probe, home)
    library_kv = json.dumps({"hudEnabled": True, "hudOffByDefault": True, "hudPosition": "top"})
    app.stop()
    library.write("INSERT INTO kv (key, value) VALUES ('settings', ?1) ON CONFLICT(key) DO UPDATE SET value = ?1",
                  library_kv)
    app = App(vondo, env=env)
    app.wait_line("page loaded window=strip ")
    app.wait_line("capture.listener.install")
    time.sleep(2)

    toggles = []
    for _ in range(runs):
        began = time.monotonic()
        subprocess.run([vondo, "--strip"], env=env, timeout=20, capture_output=True)
        [wid] = search("--sync", "--onlyvisible", "--name", STRIP)[:1]
        toggles.append(time.monotonic() - began)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "Escape"], timeout=10)
        deadline = time.monotonic() + 5
        while search("--onlyvisible", "--name", STRIP) and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)

    print(f"toggle -> strip mapped: median {statistics.median(toggles) * 1000:.0f} ms, "
          f"max {max(toggles) * 1000:.0f} ms ({runs} runs; target <= 150 ms)", flush=True)
    helpers = []
    with Clipboard() as clipboard:
        for i in range(runs):
            began = time.monotonic()
            clipboard.copy(f"bench hud {i} {uuid.uuid4()}".encode())
            deadline = time.monotonic() + 20
            popup = None
            while popup is None and time.monotonic() < deadline:
                for pid in tree(app.proc.pid)[1:]:
                    if "--linux-hud-helper" in cmdline(pid):
                        found = search("--onlyvisible", "--pid", str(pid))
                        if found:
                            popup = found[0]
                time.sleep(0.002)
            mapped = time.monotonic()
            helpers.append(mapped - began)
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
    app.stop()

    load = os.getloadavg()
    print(f"load average while measuring: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} CPUs")
    print(f"copy -> HUD helper mapped (capture included): median {statistics.median(helpers) * 1000:.0f} ms, "
          f"max {max(helpers) * 1000:.0f} ms ({runs} runs; target for show_hud alone <= 400 ms)")
    rss_h, pss_h, _ = hidden
    rss_s, pss_s, _ = shown
    print(f"web processes: strip hidden RSS {rss_h:.0f} MiB PSS {pss_h}; strip shown with 81 clips RSS {rss_s:.0f} MiB "
          f"PSS {pss_s}; PSS difference "
          f"{(pss_s - pss_h) if pss_s is not None and pss_h is not None else None} MiB (target <= 80 MiB)")


if __name__ == "__main__":
    main()
