"""Measures the agent forwarder (`vondo mcp`):

    mcp_forwarder.py VONDO [messages=1000]

- round trip: one forwarder, `messages` requests in a row, each from its line on standard input to its
  answer on standard output, through a stand-in endpoint on 127.0.0.1 that answers every request at once
  (so the figure is the forwarder's and the loopback's own share of a message);
- start to first answer: a new forwarder for one request, from its start to its answer, 30 times;
- stopped program: a forwarder whose request finds no program starts one (--started-by-agent); the time
  from the forwarder's start until that program answers `status` on its endpoint, 3 times. The answer to
  the agent itself comes from the main window's agent server, which this figure does not include.
Targets: round trip median <= 10 ms and p99 <= 50 ms; start to first answer <= 150 ms; stopped <= 5 s.
"""
import json
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from app_tools import percentile  # noqa: E402

vondo = sys.argv[1]
messages = int(sys.argv[2]) if len(sys.argv) > 2 else 1000


def private_home():
    home = tempfile.mkdtemp(prefix="vondo-bench-mcp-", dir=os.environ["HOME"])
    os.makedirs(os.path.join(home, ".vondo"), mode=0o700)
    env = os.environ.copy()
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               APPIMAGE="")
    return home, env


class StandInEndpoint:
    """Answers each request line at once with the message's id and an empty result."""

    def __init__(self, home):
        self.listener = socket.create_server(("127.0.0.1", 0), backlog=64)
        self.listener.settimeout(0.2)
        with open(os.path.join(home, ".vondo", "cli.json"), "w") as f:
            json.dump({"host": "127.0.0.1", "port": self.listener.getsockname()[1], "protocol": 1, "token": "t"}, f)
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            with conn:
                line = conn.makefile("rb").readline()
                request = json.loads(line)
                message = request.get("args", {}).get("message") if request["command"] == "mcp.message" else None
                data = {"id": message.get("id"), "jsonrpc": "2.0", "result": {}} if isinstance(message, dict) else None
                conn.sendall(json.dumps({"data": data, "ok": True}).encode() + b"\n")

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.listener.close()


def forwarder(env):
    return subprocess.Popen([vondo, "mcp", "--agent", "bench"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)


def ask(proc, i):
    proc.stdin.write(json.dumps({"jsonrpc": "2.0", "id": i, "method": "ping"}).encode() + b"\n")
    proc.stdin.flush()
    line = proc.stdout.readline()
    assert json.loads(line)["id"] == i, line


def report(name, values, unit="ms"):
    print(f"{name}: median {statistics.median(values):.2f} {unit}, p99 {percentile(values, 99):.2f} {unit}, "
          f"max {max(values):.2f} {unit} over {len(values)}")


def main():
    home, env = private_home()
    endpoint = StandInEndpoint(home)
    proc = forwarder(env)
    ask(proc, 0)  # warm
    trips = []
    for i in range(1, messages + 1):
        began = time.perf_counter()
        ask(proc, i)
        trips.append((time.perf_counter() - began) * 1000)
    proc.stdin.close()
    proc.wait(timeout=10)
    report("round trip through the forwarder (target median <= 10 ms, p99 <= 50 ms)", trips)

    firsts = []
    for i in range(30):
        began = time.perf_counter()
        proc = forwarder(env)
        ask(proc, i)
        firsts.append((time.perf_counter() - began) * 1000)
        proc.stdin.close()
        proc.wait(timeout=10)
    report("forwarder start to its first answer (target <= 150 ms)", firsts)
    endpoint.stop()

    stopped = []
    for _ in range(3):
        home, env = private_home()
        descriptor = os.path.join(home, ".vondo", "cli.json")
        began = time.perf_counter()
        proc = forwarder(env)
        proc.stdin.write(b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n')
        proc.stdin.flush()
        started = None
        while time.perf_counter() - began < 60:
            if os.path.exists(descriptor):
                try:
                    with open(descriptor) as f:
                        found = json.load(f)
                    with socket.create_connection(("127.0.0.1", found["port"]), timeout=5) as conn:
                        conn.sendall(json.dumps({"token": found["token"], "command": "status"}).encode() + b"\n")
                        if json.loads(conn.makefile("rb").readline()).get("ok"):
                            stopped.append(time.perf_counter() - began)
                            rows = subprocess.run(["ss", "-Hltnp", f"sport = :{found['port']}"], capture_output=True,
                                                  text=True).stdout
                            started = int(re.search(r"pid=(\d+)", rows).group(1))
                            break
                except (OSError, ValueError):
                    pass
            time.sleep(0.01)
        proc.kill()
        proc.wait()
        if started is None:
            raise SystemExit("the started program never answered on its endpoint")
        os.kill(started, signal.SIGTERM)
        deadline = time.monotonic() + 15
        while os.path.exists(f"/proc/{started}") and time.monotonic() < deadline:
            time.sleep(0.05)
    report("stopped program: forwarder start to the started program's endpoint answering (target <= 5 s)",
           stopped, "s")


main()
