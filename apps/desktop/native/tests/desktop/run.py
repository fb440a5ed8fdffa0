#!/usr/bin/python3
"""End-to-end checks of the whole program in a private desktop session.

Run inside scripts/desktop-session (it gives the X display, session bus and keyring):
    scripts/desktop-session /usr/bin/python3 apps/desktop/native/tests/desktop/run.py build/vondo build/vondo_db_probe [FEATURE...]

Each check starts the real executable, drives it the way a user or another program would (later
launches, signals, the X server's view of its windows, copies made with `xclip`) and fails loudly with
the program's log. The library is read beside the running program with vondo_db_probe, the second
argument (default: beside the executable). The checks live in one file per feature (FEATURES below);
naming features after the two paths runs only theirs, which is how `make test-desktop` runs them in
groups side by side, each in a private desktop of its own.
"""
import importlib
import os
import sys
import time
import traceback

import harness
import session_tools

FEATURES = ("start", "capture", "strip", "main_window", "settings", "backup", "desktop", "endpoint")
# Run only when named: the package check installs the built package system-wide, as root (make test-package).
OPT_IN = ("package",)


def main():
    features = sys.argv[3:] or FEATURES
    unknown = [name for name in features if name not in FEATURES + OPT_IN]
    if unknown:
        print(f"no such feature: {', '.join(unknown)} (there are: {', '.join(FEATURES + OPT_IN)})")
        return 2
    for name in features:
        importlib.import_module(f"checks_{name}")
    failed = 0
    # Checks that start the program in the session's own home start as for someone who has used it
    # before; the first run has checks of its own, in homes of their own.
    session_tools.set_page_storage(os.environ["HOME"], session_tools.ONBOARDING_KEY, session_tools.FIRST_RUN_FINISHED)
    # VONDO_CHECKS="word" runs only the checks whose name holds that word (when looking into one failure).
    only = os.environ.get("VONDO_CHECKS", "")
    # A feature file may use another's helpers; only the named features' own checks run.
    checks = [fn for fn in harness.CHECKS
              if fn.__module__.removeprefix("checks_") in features and only in fn.__name__.replace("_", " ")]
    # A check that fails is run once more: these drive real windows through a window manager and an X
    # server on a shared machine, where a focus change or a map can come late. The first failure is
    # printed whole and the summary names every check that needed the second run; a fault that is
    # there every time fails both.
    second_runs = []
    feature = None
    for fn in checks:
        if fn.__module__ != feature:
            feature = fn.__module__
            print(f"feature {feature.removeprefix('checks_')} begins", flush=True)
        name = fn.__name__.replace("_", " ")
        for attempt in (1, 2):
            started = time.monotonic()
            try:
                fn()
                print(f"ok   {name} ({time.monotonic() - started:.1f} s){' on the second run' if attempt == 2 else ''}",
                      flush=True)
                if attempt == 2:
                    second_runs.append(name)
                break
            except KeyboardInterrupt:
                raise
            except BaseException:
                print(f"FAIL {name}{' (run once more)' if attempt == 1 else ''}")
                traceback.print_exc()
                if attempt == 2:
                    failed += 1
            sys.stdout.flush()
    print(f"{len(checks) - failed} of {len(checks)} desktop checks passed ({', '.join(features)})")
    for name in second_runs:
        print(f"passed only on its second run: {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
