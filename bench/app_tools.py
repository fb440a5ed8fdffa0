"""What the whole-program benchmarks share: the program started with its diagnostic log followed, the
steps of its capture log, its process tree with the memory and CPU time of every process in it, test
pictures, and percentiles.

Memory is read from /proc/<pid>/smaps_rollup. The program marks itself not dumpable, which makes those
files readable only with CAP_SYS_PTRACE (root here); a process whose file cannot be read makes the figure
None instead of a silently smaller sum."""
import datetime
import json
import os
import random
import re
import struct
import subprocess
import tempfile
import time
import zlib

CAPTURE_LINE = re.compile(r"^\[vondo:ts \d+\] capture\.([\w.]+) fields=(\{.*\})$")
MAIN_LOADED = "page loaded window=main "


def tree(pid):
    """pid and every descendant."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    children = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2:
            children.setdefault(int(parts[1]), []).append(int(parts[0]))
    found, stack = [], [pid]
    while stack:
        p = stack.pop()
        found.append(p)
        stack.extend(children.get(p, []))
    return found


def memory(pids):
    """(RSS MiB, PSS MiB, processes) summed over the pids; PSS is None when a process cannot be read."""
    rss = pss = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                text = f.read()
        except FileNotFoundError:
            continue  # ended meanwhile
        except OSError:
            return None, None, len(pids)
        rss += int(re.search(r"^Rss:\s+(\d+)", text, re.M).group(1))
        pss += int(re.search(r"^Pss:\s+(\d+)", text, re.M).group(1))
    return rss / 1024, pss / 1024, len(pids)


def cpu_seconds(pids):
    """User and system CPU time of the pids, in seconds."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / tick


def thread_cpu_ns(pids):
    """{(pid, tid): (name, CPU ns)} of every thread of the pids, from the scheduler's own count (exact to the
    nanosecond, where /proc/<pid>/stat counts whole clock ticks)."""
    found = {}
    for p in pids:
        try:
            tids = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{p}/task/{tid}/schedstat") as f:
                    ns = int(f.read().split()[0])
                with open(f"/proc/{p}/task/{tid}/comm") as f:
                    name = f.read().strip()
            except (OSError, IndexError, ValueError):
                continue  # ended meanwhile
            found[(p, int(tid))] = (name, ns)
    return found


def idle_cpu(pids, seconds):
    """(ms of CPU the pids use over `seconds`, the busiest threads as "name ms" texts), from readings a
    second apart: a thread that ends within the window counts up to its last reading, and the note says
    that one happened (its last second, at most, is not counted)."""
    spent, names, ended = {}, {}, False
    last = thread_cpu_ns(pids)
    deadline = time.monotonic() + seconds
    while True:
        time.sleep(max(0.0, min(1.0, deadline - time.monotonic())))
        now = thread_cpu_ns(pids)
        ended = ended or any(key not in now for key in last)
        for key, (name, ns) in now.items():
            spent[key] = spent.get(key, 0) + ns - last.get(key, (name, 0))[1]
            names[key] = name
        last = now
        if time.monotonic() >= deadline:
            break
    busiest = sorted(((ns, names[key]) for key, ns in spent.items() if ns > 0), reverse=True)[:5]
    threads = [f"{name} {ns / 1e6:.1f}" for ns, name in busiest]
    return sum(spent.values()) / 1e6, threads + (["a thread ended within the window"] if ended else [])


def pss_by_process(pids):
    """MiB of PSS by process name (the UI process, WebKitWebProcess, WebKitNetworkProcess, ...); the kernel
    keeps 15 characters of a name ("WebKitWebProces"). A process whose file cannot be read is left out."""
    found = {}
    for p in pids:
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{p}/smaps_rollup") as f:
                kib = int(re.search(r"^Pss:\s+(\d+)", f.read(), re.M).group(1))
        except (OSError, AttributeError):
            continue
        found[name] = found.get(name, 0) + kib / 1024
    return found


