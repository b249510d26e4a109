#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""End-to-end runs of the demo on Qt's wayland platform, through the built plugin, against the
real portal with the GTK, GNOME or KDE file chooser, all on a headless sway: the chooser must
be tied to the demo's window (sway floats it over that window) with the very handle the plugin
sent.

    run_wayland.py --demo PATH --plugin-dir DIR CASE

CASE is one of the names that --list prints. Exit status 0 means the case passed."""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
from dataclasses import dataclass

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.dirname(here))
import portalstack  # noqa: E402
import e2elib  # noqa: E402
from e2elib import ACCEPTED, REJECTED, CheckFailed, check, expect_result, make_files  # noqa
from waylandstack import WaylandStack  # noqa: E402

KEYBOARD = os.path.join(here, "virtualkeyboard.py")

# What Qt prints when the compositor ends its connection (a protocol error among others).
WAYLAND_FAILURES = ("protocol error", "Wayland connection", "wl_display@1.error")


@dataclass(frozen=True)
class Chooser:
    """How one backend's chooser is told apart and driven from the keyboard on sway."""
    backend: str
    title_suffix: str = ""  # a pattern, after the title
    location: tuple = (("ctrl", "l"),)  # the keys that open a field for a typed path
    # The xdg-foreign version the backend imports with; None: any, which the case reports.
    imports: str = "v1"
    # The Cancel button's mnemonic (None: the chooser has none).
    cancel: tuple = ("alt", "c")

    def matches(self, node, title):
        return re.fullmatch(re.escape(title) + self.title_suffix, node.get("name") or "")


CHOOSERS = {
    "gtk": Chooser("gtk"),
    "gnome": Chooser("gnome"),
    # Plain Qt widgets: the name field has the focus. The title gains " \u2014 Portal".
    "kde": Chooser("kde", title_suffix="( .+ Portal)?", location=(), imports="v2"),
}


def start_stack(stack, backend):
    stack.start_sway()
    # A headless sway has no keyboard: one virtual keyboard with one keymap serves the whole
    # case, there before the first client, so that every client sees only that keymap.
    stack.keyboard = stack.path("keyboard.socket")
    stack.keys_sent = 0
    stack.spawn_reporting("keyboard", lambda fd: [sys.executable, KEYBOARD, stack.keyboard,
                                                  str(fd)], "the virtual keyboard")
    # The backend, started by the bus, logs its Wayland requests: which handle it imported.
    stack.env["WAYLAND_DEBUG"] = "client"
    stack.start_activating_bus(backend)
    stack.start_monitor()
    # The demo says what it exported and sent, and logs its Wayland requests too: what it
    # exported and when it released it.
    stack.env["QT_LOGGING_RULES"] = "qxdgdesktopportal.info=true"


