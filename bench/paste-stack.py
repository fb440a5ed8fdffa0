"""Times the paste stack at the X server: `xdotool key ctrl+v` until the next text is in the test entry.

    cmake --build build --target vondo_bench_paste_stack
    scripts/desktop-session /usr/bin/python3 bench/paste-stack.py build/bench/vondo_bench_paste_stack [steps=100]

The helper program holds a run of texts and grabs Ctrl+V on the root window; each press runs one real
step (clipboard write, libxdo keystroke on the GTK loop, the 90 ms wait). The next press waits until
the step has announced its progress, so no press lands while the grab is released.

The press is sent with `--delay 0`: with xdotool's default 12 ms between events, its release of Control_L
can land between the step's own Control_L press and its "v", and the entry then receives a bare "v".
A person's Ctrl is held through the step; the release racing the step is xdotool's timing, not one to
measure here.
"""
import queue
import statistics
import subprocess
import sys
import threading
import time

helper = sys.argv[1]
steps = int(sys.argv[2]) if len(sys.argv) > 2 else 100


def main():
    proc = subprocess.Popen([helper, str(steps)], stdout=subprocess.PIPE, text=True, bufsize=1)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(got.strip()) for got in proc.stdout] and None, daemon=True).start()

    def next_line():
        try:
            return lines.get(timeout=10)
        except queue.Empty:
            proc.kill()
            raise SystemExit("the helper said nothing for 10 s")

    while next_line() != "ready":
        pass
    time.sleep(1)  # let the focus settle: the session has no window manager
    times = []
    for _ in range(steps):
        began = time.monotonic()
        subprocess.run(["xdotool", "key", "--delay", "0", "ctrl+v"], check=True, timeout=10)
        typed = stepped = False
        # The last step may announce the end before its text has reached the entry.
        while not (typed and stepped):
            got = next_line()
            if got.startswith("typed") and not typed:
                typed = True
                times.append(time.monotonic() - began)
            stepped = stepped or got.startswith("step")
    proc.wait(timeout=10)
    times.sort()
    p99 = times[min(len(times) - 1, int(round(0.99 * (len(times) - 1))))]
    print(f"ctrl+v -> text in the entry: median {statistics.median(times) * 1000:.0f} ms, "
          f"p99 {p99 * 1000:.0f} ms over {steps} steps (targets: median <= 200 ms, p99 <= 400 ms)")


main()
