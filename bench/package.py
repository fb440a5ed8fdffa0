#!/usr/bin/python3
"""The Debian package's figures: its installed size with the largest files (target at most 60 MiB), the time
`make deb` takes on a built tree (target at most 60 s), and cold starts of the installed program to its main
page loaded beside the same starts from the build tree, alternated in one run (target ratio at most 1.05).

    bench/package.py [BUILD=build] [runs=7]

Run as root, with LLAMA_DIR set as for the tree's `make native` when it was given one: the starts of the installed program install the package with
apt-get inside a private desktop (scripts/desktop-session) and remove it again, leaving the machine as
found. Prints figures; never passes or fails.
"""
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
DESKTOP_CHECKS = os.path.join(TOP, "apps", "desktop", "native", "tests", "desktop")
MIB = 1024 * 1024


def installed_size(deb):
    """Every file the package installs, by size, largest first."""
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
    files = []
    for line in listing.splitlines():
        fields = line.split(None, 5)
        if fields[0].startswith("-"):
            files.append((int(fields[2]), fields[5].removeprefix(".")))
    return sorted(files, reverse=True)


def package_figures(build):
    started = time.monotonic()
    # LLAMA_DIR as the tree was configured with (make native reconfigures with what it is given).
    reuse = [f"LLAMA_DIR={os.environ['LLAMA_DIR']}"] if os.environ.get("LLAMA_DIR") else []
    subprocess.run(["make", "deb", f"BUILD={build}", "JOBS=4", *reuse], cwd=TOP, check=True, stdout=subprocess.DEVNULL)
    seconds = time.monotonic() - started
    [deb] = glob.glob(os.path.join(build, "vondo_*_amd64.deb"))
    files = installed_size(deb)
    total = sum(size for size, _ in files)
    print(f"package {os.path.basename(deb)}: {os.path.getsize(deb) / MIB:.1f} MiB to download, "
          f"{total / MIB:.1f} MiB installed (target at most 60 MiB), {len(files)} files")
    for size, path in files[:5]:
        print(f"  {size / MIB:7.2f} MiB  {path}")
    print(f"make deb on a built tree: {seconds:.1f} s (target at most 60 s)")
    return deb


def until_loaded(program, env):
    """Seconds from exec to the main page's load event."""
    log = tempfile.NamedTemporaryFile("w+", delete=False)
    began = time.monotonic()
    proc = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=log, env=env)
    try:
        while True:
            with open(log.name, errors="replace") as f:
                if "page loaded window=main " in f.read():
                    return time.monotonic() - began
            if proc.poll() is not None or time.monotonic() - began > 60:
                raise SystemExit(f"{program} did not load its main page")
            time.sleep(0.002)
    finally:
        proc.terminate()
        proc.wait(timeout=15)
        os.unlink(log.name)


def starts(build, runs):
    """Inside the private desktop: the package installed, starts alternated, the package removed."""
    sys.argv = [sys.argv[0], os.path.join(build, "vondo"), os.path.join(build, "vondo_db_probe")]
    sys.path.insert(0, DESKTOP_CHECKS)
    import checks_package
    from session_tools import fresh_home
    [deb] = glob.glob(os.path.join(build, "vondo_*_amd64.deb"))
    times = {"installed": [], "build tree": []}
    with checks_package.package_installed(deb):
        _, env = fresh_home()
        programs = {"installed": checks_package.INSTALLED, "build tree": os.path.join(build, "vondo")}
        until_loaded(programs["build tree"], env)  # the library and the keys are made once, outside the figures
        for _ in range(runs):
            for name, program in programs.items():
                times[name].append(until_loaded(program, env))
    installed, built = (statistics.median(times[name]) for name in ("installed", "build tree"))
    print(f"cold start to the main page loaded, median of {runs}: installed {installed * 1000:.0f} ms, "
          f"build tree {built * 1000:.0f} ms, ratio {installed / built:.3f} (target at most 1.05)")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--starts":
        starts(os.path.abspath(sys.argv[2]), int(sys.argv[3]))
        return
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = sys.argv[2] if len(sys.argv) > 2 else "7"
    if os.geteuid() != 0:
        raise SystemExit("bench/package.py installs the package for its starts: run it as root")
    package_figures(build)
    subprocess.run([os.path.join(TOP, "scripts", "desktop-session"), "/usr/bin/python3", os.path.abspath(__file__),
                    "--starts", build, runs], check=True)


if __name__ == "__main__":
    main()