def wait_for(what, condition, run=None, timeout=portalstack.DIALOG_TIMEOUT):
    """condition()'s first true value, asked until timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if run is not None:
            check(run.proc.poll() is None, "the demo ended (%s) while waiting for %s"
                  % (run.proc.returncode, what))
        check(time.monotonic() < deadline, "no %s within %ss" % (what, timeout))
        time.sleep(0.1)


def find(stack, predicate):
    for node, floating in stack.windows():
        if predicate(node):
            return node, floating
    return None


def demo_window(stack):
    return find(stack, lambda n: n.get("app_id") == "portal-demo"
                and n.get("name") == "Portal file dialog demo")


def find_chooser(stack, run, chooser, title):
    """The chooser's window in sway's tree, once it is mapped: (node, floating)."""
    return wait_for("chooser titled %r" % title,
                    lambda: find(stack, lambda n: chooser.matches(n, title)), run)


def is_tied(stack, chooser_window):
    """sway floats a window that has a parent, centred over it; one without a parent is
    tiled beside the others. Why not, or None when it is tied."""
    node, floating = chooser_window
    demo = demo_window(stack)
    if demo is None:
        return "the demo's window is not in sway's tree"
    if not floating:
        return "the chooser is tiled, not floating"
    rect, parent = node["rect"], demo[0]["rect"]
    centre = (rect["x"] + rect["width"] / 2, rect["y"] + rect["height"] / 2)
    inside = (parent["x"] <= centre[0] <= parent["x"] + parent["width"]
              and parent["y"] <= centre[1] <= parent["y"] + parent["height"])
    if not inside:
        return "the chooser (%s) is not over the demo's window (%s)" % (rect, parent)
    return None


def sent_parent(stack, run):
    """The parent window the plugin sent, as the bus carried it and the plugin logged it."""
    calls = e2elib.logged_messages(stack, "org.freedesktop.portal.FileChooser", "method call", 1,
                                    timeout=portalstack.DIALOG_TIMEOUT)
    check(len(calls) == 1, "%d calls to the portal" % len(calls))
    on_bus = re.search(r'string "([^"]*)"', calls[0].body)
    check(on_bus is not None, "no parent window in the call:\n%s" % calls[0].body)
    # A parent the compositor names is logged when the call goes out; one known at once, with
    # the rest of the call.
    lines = run.stderr_lines()
    logged = [m.group(1) for m in (re.search(r'sent with parent "(.*)"$', l) for l in lines) if m]
    if not logged:
        logged = [m.group(1) for m in (re.search(r' sent: parent "([^"]*)"', l) for l in lines)
                  if m]
    check(logged == [on_bus.group(1)], "the plugin logged the parents %r, the bus carried %r"
          % (logged, on_bus.group(1)))
    return on_bus.group(1)


def backend_log(stack):
    """What the backend, started by the bus, logged: its Wayland requests and events too."""
    with open(os.path.join(stack.logs, "dbus-daemon.log"), "rb") as f:
        return f.read().decode(errors="replace")


def imported_handles(stack):
    """The handles the backend imported, as its WAYLAND_DEBUG log says."""
    text = backend_log(stack)
    # libwayland 1.23 writes an object as interface#id, earlier ones as interface@id.
    return re.findall(r'zxdg_importer_v(\d)[@#]\d+\.import(?:_toplevel)?\(new id '
                      r'zxdg_imported_v\d[@#]\d+, "(.*)"\)', text)


def check_tied(stack, run, chooser, window):
    parent = sent_parent(stack, run)
    check(parent.startswith("wayland:") and len(parent) > len("wayland:"),
          "the plugin sent the parent %r" % parent)
    handle = parent[len("wayland:"):]
    imported = wait_for("import by the backend", lambda: imported_handles(stack))
    # KDE's chooser imports it once for each of its windows.
    check(all(h == handle and (chooser.imports is None or v == chooser.imports[1])
              for v, h in imported), "the backend imported %s, the plugin sent %r"
          % (imported, handle))
    print("%s imported the handle with xdg-foreign version %s"
          % (chooser.backend, ", ".join(sorted(set(v for v, _ in imported)))))
    # The backend ties its window once it has imported the handle, which may be after sway
    # first showed it: the tree is read again until it is tied, or long enough.
    reasons = []

    def tied():
        current = find(stack, lambda n: n["id"] == window[0]["id"])
        reasons.append(is_tied(stack, current) if current else "the chooser has gone")
        return reasons[-1] is None
    try:
        wait_for("tie", tied, run)
    except CheckFailed:
        raise CheckFailed("the chooser is not tied to the demo's window: %s" % reasons[-1])


def check_exports_released(run):
    """Every export the demo made was released when its dialog ended (before the plugin said how
    the dialog ended), and the exporter when the theme went: nothing is left on the
    compositor."""
    lines = run.stderr_lines()
    exports = [(i, m.group(1), m.group(2)) for i, m in enumerate(
        re.search(r"-> zxdg_exporter_v\d@\d+\.export(?:_toplevel)?\(new id (zxdg_exported_v\d)@(\d+),", l)
        for l in lines) if m]
    check(exports, "the demo exported nothing")
    ended = [i for i, l in enumerate(lines) if "qxdgdesktopportal: " in l
             and ("ended with response" in l or "Rejected (" in l or "Accepted" in l)]
    for index, interface, ident in exports:
        destroy = "-> %s@%s.destroy()" % (interface, ident)
        released = next((i for i in range(index + 1, len(lines)) if destroy in lines[i]), None)
        check(released is not None, "the export %s@%s was never released" % (interface, ident))
        later_end = [i for i in ended if i > index]
        if later_end:
            check(released < later_end[0], "the export %s@%s was released only after its dialog "
                  "ended" % (interface, ident))
    binds = re.findall(r'bind\(\d+, "(zxdg_exporter_v\d)", \d+, '
                       r'new id (?:\[unknown\]|zxdg_exporter_v\d)@(\d+)\)',
                       "\n".join(lines))
    check(len(binds) == 1, "the demo bound %d exporters" % len(binds))
    check(any("-> %s@%s.destroy()" % binds[0] in l for l in lines), "the exporter was never released")


def check_no_wayland_failure(run):
    failed = [l for l in run.stderr_lines() if any(f in l for f in WAYLAND_FAILURES)]
    check(not failed, "the demo's Wayland connection failed: %s" % failed)


def keys(stack, *strokes):
    """Sends key strokes (a key name, or a (modifier, key) pair) or text ("text:...") to the
    focused window, in one go, through the case's one keyboard; returns once sway has taken
    them."""
    sent = []
    for stroke in strokes:
        if isinstance(stroke, tuple):
            sent.append(list(stroke))
        elif stroke.startswith("text:"):
            sent.append({"text": stroke[5:]})
        else:
            sent.append(stroke)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(30)
        client.connect(stack.keyboard)
        client.sendall(json.dumps(sent).encode() + b"\n")
        answer = client.makefile("rb").readline().decode().strip()
    check(answer.startswith("ok "), "the keyboard did not type %r: %s"
          % (strokes, answer or "no answer"))
    stack.keys_sent = int(answer[3:])


def drawn_after_keys(stack, run):
    """Waits until the backend has read every key sent so far and drawn twice since: a frame
    that was under way when the keys came may not show them yet, the next one does. GTK 3
    drops keys that come before a widget they open (the location entry) is drawn."""
    def drawn():
        text = backend_log(stack)
        keys = [m.end() for m in re.finditer(r"wl_keyboard[@#]\d+\.key\(", text)]
        if len(keys) < stack.keys_sent:
            return False
        after = text[keys[stack.keys_sent - 1]:] if stack.keys_sent else text
        return len(re.findall(r"-> wl_surface[@#]\d+\.commit\(\)", after)) >= 2
    wait_for("the chooser to draw what the keys did", drawn, run)


def focus(stack, window):
    stack.swaymsg("[con_id=%d]" % window[0]["id"], "focus")


def gone(stack, window):
    return find(stack, lambda n: n["id"] == window[0]["id"]) is None


def cancel(stack, run, window):
    """Ends the chooser as the user does who does not choose."""
    press_until_closed(stack, run, window, "Escape")


def press_until_closed(stack, run, window, *strokes, attempts=20):
    """Presses the keys on the chooser until it goes away: a chooser still loading its list
    may lose a key, and takes a later press."""
    for _ in range(attempts):
        if run.proc.poll() is not None or gone(stack, window):
            return
        focus(stack, window)
        keys(stack, *strokes)
        try:
            run.proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            pass
    raise CheckFailed("the chooser is still open after pressing %s %d times"
                      % (strokes, attempts))


def show(stack, config, backend, action, title, *args):
    chooser = CHOOSERS[backend]
    start_stack(stack, backend)
    run = e2elib.DemoRun(stack, config, "wayland", [action, "--dialog-title", title] + list(args))
    window = find_chooser(stack, run, chooser, title)
    return chooser, run, window


def open_tied(backend):
    def case(stack, config):
        folder, paths = make_files(stack, "report one.txt", "other.txt")
        chooser, run, window = show(stack, config, backend, "open", "Open a report",
                                    "--dir", folder)
        check_tied(stack, run, chooser, window)
        focus(stack, window)
        keys(stack, *(chooser.location or (("ctrl", "a"),)))
        if chooser.location:
            drawn_after_keys(stack, run)
        keys(stack, "text:" + paths[0])
        press_until_closed(stack, run, window, "Return")
        expect_result(run, ACCEPTED, [paths[0]])
        check_no_wayland_failure(run)
        check_exports_released(run)
    return case


def save_tied(backend):
    def case(stack, config):
        folder, _ = make_files(stack, "existing.txt")
        chooser, run, window = show(stack, config, backend, "save", "Save the report",
                                    "--dir", folder, "--file-name", "suggested-report",
                                    "--default-suffix", "txt", "--filter", "Text files (*.txt)")
        check_tied(stack, run, chooser, window)
        press_until_closed(stack, run, window, "Return")
        expect_result(run, ACCEPTED, [os.path.join(folder, "suggested-report.txt")])
        check_no_wayland_failure(run)
        check_exports_released(run)
    return case


def cancel_tied(backend, stroke="Escape"):
    """The chooser ended without a choice: by Escape, or by the Cancel button's mnemonic."""
    def case(stack, config):
        folder, _ = make_files(stack, "kept.txt")
        chooser, run, window = show(stack, config, backend, "open", "Open nothing",
                                    "--dir", folder)
        check_tied(stack, run, chooser, window)
        press_until_closed(stack, run, window, stroke or chooser.cancel)
        expect_result(run, REJECTED, [])
        check_no_wayland_failure(run)
        check_exports_released(run)
    return case


