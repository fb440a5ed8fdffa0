"""Times the paste stack at the X server: `xdotool key ctrl+v` until the next text is in the test entry.

    cmake --build build --target vondo_bench_paste_stack
    scripts/desktop-session /usr/bin/python3 bench/paste-stack.py build/bench/vondo_bench_paste_stack [steps=100]

The helper program holds a run of texts and grabs Ctrl+V on the root window; each press runs one real
step (clipboard write, libxdo keystroke on the GTK loop, the 90 ms wait). The next press waits until
the step has announced its progress, so no press lands while the grab is released.
"""
import statistics
import subprocess
import sys
import time

helper = sys.argv[1]
steps = int(sys.argv[2]) if len(sys.argv) > 2 else 100


def main():
    proc = subprocess.Popen([helper, str(steps)], stdout=subprocess.PIPE, text=True, bufsize=1)

    def line(prefix):
        while True:
            got = proc.stdout.readline()
            if not got:
                raise SystemExit(f"helper ended early (code {proc.wait()})")
            if got.startswith(prefix):
                return got.strip()

    line("ready")
    times = []
    for _ in range(steps):
        began = time.monotonic()
        subprocess.run(["xdotool", "key", "ctrl+v"], check=True, timeout=10)
        line("typed")
        times.append(time.monotonic() - began)
        line("step")
    proc.wait(timeout=10)
    times.sort()
    p99 = times[min(len(times) - 1, int(round(0.99 * (len(times) - 1))))]
    print(f"ctrl+v -> text in the entry: median {statistics.median(times) * 1000:.0f} ms, "
          f"p99 {p99 * 1000:.0f} ms over {steps} steps (targets: median <= 200 ms, p99 <= 400 ms)")


main()
