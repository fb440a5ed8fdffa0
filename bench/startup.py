"""Measures cold starts of the real program (exec to the main page's load event) and its idle memory."""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_tools import MAIN_LOADED, App  # noqa: E402

vondo = sys.argv[1]

times = []
for run in range(5):
    app = App(vondo)
    times.append(app.wait_line(MAIN_LOADED, timeout=30))
    if run == 4:
        time.sleep(5)  # idle
        rss, pss, count = app.memory()
    app.stop()
    time.sleep(0.3)

print(f"cold start to main page load: median {statistics.median(times) * 1000:.0f} ms "
      f"(runs: {', '.join(f'{t * 1000:.0f}' for t in times)} ms)")
pss_text = "unreadable (run as root: the program is not dumpable)" if pss is None else f"{pss:.0f} MiB"
print(f"idle memory, main and strip created: RSS {rss if rss is not None else 0:.0f} MiB, PSS {pss_text} "
      f"over {count} processes")
