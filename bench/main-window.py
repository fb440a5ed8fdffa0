"""The main window in the real program over a large library (VONDO_BENCH_CLIPS, 100,000 by default):

- show -> first cards drawn: the program starts with its main window hidden (so the window is dormant
  and draws no library); a later launch shows it, and the time runs from just before that launch to the
  page's "main.list.shown" line with at least one card (logged on the frame after the cards were
  committed, with the page's wall-clock `at`); also from the page's "main.dormancy.end" (the page
  learning that it is shown) to the same line, which leaves the later launch's own start out;
- start -> capture owned: from exec to the back end's "capture.owner.claim ... isOwner=true" line;
- PSS of the web process while shown, and 35 s after the window was hidden again (Escape hides it).

Each of VONDO_BENCH_RUNS runs (5 by default) is a cold start on a copy of the same library; medians and
extremes are printed. The library is made once: one copy by another program (`xclip`) stored by the
program's own capture path, then cloned through `vondo_db_probe` with its full-text rows.

PSS is read from /proc/<pid>/smaps_rollup: run as root inside the desktop session or it reads 0.

  scripts/desktop-session /usr/bin/python3 bench/main-window.py build/vondo build/vondo_db_probe
"""
import datetime
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "apps", "desktop", "native", "tests", "desktop"))
from session_tools import Clipboard, Library, fresh_home  # noqa: E402
import app_tools  # noqa: E402
from app_tools import pss_by_process, tree, wait_for  # noqa: E402

VONDO = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/vondo")
PROBE = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(VONDO), "vondo_db_probe"))
CLIPS = int(os.environ.get("VONDO_BENCH_CLIPS", "100000"))
RUNS = int(os.environ.get("VONDO_BENCH_RUNS", "5"))
HIDDEN_SECONDS = 35
CLAIM = re.compile(r"^\[vondo:capture\.owner\.claim (\d+)\] window=main isOwner=true", re.M)
LOADED = re.compile(r"^\[vondo:shell (\d+)\] page loaded window=main ", re.M)
STORED = re.compile(r"^\[vondo:capture\.outcome \d+\] status=stored", re.M)
SHOWN = re.compile(r"main\.list\.shown fields=(\{.*\})$", re.M)
WOKE = re.compile(r"main\.dormancy\.end fields=(\{.*\})$", re.M)


class Run(app_tools.Run):
    def __init__(self, env):
        super().__init__(VONDO, env, prefix="vondo-main-bench-")

    def since_start(self, pattern, timeout=600):
        return super().since_start(pattern, timeout)

    def shown_lists(self):
        return [json.loads(m.group(1)) for m in SHOWN.finditer(self.log())]


def page_ms(fields):
    return datetime.datetime.fromisoformat(fields["at"].replace("Z", "+00:00")).timestamp() * 1000


def web_process_pss(pid):
    """MiB of PSS of the program's web processes."""
    return pss_by_process(tree(pid)).get("WebKitWebProces", 0.0)


def median_pss(pid):
    readings = []
    for _ in range(3):
        time.sleep(1)
        readings.append(web_process_pss(pid))
    return statistics.median(readings)


