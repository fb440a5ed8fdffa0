"""Times the global shortcuts at the X server and the focused-application query.

    cmake --build build --target vondo_bench_foreground_app
    scripts/desktop-session /usr/bin/python3 bench/shortcuts.py build/vondo [runs=100]

- summon press → strip mapped: `xdotool key ctrl+alt+v` until the X server reports the strip window
  viewable (polled every 2 ms with xwininfo); Escape (grabbed while the strip shows) hides it between runs.
  Target: median <= 150 ms, p99 <= 300 ms.
- foreground_app: vondo_bench_foreground_app with a window of class "vondo-probe" focused.
  Target: median <= 30 ms, p99 <= 80 ms.
The machine is shared: the load average is printed beside the figures.
"""
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "apps", "desktop", "native", "tests", "desktop"))
from app_tools import App  # noqa: E402
from session_tools import fresh_home  # noqa: E402

vondo = os.path.abspath(sys.argv[1])
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 100
build = os.path.dirname(vondo)
STRIP = "Vondo Paste Strip"


def strip_viewable():
    for wid in subprocess.run(["xdotool", "search", "--name", f"^{STRIP}$"], capture_output=True,
                              text=True).stdout.split():
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "Map State: IsViewable" in info:
            return True
    return False


def until(condition, what, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.002)
    raise SystemExit(f"timed out waiting for {what}")


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main():
    print(f"load average before: {os.getloadavg()}")
    home, env = fresh_home()
    app = App(vondo, env=env)
    try:
        app.wait_line("page loaded window=main ")  # the strip's page is made on its first summon
        times = []
        for _ in range(runs):
            start = time.monotonic()
            subprocess.run(["xdotool", "key", "ctrl+alt+v"], check=True)
            until(strip_viewable, "the strip to be mapped")
            times.append((time.monotonic() - start) * 1000)
            time.sleep(0.6)
            subprocess.run(["xdotool", "key", "Escape"], check=True)
            until(lambda: not strip_viewable(), "Escape to hide the strip")
            time.sleep(0.1)
        print(f"summon press -> strip mapped: median {statistics.median(times):.1f} ms, "
              f"p99 {percentile(times, 0.99):.1f} ms over {runs} runs (targets 150 / 300 ms)")
    except SystemExit:
        print(app.tail()[-3000:])
        raise
    finally:
        app.stop()

    client = subprocess.Popen([os.path.join(build, "vondo_x_client"), "focus", "vondo-probe", "vondo-probe"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        client.stdout.readline()
        done = subprocess.run([os.path.join(build, "bench", "vondo_bench_foreground_app"), str(runs)],
                              capture_output=True, text=True, check=True)
        figures = json.loads(done.stdout)
        print(f"foreground_app ({figures['name']}): median {figures['median_ms']:.2f} ms, "
              f"p99 {figures['p99_ms']:.2f} ms over {runs} runs (targets 30 / 80 ms)")
    finally:
        client.stdin.close()
        client.wait(timeout=10)
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
