#!/usr/bin/python3
"""A small GTK window of class "vondo-probe" with one text entry, the application a paste lands in.

Prints "ready WINDOW_ID" once it is mapped, then "text JSON" each time the entry's text changes; ends when
its standard input closes.
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GLib, Gtk, GdkX11  # noqa: E402,F401

window = Gtk.Window(title="vondo probe")
window.set_wmclass("vondo-probe", "vondo-probe")
window.set_default_size(420, 80)
entry = Gtk.Entry()
window.add(entry)
entry.grab_focus()


def say(line):
    print(line, flush=True)


entry.connect("changed", lambda e: say("text " + json.dumps(e.get_text())))


def mapped(*_):
    say(f"ready {window.get_window().get_xid()}")


window.connect("map-event", mapped)
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *_: Gtk.main_quit() if not sys.stdin.readline() else True)
window.show_all()
Gtk.main()
