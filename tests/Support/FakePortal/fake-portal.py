#!/usr/bin/python3
"""A desktop portal of the tests' own, on the bus in DBUS_SESSION_BUS_ADDRESS.

It owns org.freedesktop.portal.Desktop and serves the GlobalShortcuts and RemoteDesktop
interfaces the way xdg-desktop-portal does (Request objects answering with Response once the
call has returned, Session objects with Close and Closed), and the test's controls on a name of
their own (org.zelk.test.FakePortal), which stays on the bus while the portal's name comes and
goes. Quirks of the portals as measured on KDE Plasma 5.27 are switched on by options.

    fake-portal.py [--without-global-shortcuts] [--shortcuts-version N]
                   [--string-session-handle] [--request-path-suffix SUFFIX]
                   [--bind-needs-create-shortcuts]

It prints "ready" on its standard output once it owns both names, and leaves when its
standard input closes (the test that started it ended), so that it never outlives the test.
"""

import argparse
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
CONTROL_NAME = "org.zelk.test.FakePortal"
CONTROL_PATH = "/org/zelk/test/FakePortal"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop"

SHORTCUTS_XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    %(configure)s
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

CONFIGURE_XML = """
    <method name="ConfigureShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
"""

REMOTE_DESKTOP_XML = """
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keycode" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keysym" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

REQUEST_XML = """
<node>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response">
      <arg type="u" name="response"/>
      <arg type="a{sv}" name="results"/>
    </signal>
  </interface>
</node>
"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed">
      <arg type="a{sv}" name="details"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

CONTROL_XML = """
<node>
  <interface name="org.zelk.test.FakePortal">
    <!-- The user presses the bound shortcut; the desktop repeats Activated `repeats` times more. -->
    <method name="Press"><arg type="u" name="repeats" direction="in"/></method>
    <method name="Release"/>
    <!-- The answer of the next call of "Interface.Method" (say "RemoteDesktop.Start"):
         0 granted, 1 cancelled by the user, 2 refused. -->
    <method name="SetNextResponse">
      <arg type="s" name="method" direction="in"/>
      <arg type="u" name="response" direction="in"/>
    </method>
    <!-- The trigger the user gives the shortcut when it is bound or configured; empty: none. -->
    <method name="SetTrigger"><arg type="s" name="description" direction="in"/></method>
    <method name="SetShortcutsVersion"><arg type="u" name="version" direction="in"/></method>
    <!-- While held, Responses wait; releasing sends them in order. -->
    <method name="HoldResponses"><arg type="b" name="hold" direction="in"/></method>
    <!-- The desktop ends every session of "GlobalShortcuts" or "RemoteDesktop" (Closed). -->
    <method name="CloseSessions"><arg type="s" name="interface" direction="in"/></method>
    <!-- The portal leaves the bus (its sessions die with it) and comes back. -->
    <method name="Vanish"/>
    <method name="Return"/>
    <method name="KeyEvents"><arg type="a(siu)" name="events" direction="out"/></method>
    <method name="Calls"><arg type="a(sa{sv})" name="calls" direction="out"/></method>
    <method name="BoundShortcuts"><arg type="a(sa{sv})" name="shortcuts" direction="out"/></method>
    <method name="SessionCount">
      <arg type="s" name="interface" direction="in"/>
      <arg type="u" name="count" direction="out"/>
    </method>
  </interface>
</node>
"""


def describe_trigger(trigger):
    """How the desktop shows a trigger to the user: "CTRL+ALT+D" as "Ctrl+Alt+D"."""
    return "+".join(part[:1].upper() + part[1:].lower() for part in trigger.split("+") if part)


class Session:
    def __init__(self, kind, path, owner):
        self.kind = kind
        self.path = path
        self.owner = owner
        self.registration = None
        self.shortcuts = {}  # id -> {"description": ..., "preferred_trigger": ...}
        self.created_with_shortcuts = False
        self.bound = {}  # id -> trigger description
        self.device_types = 0
        self.started = False