def end(proc):
    """Asks the program to end; kills it if it has not within 30 s."""
    proc.terminate()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wait_for(condition, what, timeout, sleep=0.005):
    """The first true value of `condition()`, asked every `sleep` s for at most `timeout` s."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(sleep)
    raise SystemExit(f"timed out after {timeout:.0f} s waiting for {what}")


class Run:
    """One instance of `program` on `env`'s home, its standard error in a file that is searched whole (for
    the benchmarks that look for a line by pattern rather than follow the capture steps as `App` does)."""

    def __init__(self, program, env, prefix="vondo-bench-"):
        self.env = env
        self.log_file = tempfile.NamedTemporaryFile("w+", prefix=prefix, delete=False)
        self.began_ms = time.time() * 1000
        self.proc = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=self.log_file, env=env)

    def log(self):
        with open(self.log_file.name, errors="replace") as f:
            return f.read()

    def since_start(self, pattern, timeout=120):
        """Milliseconds from exec to the stamp (the first group) of the first line matching `pattern`."""
        found = wait_for(lambda: pattern.search(self.log()), pattern.pattern, timeout)
        return int(found.group(1)) - self.began_ms

    def stop(self):
        end(self.proc)
        os.unlink(self.log_file.name)


class App:
    """The program, started now, with its standard error (the diagnostic log) followed."""

    def __init__(self, program, env=None, args=()):
        self.began = time.monotonic()
        self.log_file = tempfile.NamedTemporaryFile("w+", prefix="vondo-bench-", delete=False)
        self.proc = subprocess.Popen([program, *args], stdout=subprocess.DEVNULL, stderr=self.log_file, env=env)
        self.reader = open(self.log_file.name, errors="replace")
        self.pending = ""
        self.text = []  # every log line so far
        self.steps = []  # (step, fields) of every capture line so far

    def poll(self):
        """Reads the log lines written since the last call."""
        self.pending += self.reader.read()
        *lines, self.pending = self.pending.split("\n")
        for line in lines:
            self.text.append(line)
            m = CAPTURE_LINE.match(line)
            if m:
                self.steps.append((m.group(1), json.loads(m.group(2))))

    def tail(self):
        return open(self.log_file.name, errors="replace").read()[-5000:]

    def _check(self):
        if self.proc.poll() is not None:
            raise SystemExit("vondo ended:\n" + self.tail())

    def wait_line(self, needle, timeout=60.0):
        """Seconds from the start to the first log line containing `needle`."""
        deadline = time.monotonic() + timeout
        seen = 0
        while time.monotonic() < deadline:
            self.poll()
            for line in self.text[seen:]:
                if needle in line:
                    return time.monotonic() - self.began
            seen = len(self.text)
            self._check()
            time.sleep(0.002)
        raise SystemExit(f"no {needle!r} within {timeout:.0f} s:\n" + self.tail())

    def wait_step(self, step, after, timeout=60.0, sleep=0.002):
        """The index of the first `step` line at or after index `after`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.poll()
            for i in range(after, len(self.steps)):
                if self.steps[i][0] == step:
                    return i
            self._check()
            time.sleep(sleep)
        raise SystemExit(f"no capture.{step} within {timeout:.0f} s:\n" + self.tail())

    def stop(self):
        end(self.proc)
        self.reader.close()
        os.unlink(self.log_file.name)

    def pids(self):
        return tree(self.proc.pid)

    def memory(self):
        return memory(self.pids())

    def settle(self, idle_cpu=0.05, longest=300.0):
        """Waits until the program's processes use less than `idle_cpu` s of CPU per second."""
        began = time.monotonic()
        last = cpu_seconds(self.pids())
        while time.monotonic() - began < longest:
            time.sleep(1.0)
            now = cpu_seconds(self.pids())
            if now - last < idle_cpu:
                return time.monotonic() - began
            last = now
        return time.monotonic() - began


def at_seconds(fields):
    return datetime.datetime.fromisoformat(fields["at"].replace("Z", "+00:00")).timestamp()


# The steps of one capture, in order: (name, capture log step, how its time is read). The back end's
# hand-over line carries its own epoch milliseconds; the window's lines their wall-clock `at`.
CAPTURE_STAGES = (
    ("change seen", "native.handover", "changedAtMs"),
    ("snapshot read", "native.handover", "readDoneAtMs"),
    ("handed over", "native.handover", "handedAtMs"),
    ("queued", "queue.enqueue", "at"),
    ("bytes taken", "payload.convert", "at"),
    ("decided", "ingest.start", "at"),
    ("committed", "ingest.done", "at"),
)


