"""A tray host double for the whole-app checks: a StatusNotifierWatcher on the session bus (python3-dbusmock)
and a reader of the items that register with it, speaking org.kde.StatusNotifierItem and
com.canonical.dbusmenu the way a desktop panel does."""
import os
import subprocess
import time

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
MOCK = "org.freedesktop.DBus.Mock"


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(name, path, interface, method, args=None, reply=None, timeout_ms=5000):
    result = bus().call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                             Gio.DBusCallFlags.NONE, timeout_ms, None)
    return result.unpack() if result is not None else None


def name_has_owner(name):
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                GLib.Variant("(s)", (name,)), "(b)")[0]


def pid_of(name):
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0]


class Watcher:
    """org.kde.StatusNotifierWatcher at /StatusNotifierWatcher with a host registered; records registrations."""

    def __enter__(self):
        template = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tray_watcher_template.py")
        self.proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", "-t", template],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not name_has_owner(WATCHER):
            assert time.monotonic() < deadline and self.proc.poll() is None, "the watcher double did not start"
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)

    def registered(self):
        """The arguments of every RegisterStatusNotifierItem call so far (a path or a bus name)."""
        calls = call(WATCHER, "/StatusNotifierWatcher", MOCK, "GetMethodCalls",
                     GLib.Variant("(s)", ("RegisterStatusNotifierItem",)), "(a(tav))")[0]
        return [args[0] for _, args in calls]


class Item:
    """A registered item, found by the process that owns it and the path it registered."""

    def __init__(self, pid, path):
        names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                     None, "(as)")[0]
        owners = [n for n in names if n.startswith(":") and self._pid_or_none(n) == pid]
        self.path = path if path.startswith("/") else "/StatusNotifierItem"
        self.name = next(n for n in owners if self._has_item(n))

    @staticmethod
    def _pid_or_none(name):
        try:
            return pid_of(name)
        except GLib.Error:
            return None

    def _has_item(self, name):
        try:
            self.properties_of(name)
            return True
        except GLib.Error:
            return False

    def properties_of(self, name=None):
        return call(name or self.name, self.path, "org.freedesktop.DBus.Properties", "GetAll",
                    GLib.Variant("(s)", (ITEM,)), "(a{sv})")[0]

    def properties(self):
        return self.properties_of()

    def icon_pixels(self):
        """The RGBA bytes of the icon the item names, read the way a host finds it (theme path + name)."""
        props = self.properties()
        path = os.path.join(props["IconThemePath"], props["IconName"] + ".png")
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
        return pixbuf_rgba(pixbuf)

    def layout(self):
        """The menu as nested {id, label, enabled, shortcut, children}."""
        _, root = call(self.name, self.properties()["Menu"], MENU, "GetLayout",
                       GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")

        def node(entry):
            ident, props, children = entry
            return {"id": ident, "label": props.get("label", ""), "type": props.get("type", "standard"),
                    "enabled": props.get("enabled", True), "visible": props.get("visible", True),
                    "shortcut": props.get("shortcut"), "children": [node(c) for c in children]}
        return node(root)

    def rows(self):
        """{label: row} of every row, submenus' rows included."""
        found = {}

        def walk(entry):
            for child in entry["children"]:
                if child["label"]:
                    found[child["label"]] = child
                walk(child)
        walk(self.layout())
        return found

    def click(self, label):
        row = self.rows()[label]
        call(self.name, self.properties()["Menu"], MENU, "Event",
             GLib.Variant("(isvu)", (row["id"], "clicked", GLib.Variant("i", 0), int(time.time()) & 0xFFFFFFFF)))


def pixbuf_rgba(pixbuf):
    assert pixbuf.get_has_alpha() and pixbuf.get_bits_per_sample() == 8, "not an 8-bit RGBA picture"
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    return width, height, b"".join(data[r * stride:r * stride + width * 4] for r in range(height))


def png_rgba(path):
    return pixbuf_rgba(GdkPixbuf.Pixbuf.new_from_file(path))