class FakePortal:
    def __init__(self, options, loop):
        self.options = options
        self.loop = loop
        self.connection = None
        self.shortcuts_version = options.shortcuts_version
        self.next_responses = {}
        self.trigger = None  # None: the preferred trigger
        self.hold = False
        self.held_responses = []
        self.sessions = {}
        self.key_events = []
        self.pending_keys = []
        self.calls = []
        self.registrations = []
        self.portal_owned = False
        self.request_counter = 0
        self.shortcuts_info = Gio.DBusNodeInfo.new_for_xml(
            SHORTCUTS_XML % {"configure": CONFIGURE_XML})
        self.shortcuts_v1_info = Gio.DBusNodeInfo.new_for_xml(SHORTCUTS_XML % {"configure": ""})
        self.remote_info = Gio.DBusNodeInfo.new_for_xml(REMOTE_DESKTOP_XML)
        self.request_info = Gio.DBusNodeInfo.new_for_xml(REQUEST_XML)
        self.session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML)
        self.control_info = Gio.DBusNodeInfo.new_for_xml(CONTROL_XML)
        self.portal_name_id = 0

    # The bus -------------------------------------------------------------------------------

    def start(self):
        address = GLib.getenv("DBUS_SESSION_BUS_ADDRESS")
        if not address:
            sys.exit("fake portal: DBUS_SESSION_BUS_ADDRESS is not set")
        self.connection = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.connection.register_object(
            CONTROL_PATH, self.control_info.interfaces[0], self.on_control, None, None)
        self.export_portal()
        self.own(CONTROL_NAME)
        self.own(PORTAL_NAME)
        self.portal_owned = True
        print("ready", flush=True)

    def own(self, name):
        reply = self.connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
            Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != 1:
            sys.exit("fake portal: cannot own " + name)

    def disown(self, name):
        self.connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", GLib.Variant("(s)", (name,)), GLib.VariantType("(u)"),
            Gio.DBusCallFlags.NONE, -1, None)

    def export_portal(self):
        if not self.options.without_global_shortcuts:
            info = self.shortcuts_info if self.shortcuts_version >= 2 else self.shortcuts_v1_info
            self.registrations.append(self.connection.register_object(
                PORTAL_PATH, info.interfaces[0], self.on_shortcuts, self.get_shortcuts_property,
                None))
        self.registrations.append(self.connection.register_object(
            PORTAL_PATH, self.remote_info.interfaces[0], self.on_remote_desktop,
            self.get_remote_property, None))

    def unexport_portal(self):
        for registration in self.registrations:
            self.connection.unregister_object(registration)
        self.registrations = []

    def emit(self, destination, path, interface, signal, parameters):
        self.connection.emit_signal(destination, path, interface, signal, parameters)

    # Requests and sessions -----------------------------------------------------------------

    @staticmethod
    def sender_part(sender):
        return sender.lstrip(":").replace(".", "_")

    def request_path(self, sender, options):
        token = options.get("handle_token")
        if not token:
            self.request_counter += 1
            token = "t%d" % self.request_counter
        path = "%s/request/%s/%s" % (PORTAL_PATH, self.sender_part(sender), token)
        return path + self.options.request_path_suffix

    def answer(self, invocation, kind, method, options, results_of):
        """Returns the Request's path, then answers it with Response: results_of(code) gives
        the results (and may change the portal) when the answer is given."""
        sender = invocation.get_sender()
        path = self.request_path(sender, options)
        code = self.next_responses.pop(kind + "." + method, 0)
        registration = self.connection.register_object(
            path, self.request_info.interfaces[0], self.on_request, None, None)
        invocation.return_value(GLib.Variant("(o)", (path,)))

        def respond():
            results = results_of(code)
            self.connection.unregister_object(registration)
            self.emit(sender, path, "org.freedesktop.portal.Request", "Response",
                      GLib.Variant("(ua{sv})", (code, results)))
            return GLib.SOURCE_REMOVE

        if self.hold:
            self.held_responses.append(respond)
        else:
            GLib.idle_add(respond)

    def new_session(self, kind, sender, options):
        token = options.get("session_handle_token") or "s%d" % (len(self.sessions) + 1)
        path = "%s/session/%s/%s" % (PORTAL_PATH, self.sender_part(sender), token)
        if path in self.sessions:
            self.drop_session(self.sessions[path], False)
        session = Session(kind, path, sender)
        session.registration = self.connection.register_object(
            path, self.session_info.interfaces[0], self.on_session,
            lambda *args: GLib.Variant("u", 1), None)
        self.sessions[path] = session
        return session

    def drop_session(self, session, announce):
        self.sessions.pop(session.path, None)
        if session.registration:
            self.connection.unregister_object(session.registration)
            session.registration = None
        if announce:
            self.emit(session.owner, session.path, "org.freedesktop.portal.Session", "Closed",
                      GLib.Variant("(a{sv})", ({},)))

    def session_of(self, invocation, kind, path):
        session = self.sessions.get(path)
        if session is None or session.kind != kind or session.owner != invocation.get_sender():
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                         "no such session: " + path)
            return None
        return session

    def session_handle(self, session):
        if self.options.string_session_handle:
            return GLib.Variant("s", session.path)
        return GLib.Variant("o", session.path)

    def record(self, kind, method, options):
        self.calls.append((kind + "." + method, dict(options)))

    def on_request(self, connection, sender, path, interface, method, parameters, invocation):
        self.record("Request", method, {})
        invocation.return_value(None)

    def on_session(self, connection, sender, path, interface, method, parameters, invocation):
        session = self.sessions.get(path)
        self.record("Session", method, {"kind": GLib.Variant("s", session.kind if session else "")})
        if session is not None:
            self.drop_session(session, False)
        invocation.return_value(None)

    # GlobalShortcuts -----------------------------------------------------------------------

    def get_shortcuts_property(self, connection, sender, path, interface, name):
        if name == "version":
            return GLib.Variant("u", self.shortcuts_version)
        return None

    def shortcut_list(self, session):
        listed = []
        for shortcut_id, shortcut in session.shortcuts.items():
            entry = {"description": GLib.Variant("s", shortcut.get("description", ""))}
            trigger = session.bound.get(shortcut_id, "")
            if trigger:
                entry["trigger_description"] = GLib.Variant("s", trigger)
            listed.append((shortcut_id, entry))
        return listed

    def chosen_trigger(self, shortcut):
        if self.trigger is not None:
            return self.trigger
        return describe_trigger(shortcut.get("preferred_trigger", ""))

    @staticmethod
    def unpack_shortcuts(shortcuts):
        return {shortcut_id: dict(values) for shortcut_id, values in shortcuts}

    def on_shortcuts(self, connection, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        options = args[-1] if args else {}
        raw_options = parameters.get_child_value(len(args) - 1) if args else None
        self.record("GlobalShortcuts", method, self.variant_dict(raw_options))
        if method == "CreateSession":
            def created(code):
                if code != 0:
                    return {}
                session = self.new_session("GlobalShortcuts", sender, options)
                if "shortcuts" in options:
                    session.shortcuts = self.unpack_shortcuts(options["shortcuts"])
                    session.created_with_shortcuts = True
                return {"session_handle": self.session_handle(session)}
            self.answer(invocation, "GlobalShortcuts", method, options, created)
        elif method == "BindShortcuts":
            session = self.session_of(invocation, "GlobalShortcuts", args[0])
            if session is None:
                return
            wanted = self.unpack_shortcuts(args[1])

            def bound(code):
                if code != 0 or session.path not in self.sessions:
                    return {}
                if self.options.bind_needs_create_shortcuts and not session.created_with_shortcuts:
                    return {"shortcuts": GLib.Variant("a(sa{sv})", [])}
                for shortcut_id, shortcut in wanted.items():
                    session.shortcuts[shortcut_id] = shortcut
                    if not session.bound.get(shortcut_id):
                        session.bound[shortcut_id] = self.chosen_trigger(shortcut)
                return {"shortcuts": GLib.Variant("a(sa{sv})", self.shortcut_list(session))}
            self.answer(invocation, "GlobalShortcuts", method, options, bound)
        elif method == "ListShortcuts":
            session = self.session_of(invocation, "GlobalShortcuts", args[0])
            if session is None:
                return
            self.answer(invocation, "GlobalShortcuts", method, options, lambda code: {
                "shortcuts": GLib.Variant("a(sa{sv})", self.shortcut_list(session))
            } if code == 0 else {})
        elif method == "ConfigureShortcuts":
            session = self.session_of(invocation, "GlobalShortcuts", args[0])
            if session is None:
                return
            invocation.return_value(None)

            def configured():
                if session.path not in self.sessions:
                    return GLib.SOURCE_REMOVE
                for shortcut_id, shortcut in session.shortcuts.items():
                    session.bound[shortcut_id] = self.chosen_trigger(shortcut)
                self.emit(session.owner, PORTAL_PATH, SHORTCUTS, "ShortcutsChanged",
                          GLib.Variant("(oa(sa{sv}))", (session.path, self.shortcut_list(session))))
                return GLib.SOURCE_REMOVE
            GLib.idle_add(configured)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    @staticmethod
    def variant_dict(variant):
        """Options as recorded: the values keep their D-Bus types."""
        if variant is None:
            return {}
        recorded = {}
        for i in range(variant.n_children()):
            entry = variant.get_child_value(i)
            recorded[entry.get_child_value(0).get_string()] = entry.get_child_value(1).get_variant()
        return recorded

    # RemoteDesktop -------------------------------------------------------------------------

    def get_remote_property(self, connection, sender, path, interface, name):
        if name == "version":
            return GLib.Variant("u", 1)
        if name == "AvailableDeviceTypes":
            return GLib.Variant("u", 7)
        return None

    def on_remote_desktop(self, connection, sender, path, interface, method, parameters,
                          invocation):
        args = parameters.unpack()
        options_index = {"CreateSession": 0, "SelectDevices": 1, "Start": 2,
                         "NotifyKeyboardKeycode": 1, "NotifyKeyboardKeysym": 1}.get(method, 0)
        options = args[options_index]
        self.record("RemoteDesktop", method,
                    self.variant_dict(parameters.get_child_value(options_index)))
        if method == "CreateSession":
            def created(code):
                if code != 0:
                    return {}
                session = self.new_session("RemoteDesktop", sender, options)
                return {"session_handle": self.session_handle(session)}
            self.answer(invocation, "RemoteDesktop", method, options, created)
            return
        session = self.session_of(invocation, "RemoteDesktop", args[0])
        if session is None:
            return
        if method == "SelectDevices":
            def selected(code):
                if code == 0:
                    session.device_types = options.get("types", 7)
                return {}
            self.answer(invocation, "RemoteDesktop", method, options, selected)
        elif method == "Start":
            def started(code):
                if code != 0 or session.path not in self.sessions:
                    return {}
                session.started = True
                return {"devices": GLib.Variant("u", session.device_types or 7)}
            self.answer(invocation, "RemoteDesktop", method, options, started)
        elif method in ("NotifyKeyboardKeycode", "NotifyKeyboardKeysym"):
            if not session.started or not session.device_types & 1:
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotAllowed",
                                             "the session has no keyboard")
                return
            # xdg-desktop-portal handles each call on a thread of its own, so calls that overlap
            # reach the desktop in no set order: measured on KWin, a release overtook its press
            # and left the key held. Here overlapping calls take effect newest first.
            kind = "keysym" if method == "NotifyKeyboardKeysym" else "keycode"
            self.pending_keys.append(((kind, args[2], args[3]), invocation))
            if len(self.pending_keys) == 1:
                GLib.timeout_add(20, self.apply_pending_keys)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def apply_pending_keys(self):
        pending, self.pending_keys = self.pending_keys, []
        for event, invocation in reversed(pending):
            self.key_events.append(event)
            invocation.return_value(None)
        return False

    # Controls ------------------------------------------------------------------------------

    def shortcut_sessions(self):
        return [s for s in self.sessions.values() if s.kind == "GlobalShortcuts"]

    def on_control(self, connection, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        result = None
        if method in ("Press", "Release"):
            signal = "Activated" if method == "Press" else "Deactivated"
            times = 1 + args[0] if method == "Press" else 1
            targets = [(s, shortcut_id) for s in self.shortcut_sessions()
                       for shortcut_id, trigger in s.bound.items() if trigger]
            if not self.portal_owned or not targets:
                invocation.return_dbus_error("org.zelk.test.Error", "no bound shortcut to press")
                return
            for _ in range(times):
                for session, shortcut_id in targets:
                    self.emit(session.owner, PORTAL_PATH, SHORTCUTS, signal,
                              GLib.Variant("(osta{sv})",
                                           (session.path, shortcut_id, 0, {})))
        elif method == "SetNextResponse":
            self.next_responses[args[0]] = args[1]
        elif method == "SetTrigger":
            self.trigger = args[0]
        elif method == "SetShortcutsVersion":
            self.shortcuts_version = args[0]
            self.unexport_portal()
            self.export_portal()
        elif method == "HoldResponses":
            self.hold = args[0]
            if not self.hold:
                held, self.held_responses = self.held_responses, []
                for respond in held:
                    respond()
        elif method == "CloseSessions":
            for session in [s for s in self.sessions.values() if s.kind == args[0]]:
                self.drop_session(session, True)
        elif method == "Vanish":
            for session in list(self.sessions.values()):
                self.drop_session(session, False)
            self.held_responses = []
            self.unexport_portal()
            if self.portal_owned:
                self.disown(PORTAL_NAME)
            self.portal_owned = False
        elif method == "Return":
            if not self.portal_owned:
                self.export_portal()
                self.own(PORTAL_NAME)
            self.portal_owned = True
        elif method == "KeyEvents":
            result = GLib.Variant("(a(siu))", (self.key_events,))
        elif method == "Calls":
            result = GLib.Variant("(a(sa{sv}))", (self.calls,))
        elif method == "BoundShortcuts":
            bound = []
            for session in self.shortcut_sessions():
                for shortcut_id, shortcut in session.shortcuts.items():
                    entry = {"description": GLib.Variant("s", shortcut.get("description", "")),
                             "trigger_description": GLib.Variant(
                                 "s", session.bound.get(shortcut_id, ""))}
                    if "preferred_trigger" in shortcut:
                        entry["preferred_trigger"] = GLib.Variant(
                            "s", shortcut["preferred_trigger"])
                    bound.append((shortcut_id, entry))
            result = GLib.Variant("(a(sa{sv}))", (bound,))
        elif method == "SessionCount":
            count = len([s for s in self.sessions.values() if s.kind == args[0]])
            result = GLib.Variant("(u)", (count,))
        invocation.return_value(result)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--without-global-shortcuts", action="store_true",
                        help="a portal without GlobalShortcuts (GNOME before 48)")
    parser.add_argument("--shortcuts-version", type=int, default=1)
    parser.add_argument("--string-session-handle", action="store_true",
                        help="session handles typed as strings, as KDE 5.27 returns them")
    parser.add_argument("--request-path-suffix", default="",
                        help="appended to the Request paths the calls return")
    parser.add_argument("--bind-needs-create-shortcuts", action="store_true",
                        help="BindShortcuts binds nothing unless CreateSession named the shortcuts")
    options = parser.parse_args()

    loop = GLib.MainLoop()
    portal = FakePortal(options, loop)
    portal.start()
    # The test's end closes our standard input.
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                      GLib.PRIORITY_DEFAULT, GLib.IOCondition.HUP | GLib.IOCondition.IN,
                      lambda *args: (loop.quit(), False)[1])
    loop.run()


if __name__ == "__main__":
    main()
