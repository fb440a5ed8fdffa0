"""The capability report and start at login against their targets.

    cmake --build build --target vondo_bench_capabilities
    scripts/desktop-session /usr/bin/python3 bench/capabilities.py build/bench/vondo_bench_capabilities [calls=50]

The helper times the command's body in-process (every live test plus the reply's JSON); the page's
round trip through the shell adds its IPC cost on top, which bench/ipc.cpp measures on its own.
"""
import json
import subprocess
import sys

helper = sys.argv[1]
calls = sys.argv[2] if len(sys.argv) > 2 else "50"
got = json.loads(subprocess.run([helper, calls], capture_output=True, text=True, check=True, timeout=300).stdout)
print(f"platform_capabilities: median {got['median_ms']:.1f} ms, max {got['max_ms']:.1f} ms over {got['calls']} calls "
      f"(targets: median <= 25 ms, max <= 250 ms); one call each: focused window {got['focused_app_ms']:.1f} ms, "
      f"portal probe {got['portal_probe_ms']:.1f} ms, tray host {got['tray_host_ms']:.1f} ms")
print(f"set_autostart true then false through the entry: {got['autostart_on_off_ms']:.2f} ms "
      f"(answers {got['autostart_answers']}; target <= 20 ms)")
