"""Capture end to end in the real program: from an `xclip` write to the clip row committed and
`vondo://library-change` sent, for small texts, 1 MiB texts, pictures and large pictures, over libraries
of several sizes (`VONDO_BENCH_SIZES`, comma-separated clip counts; 0,10000,100000 by default). Then a
burst: 100 short texts copied at 10 a second, faster than one copy after another is saved, over libraries
of `VONDO_BENCH_BURST_SIZES` clips (2000,100000 by default): the deepest queue, the time from the last
copy until the queue is empty, and whether every copy was saved.

Where the times come from: the capture owner's log lines, which the window forwards to the program's
diagnostic log on standard error, each with the window's wall-clock time (`at`, milliseconds):
- committed: "capture.ingest.done", written once the storage batch holding the clip row has returned;
- sent: "capture.progress" with the phase "saved", written once `broadcastClips` has read the database
  revision and the shell has taken `vondo://library-change` for every window (the saved phase is only
  announced after that call has settled).
The start is the moment just before `xclip` is started with the content, on the same clock.

The library is seeded while the program is stopped: one text is captured for real and its row, with
its full-text row, is copied with new ids, hashes, texts and copy times spread over the last 58 days
(inside the 90-day retention), so the seeded rows have the form the program writes. The program is then
started once and left to finish its first-start work on the larger library (it rebuilds the full-text
index once), stopped, and started again for the measurement; the bench waits until it is idle before
it copies. The time from each start to the window's capture ownership is printed as well.
"""
import os
import random
import statistics
import sys
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "apps", "desktop", "native", "tests", "desktop"))
from session_tools import Clipboard, Library, fresh_home  # noqa: E402
from app_tools import App, measure_copies, p99, png, wait_for  # noqa: E402

VONDO, PROBE = sys.argv[1], sys.argv[2]
SIZES = tuple(int(n) for n in os.environ.get("VONDO_BENCH_SIZES", "0,10000,100000").split(",") if n != "")
# The burst: copies made at BURST_RATE a second whether or not the one before is saved yet.
BURST_SIZES = tuple(int(n) for n in os.environ.get("VONDO_BENCH_BURST_SIZES", "2000,100000").split(",") if n != "")
BURST_COPIES = 100
BURST_RATE = 10
TEXTS = 200
PICTURES = 20
LARGE_TEXTS = 20
LARGE_PICTURES = 10
MiB = 1024 * 1024


# ---------------------------------------------------------------------------------------------
# The program and its library


SEED = """
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < CAST(?2 AS INTEGER)),
     s(i, ms) AS (SELECT i, CAST(strftime('%s', 'now') AS INTEGER) * 1000 - 60000 - i * 50000 FROM n)
INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, expires_at, collection_ids,
                   created_at, updated_at, deleted_at, hash, fields_clock, members, blob, html)
SELECT printf('%08x-%04x-7%03x-%04x-%012x', s.ms >> 16, s.ms & 65535, s.i & 4095, 32768 | ((s.i >> 12) & 16383), s.i),
       t.type, 'seeded clip ' || s.i || ' of words that ' || (s.i % 97) || ' people copy ' || (s.i % 13),
       'seeded clip ' || s.i || ' of words that ' || (s.i % 97) || ' people copy ' || (s.i % 13),
       'seeded clip ' || s.i || ' of words that ' || (s.i % 97) || ' people copy ' || (s.i % 13),
       t.meta, 0, 0, 0, NULL, '[]',
       strftime('%Y-%m-%dT%H:%M:%fZ', s.ms / 1000.0, 'unixepoch'),
       strftime('%Y-%m-%dT%H:%M:%fZ', s.ms / 1000.0, 'unixepoch'),
       NULL, 'sha256:' || lower(hex(randomblob(32))), t.fields_clock, '{}', NULL, NULL
FROM s, clips AS t WHERE t.id = ?1;
INSERT INTO clips_fts (id, title, preview, type, body)
SELECT c.id, c.title, c.preview, c.type, f.body FROM clips AS c, clips_fts AS f WHERE f.id = ?1 AND c.id <> ?1;
COMMIT;
"""


