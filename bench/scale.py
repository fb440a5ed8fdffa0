"""The real program at scale, side by side with the peer, in one private desktop session.

For each library (empty, and the sizes in VONDO_SCALE_SIZES, 10,000 / 100,000 / 1,000,000 clips by
default) the program is started against a copy of it and measured:
- start -> main page loaded (its "page loaded window=main" log line) and -> capture claimed (the
  capture owner's "capture.listener.install"), over several cold starts;
- how long its one-time start-up work runs (start -> its processes quiet), then the PSS of all its
  processes and the CPU time they use over 30 s of idle (the scheduler's count of every thread);
- copy -> committed (an `xclip` copy to "capture.ingest.done") for small texts, 1 MiB texts and
  2.4 MB PNG pictures, and the PSS growth over the 30 copies of 1 MiB;
- the commands a window sends, timed from a page in a real window against the same library by the
  in-shell host (bench/scale-page.ts): `app_bootstrap("main")`, `library_page` (first and 500th
  page), `library_search` (one common word, three words), the storage's full-text route, a small
  command's round trip, and the nearest-neighbour statement over the library's vectors.
The peer (`copyq`) is started in the same session and measured for what both do: start -> first
answer, PSS, idle CPU, copy -> stored (the item is in its list) and growth over 30 copies of 1 MiB.

Libraries are written once by bench/scale-library.ts through the program's own capture decision and
storage batch (with the keys the program's first start made), after the program's first start and
before a second one that does its first-start work on the full library; each is kept under
CACHE/<builder digest>-<size>/ with the keyring items it needs, and copied for every run. The builder
writes without the enrichment the program stores for each link it captures (on this machine without
network, the "link:none" marker): every run's copy is settled first (bench/scale-page.ts), so the program
starts on a library in the state it leaves one in, not with a pending pass over every link.

  scale.py VONDO IN_SHELL_HOST PAGES_DIR CACHE_DIR      (bench/scale runs it in scripts/desktop-session)
"""
import json
import os
import queue
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "apps", "desktop", "native", "tests", "desktop"))
sys.path.insert(0, HERE)
from session_tools import Clipboard, fresh_home  # noqa: E402
from app_tools import (CAPTURE_STAGES, MAIN_LOADED, App, cpu_seconds, idle_cpu, measure_copies, memory,  # noqa: E402
                       memory_breakdown, p99, png, tree)

VONDO, HOST, PAGES, CACHE = sys.argv[1:5]
SIZES = [int(s) for s in (os.environ.get("VONDO_SCALE_SIZES") or "10000,100000,1000000").split(",") if s]
RUNS = int(os.environ.get("VONDO_SCALE_RUNS") or "30")  # timed commands per figure
# VONDO_SCALE_BUILD_ONLY=1 writes the libraries that are not kept yet, and measures nothing;
# VONDO_SCALE_SKIP=peer,empty,program,copies,background,commands leaves out the peer, the empty library, the
# program's own figures (starts, memory, idle, copies) at each size, only its copies, the memory of the back end and the
# web process while the capture owner's background work runs, and the commands timed from a page.
SKIP = set((os.environ.get("VONDO_SCALE_SKIP") or "").split(","))
# VONDO_SCALE_MEMORY_DETAIL=1 also prints the idle PSS of every process by kind of mapping.
MEMORY_DETAIL = os.environ.get("VONDO_SCALE_MEMORY_DETAIL") == "1"
STARTS = 3
SMALL_COPIES, LARGE_COPIES, PICTURE_COPIES = 40, 30, 10
IDLE_SECONDS = 30
BACKGROUND_SECONDS = int(os.environ.get("VONDO_SCALE_BACKGROUND_SECONDS") or "240")
# VONDO_SCALE_PENDING=100000 (sizes, comma-separated) also measures the pending enrichment pass on the
# library as built, over PENDING_SECONDS, before it is settled.
PENDING_SIZES = [int(s) for s in (os.environ.get("VONDO_SCALE_PENDING") or "").split(",") if s]
PENDING_SECONDS = 120
PEER_COPY_TIMEOUT = 15  # s the peer may take to list one copy
MIB = 1024 * 1024

