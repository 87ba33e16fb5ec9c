#!/usr/bin/python3
# A GTK 3 window with one entry that holds the keyboard focus, speaking the focus window test
# program's lines: "ready" once the entry has the focus in the active window, "changed <text,
# UTF-8, hex>" each time its text changes, and "text <hex>" in answer to "text". It quits when
# its standard input closes.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


window = Gtk.Window(title="ZELK GTK focus test window")
entry = Gtk.Entry()
entry.set_text(sys.argv[2] if len(sys.argv) > 2 else "")
entry.get_accessible().set_name(sys.argv[1] if len(sys.argv) > 1 else "entry")
entry.connect("changed", lambda e: say("changed " + e.get_text().encode().hex()))
window.add(entry)
window.resize(320, 80)
window.show_all()

def take_focus():
    # With no window manager nobody gives the window the focus: ask until it holds, once (asking
    # again later would select the entry's text).
    if window.is_active() and entry.has_focus():
        say("ready")
        return False
    window.present()
    entry.grab_focus()
    return True


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    if line.strip() == "text":
        say("text " + entry.get_text().encode().hex())
    else:
        say("unknown")
    return True


GLib.timeout_add(50, take_focus)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
Gtk.main()
