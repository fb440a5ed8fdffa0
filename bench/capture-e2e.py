"""Capture end to end in the real program: from an `xclip` write to the clip row committed and
`vondo://library-change` sent, for small texts, 1 MiB texts, pictures and large pictures, over libraries
of several sizes (`VONDO_BENCH_SIZES`, comma-separated clip counts; 0,10000,100000 by default).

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
import datetime
import json
import os
import random
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import uuid
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apps", "desktop", "native",
                                "tests", "desktop"))
from session_tools import Clipboard, Library, fresh_home  # noqa: E402

VONDO, PROBE = sys.argv[1], sys.argv[2]
SIZES = tuple(int(n) for n in os.environ.get("VONDO_BENCH_SIZES", "0,10000,100000").split(","))
TEXTS = 200
PICTURES = 20
LARGE_TEXTS = 20
LARGE_PICTURES = 10
MiB = 1024 * 1024
LINE = re.compile(r"^\[vondo:ts \d+\] capture\.([\w.]+) fields=(\{.*\})$")


# ---------------------------------------------------------------------------------------------
# The program, its log and its library


class App:
    def __init__(self, env):
        self.log_file = tempfile.NamedTemporaryFile("w+", prefix="vondo-bench-", delete=False)
        self.proc = subprocess.Popen([VONDO], stdout=subprocess.DEVNULL, stderr=self.log_file, env=env)
        self.reader = open(self.log_file.name, errors="replace")
        self.pending = ""
        self.steps = []  # (step, fields) of every capture line so far

    def poll(self):
        """Reads the capture lines written since the last call."""
        self.pending += self.reader.read()
        *lines, self.pending = self.pending.split("\n")
        for line in lines:
            m = LINE.match(line)
            if m:
                self.steps.append((m.group(1), json.loads(m.group(2))))

    def wait_step(self, step, after, timeout=60.0, sleep=0.002):
        """The index of the first `step` line at or after index `after`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.poll()
            for i in range(after, len(self.steps)):
                if self.steps[i][0] == step:
                    return i
            if self.proc.poll() is not None:
                raise SystemExit("vondo ended:\n" + open(self.log_file.name, errors="replace").read()[-5000:])
            time.sleep(sleep)
        raise SystemExit(f"no capture.{step} within {timeout:.0f} s:\n" +
                         open(self.log_file.name, errors="replace").read()[-5000:])

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.reader.close()
        os.unlink(self.log_file.name)

    def pids(self):
        out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
        children = {}
        for line in out.splitlines():
            pid, ppid = map(int, line.split())
            children.setdefault(ppid, []).append(pid)
        found, stack = [], [self.proc.pid]
        while stack:
            p = stack.pop()
            found.append(p)
            stack.extend(children.get(p, []))
        return found

    def settle(self, idle_cpu=0.05, longest=300.0):
        """Waits until the program's processes use less than `idle_cpu` s of CPU per second."""
        tick = os.sysconf("SC_CLK_TCK")

        def cpu():
            total = 0
            for p in self.pids():
                try:
                    with open(f"/proc/{p}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    total += int(fields[11]) + int(fields[12])
                except (OSError, IndexError, ValueError):
                    pass
            return total / tick

        began = time.monotonic()
        last = cpu()
        while time.monotonic() - began < longest:
            time.sleep(1.0)
            now = cpu()
            if now - last < idle_cpu:
                return time.monotonic() - began
            last = now
        return time.monotonic() - began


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
    app = App(env)
    app.wait_step("listener.install", 0, timeout=1800)
    return app, time.monotonic() - began


def seed(home, env, size):
    """A library of `size` clips: one captured for real, the rest copied from it."""
    library = Library(PROBE, home)
    clipboard = Clipboard()
    app = App(env)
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


def png(width, height, seed, noise_share=0.2):
    """A picture with a gradient and a band of noise, different for every seed."""
    rnd = random.Random(seed)
    base = bytes(v for x in range(width) for v in (x * 255 // width, 0, (x * 3) & 255))
    noise = range(height // 3, height // 3 + int(height * noise_share))
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        if y in noise:
            raw += rnd.randbytes(width * 3)
        else:
            shift = (y * 255 // height + seed * 17) & 255
            raw += base.translate(bytes((v + shift) & 255 for v in range(256)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")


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


def at_seconds(fields):
    return datetime.datetime.fromisoformat(fields["at"].replace("Z", "+00:00")).timestamp()


# ---------------------------------------------------------------------------------------------
# Measuring


def measure(app, clipboard, contents, target=None):
    """(committed ms, sent ms) of each copy, one copy at a time."""
    committed, sent = [], []
    for data in contents:
        app.poll()
        mark = len(app.steps)
        began = time.time()
        clipboard.copy(data, target)
        start = app.wait_step("queue.start", mark)
        done = app.wait_step("queue.done", start)
        lines = dict(app.steps[start:done])  # the last line of each step of this one copy
        phase = lines.get("progress", {}).get("phase")
        if phase != "saved" or "ingest.done" not in lines:
            raise SystemExit(f"a copy ended as {phase!r}, not saved")
        committed.append((at_seconds(lines["ingest.done"]) - began) * 1000)
        sent.append((at_seconds(lines["progress"]) - began) * 1000)
        time.sleep(0.02)
    return committed, sent


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int((len(ordered) - 1) * 0.99 + 0.5))]


def main():
    print(f"making {PICTURES} pictures (1280 x 800 PNG)…", flush=True)
    pictures = [png(1280, 800, seed) for seed in range(PICTURES)]
    kib = statistics.median(len(p) for p in pictures) / 1024
    print(f"making {LARGE_PICTURES} large pictures (1920 x 1080 PNG)…", flush=True)
    large_pictures = [png(1920, 1080, 100 + seed, 0.24) for seed in range(LARGE_PICTURES)]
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
            text_times = measure(app, clipboard, texts)
            picture_times = measure(app, clipboard, pictures, "image/png")
            large_text_times = measure(app, clipboard, [large_text(run, i) for i in range(LARGE_TEXTS)])
            large_picture_times = measure(app, clipboard, large_pictures, "image/png")
            [count] = Library(PROBE, home).query("SELECT count(*) AS n FROM clips WHERE deleted_at IS NULL")
            assert count["n"] == size + TEXTS + PICTURES + LARGE_TEXTS + LARGE_PICTURES, count
        finally:
            app.stop()
            clipboard.close()
        rows.append((size, "text", TEXTS, *text_times))
        rows.append((size, "picture", PICTURES, *picture_times))
        rows.append((size, "1MiB text", LARGE_TEXTS, *large_text_times))
        rows.append((size, "large pic", LARGE_PICTURES, *large_picture_times))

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