FIGURES = []  # (figure, library, median, p99, unit, note)
STAGES = []  # (figure, library, {stage: ms after the copy began, median})


def log(text):
    print(text, flush=True)


def record(figure, library, samples=None, unit="ms", value=None, note=""):
    if samples:
        FIGURES.append((figure, library, statistics.median(samples), p99(samples), unit, f"n={len(samples)} {note}"))
    else:
        FIGURES.append((figure, library, value, None, unit, note))


def copies(figure, label, app, clipboard, contents, target=None):
    """Copies `contents` one at a time and records the committed times and the median of each step."""
    stages = {}
    committed, _ = measure_copies(app, clipboard, contents, target, stages=stages)
    record(figure, label, committed)
    STAGES.append((figure, label, {name: statistics.median(ms) for name, ms in stages.items()}))


# ---------------------------------------------------------------------------------------------
# The keyring items of a library (service "vondo"), kept beside its cached copy


def secret_accounts():
    found = subprocess.run(["secret-tool", "search", "--all", "--unlock", "service", "vondo"],
                           capture_output=True, text=True)
    # secret-tool writes the attributes to standard error.
    return sorted({line.split("=", 1)[1].strip() for line in (found.stdout + found.stderr).splitlines()
                   if line.startswith("attribute.account")})


def dump_secrets():
    return {name: subprocess.run(["secret-tool", "lookup", "service", "vondo", "account", name],
                                 capture_output=True, text=True, check=True).stdout
            for name in secret_accounts()}


def restore_secrets(secrets):
    for name in secret_accounts():
        subprocess.run(["secret-tool", "clear", "service", "vondo", "account", name], check=True)
    for name, value in secrets.items():
        subprocess.run(["secret-tool", "store", f"--label=vondo {name}", "service", "vondo", "account", name],
                       input=value, text=True, check=True)


# ---------------------------------------------------------------------------------------------
# Libraries