def no_parent_tiled(stack, config):
    """The control: without a parent the plugin sends "", and the tie check sees the chooser
    tiled, which is how the check is known to tell the two apart."""
    folder, _ = make_files(stack, "kept.txt")
    chooser, run, window = show(stack, config, "gtk", "open", "Open alone", "--dir", folder,
                                "--no-parent")
    check(sent_parent(stack, run) == "", "a dialog without a parent sent a parent window")
    why = is_tied(stack, window)
    check(why is not None, "a chooser without a parent was taken for tied")
    check(imported_handles(stack) == [], "the backend imported %s" % imported_handles(stack))
    cancel(stack, run, window)
    expect_result(run, REJECTED, [])


def window_hidden(backend):
    """The demo hides its window while the chooser is open: its exported surface goes, the
    application carries on, and the chooser still ends the dialog."""
    def case(stack, config):
        folder, _ = make_files(stack, "kept.txt")
        chooser, run, window = show(stack, config, backend, "open", "Open and hide",
                                    "--dir", folder, "--hide-on-usr1")
        check_tied(stack, run, chooser, window)
        run.proc.send_signal(signal.SIGUSR1)
        wait_for("demo's window to go", lambda: demo_window(stack) is None, run)
        check(not gone(stack, window), "the chooser went with the demo's window")
        cancel(stack, run, window)
        expect_result(run, REJECTED, [])
        check_no_wayland_failure(run)
        check_exports_released(run)
    return case