def stage_offsets(steps, began):
    """ms from `began` to each step of CAPTURE_STAGES found in `steps` (one capture's (step, fields))."""
    lines = {}
    for step, fields in steps:
        lines.setdefault(step, fields)  # the first line of each step
    found = {}
    for name, step, key in CAPTURE_STAGES:
        fields = lines.get(step)
        if fields is None or fields.get(key) is None:
            continue
        at = at_seconds(fields) if key == "at" else fields[key] / 1000
        found[name] = (at - began) * 1000
    return found


def measure_copies(app, clipboard, contents, target=None, stages=None):
    """(committed ms, sent ms) of each copy, one copy at a time: from just before `xclip` starts to the
    capture log's "capture.ingest.done" (the batch holding the clip row returned) and its "saved"
    progress (`vondo://library-change` taken for every window), on the window's wall clock. With a
    dict `stages`, the ms to each step of CAPTURE_STAGES are appended to its lists as well."""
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
        if stages is not None:
            for name, ms in stage_offsets(app.steps[mark:done], began).items():
                stages.setdefault(name, []).append(ms)
        time.sleep(0.02)
    return committed, sent


def png(width, height, seed, noise_rows=None):
    """A picture with a gradient and a band of noise (`noise_rows`, a fifth of the height by default),
    different for every seed. Noise does not compress, so the band sets the file's size."""
    rnd = random.Random(seed)
    base = bytes(v for x in range(width) for v in (x * 255 // width, 0, (x * 3) & 255))
    noise = noise_rows if noise_rows is not None else range(height // 3, height // 3 + height // 5)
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


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int((len(ordered) - 1) * p + 0.5))]


def p99(values):
    return percentile(values, 0.99)


def _mapping_kind(name):
    """The kind of memory a mapping in /proc/<pid>/smaps holds, by its name."""
    if name == "[heap]":
        return "heap"
    if name in ("[stack]",) or name.startswith("[stack:"):
        return "stacks"
    if name.startswith("[anon:") or name == "":
        return "anonymous"
    if name.startswith("/dev/dri") or "drm" in name or name.startswith("/memfd:mesa") or "mesa" in name or \
            "_dri.so" in name or "libLLVM" in name or "libgallium" in name:
        return "GPU/mesa"
    if name.startswith("/memfd:") or name.startswith("/dev/shm") or name.startswith("/SYSV"):
        return "shared memory"
    if name.startswith("["):
        return "other"
    if ".so" in os.path.basename(name) or os.access(name, os.X_OK) and not name.endswith(".db"):
        return "code (libraries, executables)"
    return "mapped files"


def smaps_breakdown(pid):
    """{kind: PSS KiB} and {mapping name: PSS KiB} of one process, from /proc/<pid>/smaps."""
    kinds, names = {}, {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                parts = line.split(None, 5)
                name = parts[5].strip() if len(parts) > 5 else ""
            elif first == "Pss:":
                kib = int(line.split()[1])
                kind = _mapping_kind(name)
                kinds[kind] = kinds.get(kind, 0) + kib
                names[name or "[anonymous]"] = names.get(name or "[anonymous]", 0) + kib
    return kinds, names


def memory_breakdown(pids, main_pid, top=8):
    """Lines describing the PSS of every process by mapping kind and its largest mappings, in MiB."""
    lines = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{pid}/smaps_rollup") as f:
                rollup = f.read()
            kinds, names = smaps_breakdown(pid)
        except OSError:
            continue
        role = "back end" if pid == main_pid else comm
        pss = int(re.search(r"^Pss:\s+(\d+)", rollup, re.M).group(1)) / 1024
        anon = int(re.search(r"^Pss_Anon:\s+(\d+)", rollup, re.M).group(1)) / 1024
        files = int(re.search(r"^Pss_File:\s+(\d+)", rollup, re.M).group(1)) / 1024
        lines.append(f"  {role} ({pid}): PSS {pss:.1f} MiB (anonymous {anon:.1f}, file-backed {files:.1f})")
        lines.append("    by kind: " + ", ".join(f"{kind} {kib / 1024:.1f}"
                                               for kind, kib in sorted(kinds.items(), key=lambda kv: -kv[1])))
        largest = sorted(names.items(), key=lambda kv: -kv[1])[:top]
        lines.append("    largest: " + ", ".join(f"{os.path.basename(n) or n} {kib / 1024:.1f}" for n, kib in largest))
    return lines
