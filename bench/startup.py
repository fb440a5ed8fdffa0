"""Measures cold starts of the real program (exec to the main page's load event and to capture claimed by
the main window), the CPU time its processes spend idle, and their idle memory.

    startup.py VONDO [runs=7] [idle-seconds=30]

Idle CPU is the time on a CPU of every thread of the program and its descendants over the idle
window, from /proc/<pid>/task/<tid>/schedstat (nanoseconds), which stays readable when the process is
not dumpable; memory comes from smaps_rollup, which does not, so it is reported only where readable.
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
from session_tools import FIRST_RUN_FINISHED, ONBOARDING_KEY, set_page_storage  # noqa: E402
from app_tools import percentile, thread_cpu_ns, tree  # noqa: E402

vondo = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
idle_seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0


def start():
    """Starts the program; answers it, the seconds to the main page's load and to capture claimed."""
    log = tempfile.NamedTemporaryFile("w+", delete=False)
    began = time.monotonic()
    proc = subprocess.Popen([vondo], stdout=subprocess.DEVNULL, stderr=log)
    loaded = claimed = None
    while loaded is None or claimed is None:
        with open(log.name, errors="replace") as f:
            text = f.read()
        now = time.monotonic() - began
        if loaded is None and "page loaded window=main " in text:
            loaded = now
        if claimed is None and re.search(r"capture\.owner\.claim.*window=main isOwner=true", text):
            claimed = now
        if proc.poll() is not None or now > 60:
            raise SystemExit("vondo did not load its main page and claim capture:\n" + text)
        time.sleep(0.002)
    return proc, loaded, claimed, log.name


def memory(pid):
    rss = pss = 0
    readable = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                text = f.read()
        except OSError:
            continue
        readable += 1
        rss += int(re.search(r"^Rss:\s+(\d+)", text, re.M).group(1))
        pss += int(re.search(r"^Pss:\s+(\d+)", text, re.M).group(1))
    return rss / 1024, pss / 1024, readable, len(tree(pid))


loaded_times, claimed_times = [], []
# Starts as for someone who has used Vondo before: the first-run flow finished, the main window hidden.
set_page_storage(os.environ["HOME"], ONBOARDING_KEY, FIRST_RUN_FINISHED)
for run in range(runs):
    proc, loaded, claimed, log = start()
    loaded_times.append(loaded)
    claimed_times.append(claimed)
    if run == runs - 1:
        time.sleep(5)  # start-up work settles
        before = thread_cpu_ns(tree(proc.pid))
        time.sleep(idle_seconds)
        after = thread_cpu_ns(tree(proc.pid))
        spent = {}
        for (pid, tid), (_, ns) in after.items():  # a thread that ended in the window is not counted
            name = after.get((pid, pid), ("?", 0))[0]  # the process's name is its main thread's
            spent[(name, pid)] = spent.get((name, pid), 0) + ns - before.get((pid, tid), ("", 0))[1]
        rss, pss, readable, count = memory(proc.pid)
    proc.terminate()
    proc.wait(timeout=15)
    os.unlink(log)
    time.sleep(0.3)


def line(label, values):
    ms = [v * 1000 for v in values]
    print(f"{label}: median {statistics.median(ms):.0f} ms, p99 {percentile(ms, 0.99):.0f} ms "
          f"(runs: {', '.join(f'{v:.0f}' for v in ms)} ms)")


line("cold start to main page load", loaded_times)
line("cold start to capture claimed", claimed_times)
total = sum(spent.values()) / 1e6
print(f"idle CPU over {idle_seconds:.0f} s: {total:.1f} ms, by process: "
      + ", ".join(f"{name}[{pid}] {t / 1e6:.1f} ms" for (name, pid), t in sorted(spent.items())))
if readable:
    print(f"idle memory, main and strip created: RSS {rss:.0f} MiB, PSS {pss:.0f} MiB "
          f"over {readable} of {count} processes")
else:
    print(f"idle memory: smaps_rollup unreadable for all {count} processes")
