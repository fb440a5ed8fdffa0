"""Times the agent tools through the real forwarder against the real program:

    mcp_tools.py VONDO IN_SHELL_HOST PAGES_DIR CACHE_DIR      (bench/mcp-tools runs it in scripts/desktop-session)

For each library size in VONDO_MCP_SIZES (10,000 and 100,000 clips by default; the libraries of
bench/scale, written once and kept in CACHE_DIR) the program is started with agents turned on, left to
settle, and an agent's client (bench/mcp-tools-client.mjs) calls `search_clips` (five queries in turn)
(words of the library's own previews) and `get_recent_clips` (20 clips) VONDO_MCP_RUNS times each (30 by default), each timed from the
client's request to its result. Targets: search_clips median <= 150 ms at 10,000 clips and <= 400 ms at
100,000; get_recent_clips median <= 50 ms.
"""
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = [int(s) for s in (os.environ.get("VONDO_MCP_SIZES") or "10000,100000").split(",") if s]
RUNS = os.environ.get("VONDO_MCP_RUNS") or "30"
VONDO = sys.argv[1]
# The library cache and its helpers are bench/scale's.
os.environ["VONDO_SCALE_SIZES"] = ",".join(str(size) for size in SIZES)
import scale  # noqa: E402
from app_tools import App, p99  # noqa: E402
from session_tools import Library  # noqa: E402

PROBE = os.path.join(os.path.dirname(VONDO), "vondo_db_probe")


def agents_on(home):
    """Turns agents on in the stored settings document of a stopped program's library."""
    library = Library(PROBE, home)
    rows = library.query("SELECT value FROM kv WHERE key = 'settings'")
    settings = json.loads(rows[0]["value"]) if rows else {}
    settings["mcpEnabled"] = True
    library.write("INSERT INTO kv (key, value) VALUES ('settings', ?1) ON CONFLICT(key) DO UPDATE SET value = ?1",
                  json.dumps(settings))


def queries(home):
    """Five queries made of words that the library's text clips show: one word, two, and three."""
    rows = Library(PROBE, home).query("SELECT preview FROM clips WHERE type = 'text' AND sensitive = 0 "
                                      "AND preview <> '' ORDER BY id LIMIT 50")
    words = [word for row in rows for word in row["preview"].split() if word.isalpha() and len(word) > 3]
    return [words[0], f"{words[5]} {words[6]}", words[10], f"{words[15]} {words[16]} {words[17]}", words[20]]


def main():
    figures = []
    for size in SIZES:
        label = f"{size:,} clips"
        scale.log(f"library of {label}")
        home, env = scale.library_home(size)
        scale.settle_library(label, env)
        agents_on(home)
        asked = queries(home)
        app = App(VONDO, env)
        try:
            app.wait_step("listener.install", 0, timeout=600)
            app.settle(longest=300)
            done = subprocess.run(["node", os.path.join(HERE, "mcp-tools-client.mjs"), VONDO, RUNS, *asked], env=env,
                                  capture_output=True, text=True, timeout=1800)
            if done.returncode != 0:
                raise SystemExit(f"the agent's client failed: {done.stderr[-2000:]}")
            report = json.loads(done.stdout)
        finally:
            app.stop()
        figures.append(("search_clips", label, report["search"], f"hits median {statistics.median(report['hits']):.0f}, queries {asked}"))
        figures.append(("get_recent_clips", label, report["recent"], ""))
    print(f"{'figure':<20} {'library':<16} {'median ms':>10} {'p99 ms':>10}  note")
    for name, label, samples, note in figures:
        print(f"{name:<20} {label:<16} {statistics.median(samples):>10.1f} {p99(samples):>10.1f}  n={len(samples)} {note}")


if __name__ == "__main__":
    main()
