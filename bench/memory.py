"""The real program's memory and start at several library sizes, in one private desktop session.

For each size (SIZES, e.g. 0,10000,100000 clips) a library is made once: the program
starts on a fresh home, one copy made by another program (`xclip`) is stored by its own capture path,
and that clip's row (with its full-text row) is cloned through `vondo_db_probe` into `size` clips of
varied text, newest first. The library is then copied for every program given, and each is measured:

- start -> main page loaded and start -> capture claimed (the back end's "capture.owner.claim ...
  isOwner=true" line), over STARTS cold starts: median and max;
- PSS of all the program's processes once idle (the UI process and its web processes);
- PSS growth after 30 copies of 1 MiB text, each waited for until it is stored.

PSS is read from /proc/<pid>/smaps_rollup: the program is not dumpable, so run this as root (the
session scripts do) or the figures read 0.

  memory.py PROBE SIZES STARTS VONDO [VONDO_BEFORE]     (bench/memory runs it in scripts/desktop-session)
"""
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "apps", "desktop", "native", "tests", "desktop"))
from session_tools import Clipboard, Library, fresh_home  # noqa: E402
import app_tools  # noqa: E402
from app_tools import pss_by_process, tree, wait_for  # noqa: E402

PROBE, SIZE_LIST, STARTS = sys.argv[1], sys.argv[2], int(sys.argv[3])
PROGRAMS = sys.argv[4:]
SIZES = [int(s) for s in SIZE_LIST.split(",") if s != ""]
COPIES = 30
MIB = 1024 * 1024
SETTLE_SECONDS = 6
CLAIM = re.compile(r"^\[vondo:capture\.owner\.claim (\d+)\] window=main isOwner=true", re.M)
LOADED = re.compile(r"^\[vondo:shell (\d+)\] page loaded window=main ", re.M)
STORED = re.compile(r"^\[vondo:capture\.outcome \d+\] status=stored", re.M)


class Run(app_tools.Run):
    def __init__(self, program, env):
        super().__init__(program, env, prefix="vondo-memory-")

    def stored(self):
        return len(STORED.findall(self.log()))


def idle_pss(pid):
    """The total and the split by process of the median of three readings a second apart."""
    readings = []
    for _ in range(3):
        time.sleep(1)
        readings.append(pss_by_process(tree(pid)))
    readings.sort(key=lambda split: sum(split.values()))
    split = readings[1]
    return sum(split.values()), split


def clone_sql(seed_id, size):
    """`size` clips cloned from the seed row, clip i copied i seconds after 2024-01-01, every tenth pinned."""
    at = "strftime('%Y-%m-%dT%H:%M:%S.000Z', '2024-01-01', '+' || i || ' seconds')"
    text = "'clip ' || i || ' of the memory bench: meeting notes, invoice draft and a travel budget'"
    return (
        f"WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {size}) "
        "INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, expires_at, "
        "collection_ids, created_at, updated_at, deleted_at, hash, fields_clock, blob) "
        f"SELECT printf('0190f000-0000-7000-8000-%012x', i), c.type, {text}, substr({text}, 1, 120), "
        f"substr({text}, 1, 40), json_set(c.meta, '$.lastCopiedAt', {at}), i % 10 = 0, 0, 0, NULL, '[]', {at}, "
        f"{at}, NULL, 'sha256:memory-bench-' || i, c.fields_clock, NULL FROM k, clips c WHERE c.id = ?1"
    )


def fts_sql():
    return ("INSERT INTO clips_fts (id, title, preview, type, body) SELECT id, title, preview, type, content "
            "FROM clips WHERE id LIKE '0190f000-%'")


def make_library(program, size, keep):
    """A home with a library of `size` clips (plus the seed clip), made by `program`."""
    home, env = fresh_home()
    run = Run(program, env)
    run.since_start(CLAIM)
    with Clipboard() as clipboard:
        clipboard.copy(b"the seed clip of the memory bench")
        wait_for(lambda: run.stored() >= 1, "the seed clip", 30)
    run.stop()
    library = Library(PROBE, home)
    if size > 0:
        seed = library.query("SELECT id FROM clips LIMIT 1")[0]["id"]
        began = time.monotonic()
        library.write(clone_sql(seed, size), seed)
        library.write(fts_sql())
        print(f"  library of {size:,} clips cloned in {time.monotonic() - began:.1f} s", flush=True)
    shutil.copytree(home, keep, symlinks=True)
    shutil.rmtree(home, ignore_errors=True)
    return keep


def measure(program, library_home, size):
    home, env = fresh_home()
    shutil.rmtree(home)
    shutil.copytree(library_home, home, symlinks=True)
    loaded, claimed = [], []
    for start in range(STARTS):
        run = Run(program, env)
        loaded.append(run.since_start(LOADED))
        claimed.append(run.since_start(CLAIM, timeout=600))
        if start < STARTS - 1:
            run.stop()
            time.sleep(0.5)
    time.sleep(SETTLE_SECONDS)
    idle, idle_split = idle_pss(run.proc.pid)
    stored = run.stored()
    with Clipboard() as clipboard:
        for n in range(COPIES):
            body = (f"copy {n} of 1 MiB " * (MIB // 16))[:MIB].encode()
            clipboard.copy(body)
            wait_for(lambda: run.stored() > stored + n, f"1 MiB copy {n}", 60)
    time.sleep(SETTLE_SECONDS)
    after, after_split = idle_pss(run.proc.pid)
    run.stop()
    shutil.rmtree(home, ignore_errors=True)
    return {
        "loaded": statistics.median(loaded),
        "claimed": statistics.median(claimed),
        "claimed_max": max(claimed),
        "idle": idle,
        "growth": after - idle,
        "split": {name: f"{mib:.0f} -> {after_split.get(name, 0):.0f}" for name, mib in idle_split.items()},
    }


def main():
    cache = tempfile.mkdtemp(prefix="vondo-memory-libraries-", dir=os.environ["HOME"])
    rows = []
    for size in SIZES:
        print(f"library of {size:,} clips", flush=True)
        library_home = make_library(PROGRAMS[0], size, os.path.join(cache, str(size)))
        for program in PROGRAMS:
            figures = measure(program, library_home, size)
            rows.append((os.path.basename(program), size, figures))
            print(f"  {os.path.basename(program)}: {figures}", flush=True)
        shutil.rmtree(library_home, ignore_errors=True)
    print()
    print(f"| program | clips | start -> main loaded (median of {STARTS}) | start -> capture claimed (median / max) "
          "| PSS idle, all processes | growth after 30 x 1 MiB text |")
    print("|---|---|---|---|---|---|")
    for program, size, f in rows:
        print(f"| {program} | {size:,} | {f['loaded']:.0f} ms | {f['claimed']:.0f} / {f['claimed_max']:.0f} ms "
              f"| {f['idle']:.0f} MiB | {f['growth']:+.0f} MiB |")


main()
