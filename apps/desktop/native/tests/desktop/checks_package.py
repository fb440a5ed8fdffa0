"""The Debian package on this machine: installed with apt-get as root, the installed program started in the
private desktop, then removed again.

Not among the features run.py runs by default: it changes the machine (for the length of the check) and
needs root. `make test-package` runs it, after building the package beside the program under test. The
check leaves the machine as it found it: what apt-get added is purged, and the polkit daemon it asks runs on
a private system bus of the check's own.
"""
import contextlib
import glob
import os
import re
import shutil
import subprocess
import tempfile

import harness
from session_tools import Clipboard, fresh_home
from harness import (
    SETTINGS_SHOWN, Library, after, check, launch, pointer_to, running, screenshot, settings_search, viewable, wait_for,
    window_geometry, xdotool,
)

INSTALLED = "/usr/bin/vondo"
APP_ID = "com.vondo.desktop"
ACTION = "com.vondo.desktop.reveal-sensitive"
DESKTOP_ENTRY = f"/usr/share/applications/{APP_ID}.desktop"
ICON_64 = f"/usr/share/icons/hicolor/64x64/apps/{APP_ID}.png"
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")

SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
"""


def installed_packages():
    listing = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev} ${Package}\n"], capture_output=True,
                             text=True, timeout=60).stdout
    return {line.split()[1] for line in listing.splitlines() if line.startswith("ii ")}


def apt_get(*args):
    done = subprocess.run(["apt-get", "-y", "-q", *args], capture_output=True, text=True, timeout=900, env=APT_ENV)
    assert done.returncode == 0, f"apt-get {' '.join(args)} failed:\n{done.stdout}\n{done.stderr}"


@contextlib.contextmanager
def package_installed(deb):
    """The package installed for the block; afterwards every package apt-get added is purged."""
    before = installed_packages()
    assert "vondo" not in before, "vondo is installed on this machine already: the check would not leave it as found"
    try:
        apt_get("install", "--no-install-recommends", deb)
        yield
    finally:
        added = sorted(installed_packages() - before)
        if added:
            apt_get("purge", *added)
        assert installed_packages() == before, "the machine's packages differ from before the check"


@contextlib.contextmanager
def private_polkit():
    """polkitd on a system bus of its own; yields the bus address. Started after the package is
    installed, it has read the package's action. pkaction's first calls may find no polkitd yet."""
    folder = tempfile.mkdtemp(prefix="vondo-system-bus-")
    os.chmod(folder, 0o755)  # polkitd drops to its own user before it connects
    socket = os.path.join(folder, "system_bus_socket")
    config = os.path.join(folder, "system.conf")
    with open(config, "w") as f:
        f.write(SYSTEM_BUS_CONFIG.format(socket=socket))
    address = f"unix:path={socket}"
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    polkitd = None
    try:
        wait_for(lambda: os.path.exists(socket), "the private system bus")
        polkitd = subprocess.Popen(["/usr/lib/polkit-1/polkitd"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        wait_for(lambda: subprocess.run(["pkaction"], env=env, capture_output=True, timeout=10).returncode == 0,
                 "polkitd to answer on the private system bus")
        yield address
    finally:
        for process in (polkitd, bus):
            if process is not None:
                process.terminate()
                process.wait(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)


def window_icon_sizes(wid):
    """{(width, height): ARGB values} of the window's _NET_WM_ICON, as a panel reads it."""
    shown = subprocess.run(["xprop", "-id", wid, "-notype", "32c", "_NET_WM_ICON"], capture_output=True, text=True,
                           timeout=10).stdout
    values = [int(v) for v in re.findall(r"\d+", shown.partition("=")[2])]
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


def shows_installed_icon(wid):
    """Whether the window's 64-pixel icon is the installed PNG (one step of rounding allowed per channel)."""
    import tray_host
    argb = window_icon_sizes(wid).get((64, 64))
    if not argb:
        return False
    _, _, rgba = tray_host.png_rgba(ICON_64)
    for at, value in enumerate(argb):
        wanted = rgba[at * 4:at * 4 + 4]
        got = ((value >> 16) & 255, (value >> 8) & 255, value & 255, (value >> 24) & 255)
        if wanted[3] == 0 and got[3] == 0:
            continue
        if max(abs(a - b) for a, b in zip(got, wanted)) > 1:
            return False
    return True


def desktop_entry_value(key):
    with open(DESKTOP_ENTRY) as f:
        return re.search(rf"^{key}=(.*)$", f.read(), re.M).group(1)


def autostart_exec(home):
    entry = os.path.join(home, ".config", "autostart", "vondo.desktop")
    if not os.path.exists(entry):
        return None
    with open(entry) as f:
        found = re.search(r"^Exec=(.*)$", f.read(), re.M)
    return found.group(1) if found else None


