"""Automation links in the real program:

- link launch -> Settings drawn: with the program running, a later launch `vondo vondo://v1/view/settings`
  hands the link over (by the activation queue and the deep-link event); the time runs from just before
  that launch to the page's "main.settings.shown" line (logged on the frame after the settings were
  drawn). Between runs `vondo://v1/view/latest` closes the settings again. VONDO_BENCH_RUNS launches
  (20 by default); median, 90th percentile and extremes are printed. Target: median <= 700 ms.
- CPU of the web process over 60 s (VONDO_BENCH_IDLE_SECONDS) with the Capture tab's status card shown
  (it reads the capture state every second), as a share of one core. Target: <= 1 %.

  scripts/desktop-session /usr/bin/python3 bench/activation.py build/vondo
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "apps", "desktop", "native", "tests", "desktop"))
from session_tools import fresh_home  # noqa: E402
from app_tools import cpu_seconds, tree, wait_for  # noqa: E402

VONDO = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/vondo")
RUNS = int(os.environ.get("VONDO_BENCH_RUNS", "20"))
IDLE_SECONDS = float(os.environ.get("VONDO_BENCH_IDLE_SECONDS", "60"))
CLAIM = re.compile(r"capture\.owner\.claim \d+\] window=main isOwner=true")
SETTINGS_SHOWN = re.compile(r"main\.settings\.shown fields=")


def web_processes(pid):
    """The program's web processes among its descendants (the kernel keeps 15 characters of a name)."""
    found = []
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(p)
        except OSError:
            continue
    return found


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30, capture_output=True)


def main_window():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vondo$"], capture_output=True,
                           text=True).stdout.split()
    return found[0] if found else None


def main():
    home, env = fresh_home()
    log_file = tempfile.NamedTemporaryFile("w+", prefix="vondo-activation-bench-", delete=False)
    proc = subprocess.Popen([VONDO], stdout=subprocess.DEVNULL, stderr=log_file, env=env)

    def log():
        with open(log_file.name, errors="replace") as f:
            return f.read()

    def later_launch(*args):
        subprocess.run([VONDO, *args], capture_output=True, timeout=30, env=env, check=True)

    try:
        wait_for(lambda: CLAIM.search(log()), "the main window to own capture", 120, sleep=0.002)
        later_launch()
        time.sleep(2.0)
        times = []
        for _ in range(RUNS):
            before = len(SETTINGS_SHOWN.findall(log()))
            began = time.monotonic()
            later_launch("vondo://v1/view/settings")
            wait_for(lambda: len(SETTINGS_SHOWN.findall(log())) > before, "the settings to be drawn", 30, sleep=0.002)
            times.append((time.monotonic() - began) * 1000)
            later_launch("vondo://v1/view/latest")
            time.sleep(0.8)  # past the repeat window of the same link text
        times.sort()
        print(f"link launch -> Settings drawn ({RUNS} runs): median {statistics.median(times):.0f} ms, "
              f"p90 {times[int(len(times) * 0.9) - 1]:.0f} ms, min {times[0]:.0f} ms, max {times[-1]:.0f} ms "
              "(target: median <= 700 ms)")

        # The Capture tab through the settings search, then the web process left alone.
        later_launch("vondo://v1/view/settings")
        wid = wait_for(main_window, "the main window", 10, sleep=0.002)
        xdotool("windowfocus", "--sync", wid)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", wid], capture_output=True, text=True).stdout
        x, y = (int(v) for v in re.search(r"Position: (-?\d+),(-?\d+)", geometry).groups())
        xdotool("mousemove", str(x + 100), str(y + 70))
        xdotool("click", "1")
        xdotool("type", "--delay", "30", "duplicate")
        xdotool("key", "Return")
        time.sleep(3.0)
        pids = web_processes(proc.pid)
        start = cpu_seconds(pids)
        began = time.monotonic()
        time.sleep(IDLE_SECONDS)
        used = cpu_seconds(pids) - start
        share = used / (time.monotonic() - began) * 100
        print(f"web process CPU with the capture card shown: {share:.2f} % of one core over {IDLE_SECONDS:.0f} s "
              "(target: <= 1 %)")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
        os.unlink(log_file.name)


if __name__ == "__main__":
    main()
