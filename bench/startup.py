"""Measures cold starts of the real program (exec to the main page's load event) and its idle memory."""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

vondo = sys.argv[1]


def start():
    log = tempfile.NamedTemporaryFile("w+", delete=False)
    began = time.monotonic()
    proc = subprocess.Popen([vondo], stdout=subprocess.DEVNULL, stderr=log)
    while True:
        with open(log.name, errors="replace") as f:
            text = f.read()
        if "page loaded window=main " in text:
            return proc, time.monotonic() - began, log.name
        if proc.poll() is not None or time.monotonic() - began > 30:
            raise SystemExit("vondo did not load its main page:\n" + text)
        time.sleep(0.005)


def tree(pid):
    """pid and every descendant."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    children = {}
    for line in out.split("\n"):
        parts = line.split()
        if len(parts) == 2:
            children.setdefault(int(parts[1]), []).append(int(parts[0]))
    found, stack = [], [pid]
    while stack:
        p = stack.pop()
        found.append(p)
        stack.extend(children.get(p, []))
    return found


def memory(pid):
    rss = pss = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                text = f.read()
        except OSError:
            continue
        rss += int(re.search(r"^Rss:\s+(\d+)", text, re.M).group(1))
        pss += int(re.search(r"^Pss:\s+(\d+)", text, re.M).group(1))
    return rss / 1024, pss / 1024, len(tree(pid))


times = []
for run in range(5):
    proc, seconds, log = start()
    times.append(seconds)
    if run == 4:
        time.sleep(5)  # idle
        rss, pss, count = memory(proc.pid)
    proc.terminate()
    proc.wait(timeout=15)
    os.unlink(log)
    time.sleep(0.3)

print(f"cold start to main page load: median {statistics.median(times) * 1000:.0f} ms "
      f"(runs: {', '.join(f'{t * 1000:.0f}' for t in times)} ms)")
print(f"idle memory, main and strip created: RSS {rss:.0f} MiB, PSS {pss:.0f} MiB over {count} processes")