@check
def the_debian_package_installs_a_desktop_program_and_its_removal_leaves_the_library():
    assert os.geteuid() == 0, "the package check installs a package system-wide: run it as root (make test-package)"
    [deb] = glob.glob(os.path.join(os.path.dirname(harness.PROBE), "vondo_*_amd64.deb")) or [None]
    assert deb, "no built package beside the program: make deb"
    home, env = fresh_home()
    database = os.path.join(home, ".vondo", "clips.db")
    built = harness.VONDO
    with package_installed(deb), private_polkit() as system_bus:
        # The policy parses and polkit knows the action; the menu entry is the vondo:// handler.
        verbose = subprocess.run(["pkaction", "--action-id", ACTION, "--verbose"], capture_output=True, text=True,
                                 timeout=10, env=dict(env, DBUS_SYSTEM_BUS_ADDRESS=system_bus))
        assert verbose.returncode == 0, verbose.stderr
        assert re.search(r"implicit active:\s+auth_self_keep", verbose.stdout), verbose.stdout
        assert re.search(r"implicit any:\s+auth_self\n", verbose.stdout), verbose.stdout
        handler = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/vondo"], capture_output=True,
                                 text=True, timeout=10, env=env).stdout.strip()
        assert handler == f"{APP_ID}.desktop", f"xdg-mime names {handler!r} for vondo:// links"

        env["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus
        harness.VONDO = INSTALLED
        try:
            with Clipboard() as clipboard, running(env=env) as app:
                app.wait_pages()
                # A copied picture's text is read with Debian's tessdata, through the package's resource copy:
                # this home has downloaded no model.
                app.wait_log(harness.CAPTURE_OWNER)
                clipboard.copy(harness.rendered_text_png("Vondo reads pictures"), "image/png")
                library = Library(home)
                read = lambda: library.query("SELECT ocr_text FROM clip_ai_enrichment WHERE ocr_text LIKE '%pictures%'")
                wait_for(read, "the copied picture's text to be read", timeout=60)
                downloaded = glob.glob(os.path.join(home, "**", "*.traineddata"), recursive=True)
                assert not downloaded, f"the text was read with models in the home: {downloaded}"

                assert launch(env=env) == 0
                wid = wait_for(lambda: viewable("Vondo"), "the installed program's main window")
                try:
                    wait_for(lambda: shows_installed_icon(wid), "the main window to show the installed icon", timeout=5)
                except AssertionError:
                    print(f"    the window's icon sizes: {sorted(window_icon_sizes(wid))}")
                    raise
                wm_class = subprocess.run(["xprop", "-id", wid, "WM_CLASS"], capture_output=True, text=True,
                                          timeout=10).stdout
                assert f'"{desktop_entry_value("StartupWMClass")}"' in wm_class, wm_class
                print(f"    screenshot: {screenshot(wid, 'package-main-window')}")

                # A second launch with a link, as the desktop starts the handler, opens Settings here.
                shown = len(re.findall(SETTINGS_SHOWN, app.log()))
                assert launch("vondo://v1/view/settings", env=env) == 0
                wait_for(lambda: len(re.findall(SETTINGS_SHOWN, app.log())) > shown, "the link to open Settings")

                # "Launch at login": the search centres the row in the page area (under the 42 px title bar),
                # its switch at the right end of the 680 px card that starts 225 px in.
                settings_search(app, wid, "launch at login")
                x, y, width, height = window_geometry(wid)
                pointer_to(x + min(870, width - 60), y + 42 + (height - 42) // 2 - 15)
                xdotool("click", "1")
                try:
                    wait_for(lambda: autostart_exec(home), "the autostart entry", timeout=10)
                except AssertionError:
                    print(f"    screenshot: {screenshot(wid, 'failed-package-launch-at-login')}")
                    raise
                assert autostart_exec(home) == f'"{INSTALLED}"', autostart_exec(home)
                print(f"    screenshot: {screenshot(wid, 'package-settings-launch-at-login')}")

                # The reveal of a concealed clip asks polkit for the installed action (polkit lets root
                # reveal without a dialog), and the detail shows the text.
                secret = "ghp_" + "A1b2C3d4E5" * 4
                watched = tempfile.NamedTemporaryFile("w+", prefix="vondo-polkit-calls-", delete=False)
                monitor = subprocess.Popen(["dbus-monitor", "--address", system_bus,
                                            "interface='org.freedesktop.PolicyKit1.Authority'"],
                                           stdout=watched, stderr=subprocess.DEVNULL)
                try:
                    clipboard.copy(secret.encode())
                    wait_for(lambda: library.query("SELECT id FROM clips WHERE sensitive = 1"),
                             "the copied token to be a concealed clip")
                    def show_latest():
                        assert launch("vondo://v1/view/latest", env=env) == 0
                    after(wid, show_latest)  # the detail panel slides in
                    x, y, width, _ = window_geometry(wid)
                    pointer_to(x + width - 368, y + 172)
                    xdotool("click", "1")
                    asked = lambda: ACTION in open(watched.name, errors="replace").read()
                    try:
                        wait_for(asked, "the reveal to ask polkit for the installed action", timeout=15)
                    finally:
                        print(f"    screenshot: {screenshot(wid, 'package-concealed-clip-revealed')}")
                finally:
                    monitor.terminate()
                    monitor.wait(timeout=10)
                    os.unlink(watched.name)
        finally:
            harness.VONDO = built
        assert os.path.exists(database), "the installed program made no library"

        apt_get("remove", "vondo")
        assert not os.path.exists(INSTALLED)
        assert os.path.exists(database), "removing the package took the user's library"
        apt_get("purge", "vondo")
        assert os.path.exists(database), "purging the package took the user's library"
        assert Library(home).query("SELECT count(*) AS n FROM clips") is not None