def destroyed_while_open(backend):
    """The demo destroys its dialog while the chooser is open: the chooser goes, the export is
    released, and the application carries on."""
    def case(stack, config):
        folder, _ = make_files(stack, "kept.txt")
        chooser, run, window = show(stack, config, backend, "open", "Open and close",
                                    "--dir", folder, "--non-blocking", "--destroy-on-usr1")
        check_tied(stack, run, chooser, window)
        run.proc.send_signal(signal.SIGUSR1)
        # The demo may already have ended: it exits once its dialog is gone.
        wait_for("chooser to close", lambda: gone(stack, window))
        expect_result(run, REJECTED, [])
        e2elib.expect_calls(stack, "Close", interface="org.freedesktop.portal.Request")
        check_no_wayland_failure(run)
        check_exports_released(run)
    return case


CASES = {}
for name in ("gtk", "gnome", "kde"):
    CASES[name + "_open_tied"] = open_tied(name)
    CASES[name + "_save_tied"] = save_tied(name)
    CASES[name + "_cancel_tied"] = cancel_tied(name)
    if CHOOSERS[name].cancel:
        CASES[name + "_cancel_button_tied"] = cancel_tied(name, None)
    CASES[name + "_window_hidden"] = window_hidden(name)
    # GNOME's backend 43.1 crashes on the Close that a destroyed dialog sends.
    if name != "gnome":
        CASES[name + "_destroyed_while_open"] = destroyed_while_open(name)
CASES["gtk_no_parent_tiled"] = no_parent_tiled


def make_stack(config):
    if os.geteuid() != 0:
        print("SKIP %s: sway refuses root, and only root can start it as another user"
              % config.case)
        return None
    return WaylandStack(config.case)


def main():
    return e2elib.run_case(CASES, make_stack)


if __name__ == "__main__":
    sys.exit(main())
