"""The capability report and start at login against their targets.

    cmake --build build --target vondo_bench_in_shell vondo_bench_capabilities
    scripts/desktop-session /usr/bin/python3 bench/capabilities.py build [calls=50]

Two runs: a page in a real window calls `platform_capabilities` `calls` times and then `set_autostart`
true and false through the shell's IPC (vondo_bench_in_shell with the in-shell page bundle, whose back end
is the real command table without the program's start-up, so its first call waits for the first
focused-window query that the program starts at setup); then the in-process helper times the three tests
that leave the process once each, which every call paid before their answers were kept, and the report's
body over the same number of calls after a warm-up.
"""
import json
import os
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build"
calls = sys.argv[2] if len(sys.argv) > 2 else "50"


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, check=True, timeout=600).stdout


page_out = run(os.path.join(build, "bench", "vondo_bench_in_shell"), os.path.join(build, "page-tests"), "capabilities")
page = json.loads(next(line for line in page_out.splitlines() if line.startswith("{")))
body = json.loads(run(os.path.join(build, "bench", "vondo_bench_capabilities"), calls))

print(f"platform_capabilities from a page: median {page['median_ms']:.1f} ms, max {page['max_ms']:.1f} ms over "
      f"{page['calls']} calls (targets: median <= 25 ms, max <= 250 ms); first call {page['first_ms']:.1f} ms, "
      f"max of the others {page['max_after_first_ms']:.1f} ms")
print(f"set_autostart true then false through the entry, from the page: {page['autostart_on_off_ms']:.2f} ms "
      f"(median of four pairs after the first, which took {page['autostart_first_pair_ms']:.1f} ms; "
      f"answers {page['autostart_answers']}; target <= 20 ms)")
print(f"the report's body in-process after a warm-up: median {body['median_ms']:.2f} ms, max {body['max_ms']:.2f} ms; "
      f"the tests each call paid before, one call each: focused window {body['focused_app_ms']:.1f} ms, "
      f"portal probe {body['portal_probe_ms']:.1f} ms, tray host on a connection of its own "
      f"{body['tray_host_ms']:.1f} ms")