def owner_after_start(env):
    """Starts the program; answers it and the seconds until the main window owns capture."""
    began = time.monotonic()
    app = App(VONDO, env)
    app.wait_step("listener.install", 0, timeout=1800)
    return app, time.monotonic() - began


def seed(home, env, size):
    """A library of `size` clips: one captured for real, the rest copied from it."""
    library = Library(PROBE, home)
    clipboard = Clipboard()
    app = App(VONDO, env)
    try:
        app.wait_step("listener.install", 0)
        clipboard.copy(f"the first clip of the seeded library {uuid.uuid4()}".encode())
        app.wait_step("ingest.done", 0)
    finally:
        app.stop()
        clipboard.close()
    [template] = library.query("SELECT id FROM clips")
    began = time.monotonic()
    library.write(SEED, template["id"], str(size - 1))
    [count] = library.query("SELECT count(*) AS n FROM clips")
    assert count["n"] == size, count
    seeded = time.monotonic() - began
    app, first_start = owner_after_start(env)
    app.settle()
    app.stop()
    return seeded, first_start


# ---------------------------------------------------------------------------------------------
# Content


def picture(width, height, seed, noise_share=0.2):
    """A picture with a gradient and a band of noise from a third of its height, different for every seed."""
    return png(width, height, seed, noise_rows=range(height // 3, height // 3 + int(height * noise_share)))


def large_text(run, i):
    """1 MiB of prose over many lines, different for every copy."""
    words = ("note", "meeting", "review", "budget", "draft", "report", "plan", "idea", "über", "café")
    rnd = random.Random(i)
    head = f"large text {run} {i}\n".encode()
    body = bytearray(head)
    while len(body) < MiB:
        body += (" ".join(rnd.choice(words) for _ in range(12)) + ".\n").encode()
    whole = bytes(body[:MiB]).decode(errors="ignore").encode()  # no character cut in half
    return whole + b"." * (MiB - len(whole))


def measure_burst(app, clipboard, run):
    """BURST_COPIES texts copied at BURST_RATE a second: (the deepest queue, seconds from the last copy
    until the queue was empty, the copies saved, the achieved copy rate)."""
    app.poll()
    mark = len(app.steps)

    def queued():
        app.poll()
        return sum(1 for step, _ in app.steps[mark:] if step == "queue.enqueue")

    began = time.monotonic()
    for i in range(BURST_COPIES):
        time.sleep(max(0.0, began + i / BURST_RATE - time.monotonic()))
        clipboard.copy(f"burst text {run} {i}: a line someone copies, then the next one".encode())
        # Each copy is seen before the next replaces it, as a person's copies are.
        wait_for(lambda: queued() > i, f"burst copy {i} to be queued", timeout=10)
    last_copy = time.monotonic()
    rate = BURST_COPIES / (last_copy - began)

    def drained():
        app.poll()
        done = [fields for step, fields in app.steps[mark:] if step == "queue.done"]
        return len(done) == BURST_COPIES and done[-1].get("depth") == 0

    wait_for(drained, "the burst's queue to empty", timeout=600, sleep=0.05)
    drain = time.monotonic() - last_copy
    depths = [fields.get("depth", 0) for step, fields in app.steps[mark:] if step == "queue.enqueue"]
    saved = sum(1 for step, fields in app.steps[mark:] if step == "progress" and fields.get("phase") == "saved")
    return max(depths), drain, saved, rate


def burst(size):
    """The burst over a library of `size` clips, in a home of its own."""
    home, env = fresh_home()
    if size > 0:
        seed(home, env, size)
    clipboard = Clipboard()
    app, _ = owner_after_start(env)
    try:
        app.settle()
        return measure_burst(app, clipboard, uuid.uuid4().hex[:8])
    finally:
        app.stop()
        clipboard.close()


def main():
    pictures, large_pictures, kib, large_mb = [], [], 0.0, 0.0
    if SIZES:
        print(f"making {PICTURES} pictures (1280 x 800 PNG)…", flush=True)
        pictures = [picture(1280, 800, seed) for seed in range(PICTURES)]
        kib = statistics.median(len(p) for p in pictures) / 1024
        print(f"making {LARGE_PICTURES} large pictures (1920 x 1080 PNG)…", flush=True)
        large_pictures = [picture(1920, 1080, 100 + seed, 0.24) for seed in range(LARGE_PICTURES)]
        large_mb = statistics.median(len(p) for p in large_pictures) / 1e6
    rows = []
    for size in SIZES:
        home, env = fresh_home()
        note = ""
        if size > 0:
            seeded, first_start = seed(home, env, size)
            note = f"seeded in {seeded:.1f} s, first start to capture ownership {first_start:.1f} s, "
        clipboard = Clipboard()
        app, start = owner_after_start(env)
        try:
            idle = app.settle()
            print(f"{size:>7,} clips: {note}start to capture ownership {start:.1f} s, idle {idle:.0f} s later",
                  flush=True)
            run = uuid.uuid4().hex[:8]
            texts = [f"bench text {run} {i}: a line of ordinary words someone copies from a page".encode()
                     for i in range(TEXTS)]
            text_times = measure_copies(app, clipboard, texts)
            picture_times = measure_copies(app, clipboard, pictures, "image/png")
            large_text_times = measure_copies(app, clipboard, [large_text(run, i) for i in range(LARGE_TEXTS)])
            large_picture_times = measure_copies(app, clipboard, large_pictures, "image/png")
            [count] = Library(PROBE, home).query("SELECT count(*) AS n FROM clips WHERE deleted_at IS NULL")
            assert count["n"] == size + TEXTS + PICTURES + LARGE_TEXTS + LARGE_PICTURES, count
        finally:
            app.stop()
            clipboard.close()
        rows.append((size, "text", TEXTS, *text_times))
        rows.append((size, "picture", PICTURES, *picture_times))
        rows.append((size, "1MiB text", LARGE_TEXTS, *large_text_times))
        rows.append((size, "large pic", LARGE_PICTURES, *large_picture_times))

    bursts = []
    for size in BURST_SIZES:
        bursts.append((size, *burst(size)))
        print(f"{size:>7,} clips: burst done", flush=True)

    if bursts:
        print()
        print(f"burst: {BURST_COPIES} texts copied at {BURST_RATE} a second while the ones before are saved")
        print(f"{'library':>9}  {'copies/s':>8}  {'deepest queue':>13}  {'empty after last copy (s)':>25}  {'saved':>5}")
        for size, deepest, drain, saved, rate in bursts:
            print(f"{size:>9,}  {rate:>8.1f}  {deepest:>13}  {drain:>25.2f}  {saved:>5}")
    if not rows:
        return
    print()
    print("capture end to end: xclip write → clip row committed / vondo://library-change sent (ms)")
    print(f"pictures: 1280 x 800 PNG, median {kib:.0f} KiB; large pictures: 1920 x 1080 PNG, median {large_mb:.1f} MB")
    print("the p99 of 20 copies or fewer is the slowest")
    print(f"{'library':>9}  {'kind':<9} {'copies':>6}  {'committed median':>16} {'p99':>7}  {'sent median':>11} {'p99':>7}")
    for size, kind, copies, committed, sent in rows:
        print(f"{size:>9,}  {kind:<9} {copies:>6}  {statistics.median(committed):>16.1f} {p99(committed):>7.1f}  "
              f"{statistics.median(sent):>11.1f} {p99(sent):>7.1f}")


if __name__ == "__main__":
    main()
