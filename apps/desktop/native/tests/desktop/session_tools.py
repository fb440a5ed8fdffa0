"""What the whole-app checks and the benchmarks both need inside a private desktop session: a
throw-away home (with the pages' local storage), the encrypted library read through `vondo_db_probe`,
and copies made by another program (`xclip`)."""
import contextlib
import json
import os
import sqlite3
import subprocess
import tempfile

# The pages' local storage: WebKit keeps one SQLite file per origin under the program's data directory,
# each value in UTF-16 (little-endian).
PAGE_STORAGE = os.path.join(".local", "share", "com.vondo.desktop", "webkit", "localstorage", "app_localhost_0.localstorage")
ONBOARDING_KEY = "vondo.onboarding.v2"
FIRST_RUN_FINISHED = json.dumps({"version": 2, "dismissed": True, "step": "pairing"}, separators=(",", ":"))


def page_storage_path(home):
    return os.path.join(home, PAGE_STORAGE)


def set_page_storage(home, key, value):
    """Stores one local-storage entry of the pages; only while the program is stopped."""
    path = page_storage_path(home)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with contextlib.closing(sqlite3.connect(path)) as db, db:
        db.execute("CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, "
                   "value BLOB NOT NULL ON CONFLICT FAIL)")
        db.execute("INSERT INTO ItemTable (key, value) VALUES (?, ?)", (key, value.encode("utf-16-le")))


def page_storage(home, key):
    """One local-storage entry of the pages, or None; readable beside the running program."""
    path = page_storage_path(home)
    if not os.path.exists(path):
        return None
    with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)) as db:
        row = db.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)).fetchone()
    return None if row is None else bytes(row[0]).decode("utf-16-le")


def fresh_home(first_run=False):
    """A throw-away home of its own (inside the session's, which goes with it), and the environment
    that points the program at it. Unless `first_run`, the first-run flow counts as finished, so the
    program starts as it does for someone who has used it before (main window hidden, library shown)."""
    home = tempfile.mkdtemp(prefix="vondo-home-", dir=os.environ["HOME"])
    env = os.environ.copy()
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    if not first_run:
        set_page_storage(home, ONBOARDING_KEY, FIRST_RUN_FINISHED)
    return home, env


class Library:
    """The encrypted library of a home, opened with the keyring's database key through the probe."""

    def __init__(self, probe, home, wrapper=()):
        self.probe = probe
        self.path = os.path.join(home, ".vondo", "clips.db")
        self.key = ""
        self.wrapper = list(wrapper)  # a command the probe runs under (another mount namespace, say)

    def _run(self, sql, params, write=False):
        if not self.key:
            self.key = subprocess.run(["secret-tool", "lookup", "service", "vondo", "account", "vondo.databaseKey"],
                                      capture_output=True, text=True).stdout
        done = subprocess.run([*self.wrapper, self.probe, *(["--write"] if write else []), self.path, self.key, sql,
                               *params],
                              capture_output=True, text=True, timeout=600)
        if done.returncode != 0:
            raise AssertionError(f"vondo_db_probe failed: {done.stderr}")
        return [json.loads(line) for line in done.stdout.splitlines()]

    def query(self, sql, *params):
        """Rows as dicts, read-only beside the running program."""
        return self._run(sql, params)

    def write(self, sql, *params):
        """Only while the program is stopped."""
        return self._run(sql, params, write=True)


class Clipboard:
    """Copies made by another program: each is an `xclip` owning the CLIPBOARD selection until the next."""

    def __init__(self):
        self.owners = []

    def copy(self, data, target=None):
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", *(["-t", target] if target else [])],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        owner.stdin.write(data)
        owner.stdin.close()
        # Owners that lost the selection have ended; keep only the live ones.
        self.owners = [o for o in self.owners if o.poll() is None]
        self.owners.append(owner)

    def close(self):
        """Ends every owner still running, so the next copy starts from an empty clipboard."""
        for owner in self.owners:
            if owner.poll() is None:
                owner.kill()
            owner.wait()
        self.owners.clear()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class LockedKeyring:
    """The session keyring's default collection, locked for the length of a `with` block and unlocked
    again when it ends, as a user's screen lock and unlock would. Unlocking goes through
    gnome-keyring's prompt-free master-password method, with the password scripts/desktop-session fed
    the daemon (its trailing newline included: the daemon reads stdin whole)."""

    PASSWORD = b"vondo-test\n"
    SERVICE = "org.freedesktop.Secret.Service"

    def __init__(self):
        import dbus  # Debian's python3-dbus: only the checks that lock the keyring need it
        self._dbus = dbus
        self.bus = dbus.SessionBus()
        self.service = self.bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
        self.collection = self.service.ReadAlias("default", dbus_interface=self.SERVICE)

    def locked(self):
        collection = self.bus.get_object("org.freedesktop.secrets", self.collection)
        return bool(collection.Get("org.freedesktop.Secret.Collection", "Locked",
                                   dbus_interface="org.freedesktop.DBus.Properties"))

    def lock(self):
        self.service.Lock([self.collection], dbus_interface=self.SERVICE)
        assert self.locked(), "the keyring did not lock"

    def unlock(self):
        dbus = self._dbus
        _, session = self.service.OpenSession("plain", dbus.String("", variant_level=1), dbus_interface=self.SERVICE)
        self.service.UnlockWithMasterPassword(
            self.collection, (session, dbus.ByteArray(b""), dbus.ByteArray(self.PASSWORD), "text/plain"),
            dbus_interface="org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface")
        assert not self.locked(), "the keyring did not unlock"

    def __enter__(self):
        self.lock()
        return self

    def __exit__(self, *exc):
        if self.locked():
            self.unlock()