def builder_digest():
    import hashlib
    digest = hashlib.sha256()
    for name in ("scale-library.ts", "words.ts"):
        with open(os.path.join(HERE, name), "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()[:12]


def run_host(env, bench, argument, timeout):
    """Runs the in-shell host on the page `bench`; its printed lines."""
    env = dict(env, VONDO_BENCH_KEEP_HOME="1")
    proc = subprocess.Popen([HOST, PAGES, bench, str(argument)], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    lines = []
    began = time.monotonic()
    for line in proc.stdout:
        line = line.rstrip("\n")
        lines.append(line)
        if not line.startswith("scale-figure"):
            log("  " + line)
        if time.monotonic() - began > timeout:
            proc.kill()
            break
    if proc.wait() != 0 or any(line.startswith("scale failed") for line in lines):
        raise SystemExit(f"the in-shell host failed on {bench}")
    return lines


def first_start(env, longest, claim=1800):
    """Starts the program until capture is claimed and it is idle, and stops it. A program that does not
    claim capture within `claim` seconds, or ends, is said so and stopped: the library stays as written."""
    app = App(VONDO, env)
    try:
        app.wait_step("listener.install", 0, timeout=claim)
        app.settle(longest=longest)
    except SystemExit as failed:
        log(f"  the program's start on the library did not finish: {str(failed).splitlines()[0]}")
        log("  " + "\n  ".join(line for line in app.tail().splitlines()[-3:]))
    finally:
        app.stop()


def build_library(size, dest):
    log(f"building the {size:,}-clip library (kept in {dest})")
    restore_secrets({})
    home, env = fresh_home()
    began = time.monotonic()
    first_start(env, 60)  # the program makes its keys and an empty library
    lines = run_host(env, "scale-build", size, timeout=4 * 3600)
    [built] = [json.loads(line.split(" ", 1)[1]) for line in lines if line.startswith("scale-built ")]
    # And its first start on the full library (its work there may take longer).
    first_start(env, 300, claim=600)
    work = dest + ".partial"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copytree(home, os.path.join(work, "home"), symlinks=True, ignore=shutil.ignore_patterns(".cache"))
    with open(os.path.join(work, "library.json"), "w") as f:
        json.dump({"built": built, "secrets": dump_secrets(), "schema": schema_digest()}, f)
    os.rename(work, dest)
    shutil.rmtree(home, ignore_errors=True)
    log(f"  built in {time.monotonic() - began:.0f} s: {built}")


def schema_digest():
    """What the program's database layout depends on: a cached library written under another one is
    brought up to it once (its new indexes built), so that no measured start builds them."""
    import hashlib
    with open(os.path.join(HERE, "..", "apps", "desktop", "native", "src", "storage", "schema.cpp"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:12]


def copied_home(dest):
    home, env = fresh_home()
    shutil.rmtree(home)
    subprocess.run(["cp", "-a", "--reflink=auto", os.path.join(dest, "home"), home], check=True)
    return home, env


def upgrade_library(dest, kept):
    """Opens a copy of the cached library in the in-shell host until the back end has done the fills and
    index builds the open found due, and keeps the result. (Not the program itself: on a library not yet
    settled its pending enrichment keeps the writer busy, and the builds wait for a quiet writer.)"""
    log(f"bringing the cached library in {dest} to the current database layout")
    home, env = copied_home(dest)
    began = time.monotonic()
    lines = run_host(env, "scale-fills", 0, timeout=3700)
    [filled] = [json.loads(line.split(" ", 1)[1]) for line in lines if line.startswith("scale-filled ")]
    if filled["left"] != 0:
        raise SystemExit(f"the library's fills did not finish: {filled}")
    work = dest + ".upgraded"
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(home, work, symlinks=True, ignore=shutil.ignore_patterns(".cache"))
    shutil.rmtree(os.path.join(dest, "home"))
    os.rename(work, os.path.join(dest, "home"))
    shutil.rmtree(home, ignore_errors=True)
    with open(os.path.join(dest, "library.json"), "w") as f:
        json.dump(dict(kept, secrets=dump_secrets(), schema=schema_digest()), f)
    log(f"  upgraded in {time.monotonic() - began:.0f} s")


def library_home(size):
    """A fresh home holding a copy of the cached library of `size` clips, its keys in the keyring."""
    dest = os.path.join(CACHE, f"{builder_digest()}-{size}")
    if not os.path.isdir(dest):
        build_library(size, dest)
    with open(os.path.join(dest, "library.json")) as f:
        kept = json.load(f)
    restore_secrets(kept["secrets"])
    if kept.get("schema") != schema_digest():
        upgrade_library(dest, kept)
    return copied_home(dest)


def settle_library(label, env):
    """Stores what the program's capture-time enrichment would have left for the library's links (the
    builder writes without it: bench/scale-page.ts), so the program starts on a library in the state it
    leaves one in; records how long that took."""
    lines = run_host(env, "scale-settle", 0, timeout=3600)
    [settled] = [json.loads(line.split(" ", 1)[1]) for line in lines if line.startswith("scale-settled ")]
    record("settle: link markers stored", label, unit="s", value=settled["seconds"],
           note=f"{settled['stored']:,} markers for {settled['links']:,} link clips")
    return settled


def links_waiting(env):
    """How many link clips have no enrichment record (the settle page, counting only)."""
    lines = run_host(env, "scale-settle", "count", timeout=600)
    [counted] = [json.loads(line.split(" ", 1)[1]) for line in lines if line.startswith("scale-settled ")]
    return counted["missing"]


def measure_pending(label, env, seconds=PENDING_SECONDS):
    """On the library as built (before it is settled): the rate of the capture owner's pending
    enrichment pass over the links without a record, over `seconds` after capture is claimed, and how
    long the whole pass would run at that rate."""
    before = links_waiting(env)
    app = App(VONDO, env)
    try:
        app.wait_step("listener.install", 0, timeout=1800)
        began = time.monotonic()
        time.sleep(seconds)
        ran = time.monotonic() - began
    finally:
        app.stop()
    after = links_waiting(env)
    done = before - after
    rate = done / ran
    estimate = before / rate if rate > 0 else None
    note = (f"{before:,} links waiting; {done:,} enriched in {ran:.0f} s after capture claimed ({rate:.2f}/s): "
            + (f"the whole pass ~{estimate / 60:.0f} min" if estimate is not None else "none enriched"))
    record("pending link enrichment, unsettled library", label, unit="min",
           value=None if estimate is None else estimate / 60, note=note)
    log(f"  {label}: {note}")


def empty_home():
    restore_secrets({})
    home, env = fresh_home()
    first_start(env, 60)
    return home, env


# ---------------------------------------------------------------------------------------------
# Content


def small_texts(count):
    run = uuid.uuid4().hex[:8]
    return [f"bench text {run} {i}: a line of ordinary words someone copies from a page".encode() for i in range(count)]


def large_texts(count):
    run = uuid.uuid4().hex[:8]
    line = b"the quarterly numbers were reviewed and the meeting notes were sent to everyone on the list\n"
    body = (line * (MIB // len(line) + 1))
    return [(f"large text {run} {i}\n".encode() + body)[:MIB] for i in range(count)]


def pictures(count):
    # 1000 x 800 of noise: a PNG of ~2.4 MB.
    return [png(1000, 800, seed, noise_rows=range(800)) for seed in range(count)]


# ---------------------------------------------------------------------------------------------
# The program


def start_times(env, keep):
    """Starts the program; (seconds to main page loaded, seconds to capture claimed, the app or None)."""
    app = App(VONDO, env)
    loaded = claimed = None
    deadline = time.monotonic() + 1800
    while (loaded is None or claimed is None) and time.monotonic() < deadline:
        app.poll()
        now = time.monotonic() - app.began
        if loaded is None and any(MAIN_LOADED in line for line in app.text):
            loaded = now
        if claimed is None and any(step == "listener.install" for step, _ in app.steps):
            claimed = now
        if app.proc.poll() is not None:
            raise SystemExit("vondo ended:\n" + app.tail())
        time.sleep(0.002)
    if loaded is None or claimed is None:
        raise SystemExit("vondo did not load its main page and claim capture:\n" + app.tail())
    if keep:
        return loaded, claimed, app
    app.stop()
    time.sleep(0.5)
    return loaded, claimed, None


# The one-time work after a start (the capture owner's start-up passes, the database's index builds,
# which wait until the database has been open 60 s and the writer has been idle 3 s) ends within this
# many seconds at each size; the idle window begins once it has.
STARTUP_WORK_LIMIT = {"empty": 120, "10k": 180, "100k": 300, "1M": 1800}
QUIET_SECONDS = 10  # the program counts as quiet after this many seconds in a row of
QUIET_CPU = 0.005  # at most this much CPU time (s) each, in all its processes
EARLIEST_QUIET = 70  # and never before this long after its start (the index builds come after 60 s)


def wait_for_start_up_work(app, limit):
    """Waits until the program has been quiet for QUIET_SECONDS, no earlier than EARLIEST_QUIET s after
    its start and no later than `limit` s after it; (seconds waited from its start, seconds from its start
    to the end of its last busy second, whether it became quiet)."""
    quiet = 0
    last = cpu_seconds(app.pids())
    busy_until = time.monotonic() - app.began
    while time.monotonic() - app.began < limit:
        time.sleep(1.0)
        app.poll()
        now = cpu_seconds(app.pids())
        if now - last <= QUIET_CPU:
            quiet += 1
        else:
            quiet = 0
            busy_until = time.monotonic() - app.began
        last = now
        if quiet >= QUIET_SECONDS and time.monotonic() - app.began >= EARLIEST_QUIET:
            return time.monotonic() - app.began, busy_until, True
    return time.monotonic() - app.began, busy_until, False


def record_idle_cpu(label, pids):
    ms, threads = idle_cpu(pids, IDLE_SECONDS)
    record(f"idle CPU over {IDLE_SECONDS} s", label, unit="ms", value=ms,
           note="busiest threads (ms): " + (", ".join(threads) or "none"))


def measure_program(label, home, env, starts=STARTS):
    loaded, claimed = [], []
    for run in range(starts):
        t_loaded, t_claimed, app = start_times(env, keep=run == starts - 1)
        loaded.append(t_loaded * 1000)
        claimed.append(t_claimed * 1000)
    record("start -> main page loaded", label, loaded)
    record("start -> capture claimed", label, claimed)
    clipboard = Clipboard()
    try:
        limit = STARTUP_WORK_LIMIT.get(label, 300)
        waited, busy_until, ended = wait_for_start_up_work(app, limit)
        log(f"  {label}: waited {waited:.0f} s after start for the start-up work to end (last busy at {busy_until:.0f} s)"
            + ("" if ended else f"; it had not ended at its limit, {limit} s"))
        record("start-up work (start -> last busy second)", label, unit="s", value=busy_until,
               note=f"waited {waited:.0f} s" + ("" if ended else ", still busy at the limit"))
        _, pss, processes = app.memory()
        record("PSS idle, all processes", label, unit="MiB", value=pss,
               note=f"{processes} processes, idle {waited:.0f} s after start")
        if MEMORY_DETAIL:
            log(f"PSS idle at {label}, {pss:.1f} MiB:")
            for line in memory_breakdown(app.pids(), app.proc.pid):
                log(line)
        record_idle_cpu(label, app.pids())
        if "copies" in SKIP:
            return
        copies("copy -> committed, small text", label, app, clipboard, small_texts(SMALL_COPIES))
        # Memory is read once the program has been idle a few seconds (as the peer's, 5 s after its last
        # copy): the caches and arenas it lets go at idle are let go by then.
        app.settle(longest=120)
        time.sleep(5)
        _, before, _ = app.memory()
        if MEMORY_DETAIL:
            log(f"PSS before the 1 MiB copies at {label}, {before:.1f} MiB:")
            for line in memory_breakdown(app.pids(), app.proc.pid):
                log(line)
        copies("copy -> committed, 1 MiB text", label, app, clipboard, large_texts(LARGE_COPIES))
        app.settle(longest=120)
        time.sleep(5)
        _, after, _ = app.memory()
        if MEMORY_DETAIL:
            log(f"PSS after the 1 MiB copies at {label}, {after:.1f} MiB (before them {before:.1f}):")
            for line in memory_breakdown(app.pids(), app.proc.pid):
                log(line)
        record(f"growth after {LARGE_COPIES} copies of 1 MiB", label, unit="MiB",
               value=None if before is None or after is None else after - before)
        copies("copy -> committed, 2.4 MB PNG", label, app, clipboard, PICTURES, "image/png")
    finally:
        app.stop()
        clipboard.close()


def rss_by_role(app):
    """RSS in MiB of the back end (the program's own process), of its first web process (the windows'
    shared one) and of any other web processes it started, together."""
    back = first = others = 0.0
    web = []
    for pid in app.pids():
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/status") as f:
                rss = int(re.search(r"^VmRSS:\s+(\d+)", f.read(), re.M).group(1)) / 1024
            with open(f"/proc/{pid}/stat") as f:
                started = int(f.read().rsplit(")", 1)[1].split()[19])
        except (OSError, AttributeError, IndexError, ValueError):
            continue
        if pid == app.proc.pid:
            back += rss
        elif name.startswith("WebKitWebProces"):
            web.append((started, rss))
    web.sort()
    if web:
        first = web[0][1]
        others = sum(rss for _, rss in web[1:])
    return back, first, others


def measure_background(label, env):
    """RSS of the back end and the web processes from capture claimed through the capture owner's
    background work (until the program is idle, at most BACKGROUND_SECONDS): at the claim, the peak, and
    the growth from one to the other."""
    app = App(VONDO, env)
    try:
        app.wait_step("listener.install", 0, timeout=1800)
        at_claim = rss_by_role(app)
        peak = list(at_claim)
        began = time.monotonic()
        last_cpu = cpu_seconds(app.pids())
        quiet = 0
        while time.monotonic() - began < BACKGROUND_SECONDS and quiet < 5:
            time.sleep(0.5)
            app.poll()
            app._check()
            now = rss_by_role(app)
            peak = [max(a, b) for a, b in zip(peak, now)]
            cpu = cpu_seconds(app.pids())
            quiet = quiet + 1 if cpu - last_cpu < 0.05 else 0
            last_cpu = cpu
        took = time.monotonic() - began
        roles = ("back end", "windows' web process", "other web processes (together)")
        for role, start, top in zip(roles, at_claim, peak):
            record(f"RSS growth during background work, {role}", label, unit="MiB", value=top - start,
                   note=f"{start:.0f} -> peak {top:.0f} MiB over {took:.0f} s after capture claimed")
    finally:
        app.stop()


def measure_commands(label, env):
    for line in run_host(env, "scale-measure", RUNS, timeout=3600):
        if not line.startswith("scale-figure "):
            continue
        figure = json.loads(line.split(" ", 1)[1])
        if "samples" in figure:
            extra = {k: v for k, v in figure.items() if k not in ("name", "unit", "samples")}
            note = ""
            if "items" in extra:
                note += f"items/page {statistics.median(extra['items']):.0f} "
            if extra.get("replyFields"):
                note += f"reply also has {', '.join(extra['replyFields'])}"
            record(figure["name"], label, figure["samples"], note=note)
        else:
            record(figure["name"], label, note=figure["note"])


# ---------------------------------------------------------------------------------------------
# The peer


def peer_servers(home):
    """The pids of the peer's long-running processes (not its command-line clients) in this home."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                if f.read().strip() != "copyq":
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"HOME={home}".encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if not any(a in (b"count", b"eval", b"exit") for a in args):
            found.append(int(entry))
    return found


def copyq(env, *args, timeout=10):
    return subprocess.run(["copyq", *args], env=env, capture_output=True, text=True, timeout=timeout)


def measure_peer():
    if shutil.which("copyq") is None:
        log("copyq is not installed: no peer figures")
        return
    label = "peer"
    home, env = fresh_home()
    starts = []
    server = None
    for run in range(STARTS):
        began = time.monotonic()
        server = subprocess.Popen(["copyq", "--start-server"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        while copyq(env, "count").returncode != 0:
            if time.monotonic() - began > 60:
                raise SystemExit("copyq did not answer")
            time.sleep(0.005)
        starts.append((time.monotonic() - began) * 1000)
        if run < STARTS - 1:
            copyq(env, "exit")
            server.wait(timeout=30)
            time.sleep(0.5)
    record("start -> main page loaded", label, starts, note="first answer to `copyq count`")
    time.sleep(5)

    # `copyq --start-server` may hand over to a server process of its own: that one, found by its home.
    found = peer_servers(home)
    if not found:
        raise SystemExit("the peer's server process was not found")

    def pids():
        return [p for server_pid in found for p in tree(server_pid)]

    _, pss, processes = memory(pids())
    record("PSS idle, all processes", label, unit="MiB", value=pss, note=f"{processes} processes")
    record_idle_cpu(label, pids())

    clipboard = Clipboard()

    # A script in the peer prints (copyq takes the escapes of its arguments once more, hence the doubled ones) the time whenever its list grows; it stays for all the copies.
    watcher = subprocess.Popen(
        ["copyq", "eval", "var n = count(); print('ready\\\\n'); "
         "while (true) { if (count() != n) { n = count(); print(Date.now() + '\\\\n'); } sleep(1); }"],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    # Its lines are read on a thread of their own, so a copy the peer never lists costs a timeout, not the run.
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line) for line in watcher.stdout], daemon=True).start()
    try:
        ready = lines.get(timeout=30).strip()
    except queue.Empty:
        ready = None
    if ready != "ready":
        raise SystemExit("the peer's script did not start")

    def stored(contents, target=None):
        """From just before the copy to the item in the peer's list; copies it does not list within
        PEER_COPY_TIMEOUT seconds are left out of the figure and counted in the log."""
        times, missed = [], 0
        for data in contents:
            while not lines.empty():  # a late line of a copy given up on
                lines.get_nowait()
            began = time.time()
            clipboard.copy(data, target)
            try:
                times.append(float(lines.get(timeout=PEER_COPY_TIMEOUT)) - began * 1000)
            except queue.Empty:
                missed += 1
            time.sleep(0.05)
        if missed:
            log(f"  the peer did not list {missed} of {len(contents)} copies within {PEER_COPY_TIMEOUT} s")
        return times

    try:
        record("copy -> committed, small text", label, stored(small_texts(SMALL_COPIES)), note="in its list")
        time.sleep(2)
        _, before, _ = memory(pids())
        record("copy -> committed, 1 MiB text", label, stored(large_texts(LARGE_COPIES)), note="in its list")
        time.sleep(5)
        _, after, _ = memory(pids())
        record(f"growth after {LARGE_COPIES} copies of 1 MiB", label, unit="MiB",
               value=None if before is None or after is None else after - before)
        record("copy -> committed, 2.4 MB PNG", label, stored(PICTURES, "image/png"), note="in its list")
    finally:
        watcher.kill()
        watcher.wait()
        clipboard.close()
        copyq(env, "exit")
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()


# ---------------------------------------------------------------------------------------------


PICTURES = []

TARGETS = {
    "copy -> committed, small text": "p50 <= 50, p99 <= 80 ms, below the peer",
    "copy -> committed, 1 MiB text": "p50 <= 150 ms, below the peer",
    "copy -> committed, 2.4 MB PNG": "p50 <= 300 ms, below the peer",
    "start -> main page loaded": "<= 400 ms",
    "start -> capture claimed": "<= 600 ms",
    "PSS idle, all processes": "<= 150 MiB empty / <= 170 MiB at 1M",
    f"growth after {LARGE_COPIES} copies of 1 MiB": "<= +10 MiB",
    f"idle CPU over {IDLE_SECONDS} s": "<= 10 ms",
    "library_search one common word, first page": "p50 <= 30, p99 <= 100 ms",
    "library_search three words, first page": "p50 <= 30, p99 <= 100 ms",
    "full-text route (storage.searchFts), one common word": "p50 <= 40 ms",
    'app_bootstrap("main")': "<= 20 ms",
    "library_page first": "<= 3 ms",
    "library_page 500th": "<= 3 ms",
    "round trip": "p50 <= 0.3 ms",
}


def fmt(value):
    if value is None:
        return "–"
    return f"{value:.2f}" if abs(value) < 10 else f"{value:.0f}"


def report():
    log("")
    log("scale: median / p99 per library (ms unless said; one value where one figure is measured)")
    log(f"samples: {STARTS} cold starts (2 at 1M), {SMALL_COPIES} small / {LARGE_COPIES} 1 MiB / {PICTURE_COPIES} picture copies, "
        f"{RUNS} timed commands (round trips timed 50 at a time); p99 of fewer than 100 samples is the slowest but one or so")
    labels = []
    for _, label, *_ in FIGURES:
        if label not in labels:
            labels.append(label)
    names = []
    for name, *_ in FIGURES:
        if name not in names:
            names.append(name)
    by = {(name, label): (median, high, unit, note) for name, label, median, high, unit, note in FIGURES}
    log("| figure | " + " | ".join(labels) + " | target |")
    log("|---|" + "---|" * (len(labels) + 1))
    for name in names:
        cells = []
        for label in labels:
            if (name, label) not in by:
                cells.append("")
                continue
            median, high, unit, note = by[(name, label)]
            text = fmt(median) if high is None else f"{fmt(median)} / {fmt(high)}"
            if unit != "ms":
                text += f" {unit}"
            if median is None and note:
                text = note
            cells.append(text)
        target = next((t for key, t in TARGETS.items() if name.startswith(key)), "")
        if name.startswith("nearest neighbours"):
            target = "<= 20 ms at 100k / <= 150 ms at 1M vectors"
        log(f"| {name} | " + " | ".join(cells) + f" | {target} |")
    log("")
    log("notes:")
    for name, label, median, high, unit, note in FIGURES:
        detail = note.split(" ", 1)[1].strip() if note.startswith("n=") and " " in note else note.strip()
        if note.startswith("n=") and " " not in note.strip():
            detail = ""
        if detail:
            log(f"  {name} @ {label}: {detail}")
    if STAGES:
        log("")
        log("steps of a copy (median ms after xclip started):")
        for figure, label, stages in STAGES:
            steps = ", ".join(f"{name} {fmt(stages[name])}" for name, *_ in CAPTURE_STAGES if name in stages)
            log(f"  {figure} @ {label}: {steps}")
    if any(label == "peer" for _, label, *_ in FIGURES):
        log("")
        log("ratios to the peer (Vondo median / peer median; below 1 is better):")
        for name in names:
            peer = by.get((name, "peer"))
            if peer is None or not peer[0]:
                continue
            ratios = []
            for label in labels:
                if label == "peer" or (name, label) not in by or by[(name, label)][0] is None:
                    continue
                ratios.append(f"{label} {by[(name, label)][0] / peer[0]:.2f}")
            log(f"  {name}: " + ", ".join(ratios))


def main():
    os.makedirs(CACHE, exist_ok=True)
    if os.environ.get("VONDO_SCALE_BUILD_ONLY") == "1":
        for size in SIZES:
            home, _ = library_home(size)
            shutil.rmtree(home, ignore_errors=True)
        return
    log(f"making {PICTURE_COPIES} pictures (1000 x 800 PNG of noise)…")
    PICTURES.extend(pictures(PICTURE_COPIES))
    log(f"  median {statistics.median(len(p) for p in PICTURES) / 1e6:.2f} MB")
    began = time.monotonic()
    try:
        if "peer" not in SKIP:
            measure_peer()
            log(f"peer measured ({time.monotonic() - began:.0f} s)")
        if "empty" not in SKIP:
            home, env = empty_home()
            if "program" not in SKIP:
                measure_program("empty", home, env)
            if "commands" not in SKIP:
                measure_commands("empty", env)
            shutil.rmtree(home, ignore_errors=True)
            log(f"empty library measured ({time.monotonic() - began:.0f} s)")
        for size in SIZES:
            home, env = library_home(size)
            label = f"{size // 1000:,}k" if size < 1_000_000 else f"{size // 1_000_000}M"
            # A cold start at a million clips takes long today: two of them there.
            if size in PENDING_SIZES:
                measure_pending(label, env)
            settle_library(label, env)
            if "background" not in SKIP:
                measure_background(label, env)
            if "program" not in SKIP:
                measure_program(label, home, env, starts=STARTS if size < 1_000_000 else 2)
            if "commands" not in SKIP:
                measure_commands(label, env)
            shutil.rmtree(home, ignore_errors=True)
            log(f"{size:,} clips measured ({time.monotonic() - began:.0f} s)")
    finally:
        report()


if __name__ == "__main__":
    main()
