#!/usr/bin/env python3
"""Two devices on a real network: two network namespaces made here, joined by one veth pair with
private addresses and no other link, one in-shell host in each under its own desktop session (own HOME,
keyring and display) with the embedded mDNS responder, whose page starts the transport through the LAN
adapter. Equal tags must find each other within 15 s and exchange a `data` message; different tags must
report the mismatch on both sides and never connect. The namespaces are removed at the end, also when a
check fails. Needs root and iproute2; exits 77 (skipped) without them.

usage: lan_namespaces.py BUILD_DIR [--bench RUNS]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

TOP = Path(__file__).resolve().parents[4]
SKIP = 77
PEER_LIMIT_MS = 15_000


class Namespaces:
    def __init__(self) -> None:
        tag = str(os.getpid() % 100000)
        self.names = [f"vondo-lan-{tag}-a", f"vondo-lan-{tag}-b"]
        self.links = [f"vl{tag}a", f"vl{tag}b"]

    def __enter__(self) -> "Namespaces":
        try:
            for name in self.names:
                ip("netns", "add", name)
            ip("link", "add", self.links[0], "type", "veth", "peer", "name", self.links[1])
            for i, (name, link) in enumerate(zip(self.names, self.links)):
                ip("link", "set", link, "netns", name)
                ip("-n", name, "addr", "add", f"10.213.0.{i + 1}/24", "dev", link)
                ip("-n", name, "link", "set", link, "up")
                ip("-n", name, "link", "set", "lo", "up")
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_: object) -> None:
        # A namespace takes its veth end with it, and the pair goes with either end.
        for name in self.names:
            subprocess.run(["ip", "netns", "delete", name], capture_output=True)


def ip(*args: str) -> None:
    subprocess.run(["ip", *args], check=True, capture_output=True)


def start_device(build: Path, namespace: str, device: str, tag: str, watch_ms: int, idle_ms: int,
                 hold: Path) -> subprocess.Popen:
    env = dict(os.environ)
    env["VONDO_MDNS"] = "embedded"
    env["VONDO_SESSION_ENV"] = (
        f"VONDO_LAN_PAGE_DEVICE={device} VONDO_LAN_PAGE_TAG={tag} VONDO_LAN_PAGE_WATCH_MS={watch_ms}"
        f" VONDO_LAN_PAGE_IDLE_MS={idle_ms} VONDO_LAN_PAGE_HOLD={hold}"
    )
    command = ["ip", "netns", "exec", namespace, str(TOP / "scripts/desktop-session"),
               str(build / "tests/vondo_tests"), "--gtest_filter=LanPageTest.*"]
    return subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


class Device:
    """One running host; its report is read from its output as soon as it comes."""

    def __init__(self, process: subprocess.Popen) -> None:
        self.process = process
        self.report: dict | None = None
        self.output: list[str] = []
        self.reported = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            self.output.append(line)
            if line.startswith("lan-page-report "):
                self.report = json.loads(line[len("lan-page-report "):])
                self.reported.set()
        self.reported.set()

    def finish(self) -> None:
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def run_pair(build: Path, spaces: Namespaces, tags: tuple[str, str], watch_ms: int,
             idle_ms: int = 0) -> tuple[dict, dict]:
    """Both devices side by side; both stay on the network until both have reported."""
    with tempfile.TemporaryDirectory() as folder:
        hold = Path(folder) / "done"
        devices = [Device(start_device(build, spaces.names[i], "AB"[i], tags[i], watch_ms, idle_ms, hold))
                   for i in range(2)]
        try:
            for device in devices:
                device.reported.wait(timeout=240)
        finally:
            hold.touch()
            for device in devices:
                device.finish()
        for device in devices:
            if device.report is None:
                raise AssertionError("a device gave no report:\n" + "".join(device.output)[-3000:])
        return devices[0].report, devices[1].report


# How long each page watches: the two hosts start side by side, but a loaded machine may bring one page
# up well after the other; the 15 s limit counts from the later of the two starts.
WATCH_MS = 45_000


def check_same_tag(build: Path, spaces: Namespaces) -> list[str]:
    a, b = run_pair(build, spaces, ("shared-tag", "shared-tag"), WATCH_MS)
    failures = []
    second_start = max(a.get("startAt") or 0, b.get("startAt") or 0)
    for me, other, report in (("A", "B", a), ("B", "A", b)):
        if report.get("error"):
            failures.append(f"{me}: {report['error']}")
        if report.get("peerAt") is None or report["peerAt"] - second_start > PEER_LIMIT_MS:
            failures.append(f"{me}: no p2p://peer within 15 s of the second start: {report}")
        if f"{other}:hello from {other}" not in report.get("received", []):
            failures.append(f"{me}: no data message from {other}: {report}")
    return failures


def check_different_tags(build: Path, spaces: Namespaces) -> list[str]:
    a, b = run_pair(build, spaces, ("one-tag", "other-tag"), WATCH_MS)
    failures = []
    for me, report in (("A", a), ("B", b)):
        if "browse_tag_mismatch" not in report.get("diagnostics", []):
            failures.append(f"{me}: no browse_tag_mismatch: {report}")
        if report.get("peers") or "browse_dial" in report.get("diagnostics", []):
            failures.append(f"{me}: connected across tags: {report}")
    return failures


def bench(build: Path, spaces: Namespaces, runs: int) -> None:
    times = []
    for _ in range(runs):
        a, b = run_pair(build, spaces, ("bench-tag", "bench-tag"), WATCH_MS)
        if a.get("peerAt") is None or b.get("peerAt") is None:
            print(f"run without a peer: {a} {b}")
            continue
        second_start = max(a["startAt"], b["startAt"])
        times.append(max(a["peerAt"], b["peerAt"]) - second_start)
    if times:
        print(f"discovery: second start to p2p://peer on both sides over {len(times)} runs: "
              f"median {statistics.median(times):.0f} ms, worst {max(times):.0f} ms (targets 3000 and 15000)")
    a, b = run_pair(build, spaces, ("bench-tag", "bench-tag"), WATCH_MS, idle_ms=60_000)
    cpu = [r.get("idleCpuMs") for r in (a, b) if r.get("idleCpuMs") is not None]
    if cpu:
        print(f"discovery: CPU time of the discovery threads over an idle minute: {max(cpu) / 1000:.3f} s "
              f"on the busier side (target 0.1 s)")
    else:
        print(f"discovery: no idle measurement: {a} {b}")


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = Path(sys.argv[1]).resolve()
    if os.geteuid() != 0 or shutil.which("ip") is None:
        print("skipped: needs root and iproute2")
        return SKIP
    with Namespaces() as spaces:
        if len(sys.argv) >= 4 and sys.argv[2] == "--bench":
            bench(build, spaces, int(sys.argv[3]))
            return 0
        failures = check_same_tag(build, spaces) + check_different_tags(build, spaces)
    for failure in failures:
        print("FAIL", failure)
    if not failures:
        print("both LAN namespace checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