def make_library():
    home, env = fresh_home()
    run = Run(env)
    run.since_start(CLAIM)
    with Clipboard() as clipboard:
        clipboard.copy(b"the seed clip of the main window bench")
        wait_for(lambda: STORED.search(run.log()), "the seed clip", 60)
    run.stop()
    library = Library(PROBE, home)
    seed = library.query("SELECT id FROM clips LIMIT 1")[0]["id"]
    at = "strftime('%Y-%m-%dT%H:%M:%S.000Z', 'now', '-' || i || ' seconds')"
    text = "'clip ' || i || ' of the main window bench: meeting notes, invoice draft and a travel budget'"
    began = time.monotonic()
    library.write(
        f"WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {CLIPS}) "
        "INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, expires_at, "
        "collection_ids, created_at, updated_at, deleted_at, hash, fields_clock, blob) "
        f"SELECT printf('0190f000-0000-7000-8000-%012x', i), c.type, {text}, substr({text}, 1, 120), "
        f"substr({text}, 1, 40), json_set(c.meta, '$.lastCopiedAt', {at}), 0, 0, 0, NULL, '[]', {at}, "
        f"{at}, NULL, 'sha256:main-window-bench-' || i, c.fields_clock, NULL FROM k, clips c WHERE c.id = ?1", seed)
    library.write("INSERT INTO clips_fts (id, title, preview, type, body) SELECT id, title, preview, type, content "
                  "FROM clips WHERE id LIKE '0190f000-%'")
    print(f"library of {CLIPS:,} clips cloned in {time.monotonic() - began:.1f} s", flush=True)
    # The first start on the larger library does its one-time work; the runs start after it.
    run = Run(env)
    run.since_start(CLAIM)
    time.sleep(5)
    run.stop()
    return home


def visible_main(run):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.proc.pid), "--name", "^Vondo$"],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def one_run(library_home):
    home, env = fresh_home()
    shutil.rmtree(home)
    shutil.copytree(library_home, home, symlinks=True)
    run = Run(env)
    try:
        claimed = run.since_start(CLAIM)
        run.since_start(LOADED)
        time.sleep(1.0)
        before = len(run.shown_lists())
        shown_at = time.time() * 1000
        subprocess.run([VONDO], env=env, capture_output=True, timeout=30, check=True)
        first = wait_for(lambda: next((f for f in run.shown_lists()[before:] if f.get("count", 0) > 0), None),
                         "the main window's first cards", 60)
        at = page_ms(first)
        drawn = at - shown_at
        # From the page waking on being shown (the later launch's own start left out).
        woke = [page_ms(json.loads(m.group(1))) for m in WOKE.finditer(run.log())]
        heard = at - max(woke)
        time.sleep(3)
        shown_pss = median_pss(run.proc.pid)
        wid = wait_for(lambda: visible_main(run), "the main window", 10)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid, "key", "Escape"], timeout=10)
        wait_for(lambda: visible_main(run) is None, "the main window to hide", 10)
        time.sleep(HIDDEN_SECONDS)
        hidden_pss = median_pss(run.proc.pid)
        return {"drawn": drawn, "heard": heard, "claimed": claimed, "shown_pss": shown_pss, "hidden_pss": hidden_pss}
    finally:
        run.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    library_home = make_library()
    rows = []
    for n in range(RUNS):
        row = one_run(library_home)
        rows.append(row)
        print(f"run {n + 1}: show -> first cards {row['drawn']:.0f} ms ({row['heard']:.0f} ms after the page woke), start -> capture owned "
              f"{row['claimed']:.0f} ms, web process PSS shown {row['shown_pss']:.0f} MiB, "
              f"{HIDDEN_SECONDS} s hidden {row['hidden_pss']:.0f} MiB", flush=True)
    shutil.rmtree(library_home, ignore_errors=True)

    def figure(key):
        values = [row[key] for row in rows]
        return statistics.median(values), min(values), max(values)

    print(f"\n{CLIPS:,} clips, {RUNS} runs (median, min, max)")
    print("show -> first cards drawn (ms)  %.0f  %.0f  %.0f   target median <= 500" % figure("drawn"))
    print("  from the page waking           %.0f  %.0f  %.0f" % figure("heard"))
    print("start -> capture owned (ms)     %.0f  %.0f  %.0f   target <= 1500" % figure("claimed"))
    shown, hidden = figure("shown_pss")[0], figure("hidden_pss")[0]
    print(f"web process PSS shown {shown:.0f} MiB, {HIDDEN_SECONDS} s after hiding {hidden:.0f} MiB: "
          f"{(1 - hidden / shown) * 100 if shown else 0:.0f} % lower   target >= 20 %")


if __name__ == "__main__":
    main()
