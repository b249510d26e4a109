# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""What every end-to-end runner shares: the demo run as a process of its own and the checks of
what it printed, the portal's test backend told what to answer, the X11 tools that find and
drive a chooser's window, and what crossed the bus as dbus-monitor logged it.

Import it from a runner beside it or below it (e2e/current, e2e/sandbox) after putting e2e/ on
sys.path."""

import argparse
import hashlib
import os
import re
import subprocess
import time
from dataclasses import dataclass

import portalstack

ACCEPTED, REJECTED = 0, 1


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


class DemoRun:
    """One run of the demo as a process of its own, with its output in files."""

    def __init__(self, stack, config, platform, args):
        self.stack = stack
        self.config = config
        env = dict(stack.env)
        if platform == "xcb" and "ASAN_OPTIONS" in env:
            # Debian's libxkbcommon-x11 hands strndup() a buffer without a NUL, which the
            # strict string check reports before Qt's xcb platform is up.
            env["ASAN_OPTIONS"] += ":strict_string_checks=0"
        env.update({
            # The build's folder alone: Qt adds only its own plugin folder after it.
            "QT_PLUGIN_PATH": config.plugin_dir,
            "QT_QPA_PLATFORMTHEME": "xdgdesktopportal",
            "QT_QPA_PLATFORM": platform,
        })
        self.out_path = stack.path("logs", "demo.stdout")
        self.err_path = stack.path("logs", "demo.log")
        argv = [config.demo] + list(args) + ["--print-theme-plugin", "--print-window-id"]
        with open(self.out_path, "wb") as out, open(self.err_path, "ab") as err:
            self.proc = stack.spawn("demo", argv, env=env, stdout=out, stderr=err)

    def stderr_lines(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace").splitlines()

    def window_id(self, timeout=portalstack.START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.stderr_lines():
                if line.startswith("window: "):
                    return int(line.split()[1], 16)
            check(self.proc.poll() is None, "the demo exited (%s) before showing its window"
                  % self.proc.returncode)
            time.sleep(0.05)
        raise CheckFailed("the demo showed no window within %ss" % timeout)

    def finish(self, timeout=portalstack.DIALOG_TIMEOUT):
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise CheckFailed("the demo did not end within %ss" % timeout)
        with open(self.out_path, "rb") as f:
            lines = f.read().decode().splitlines()
        self.check_theme_plugin()
        return status, lines

    def check_theme_plugin(self):
        built = os.path.realpath(os.path.join(self.config.plugin_dir, "platformthemes",
                                              "libqxdgdesktopportal.so"))
        loaded = printed_theme_plugins(self.stderr_lines())
        check(loaded == [built], "platform-theme libraries in the demo: %s, expected only %s"
              % (loaded, built))


def printed_theme_plugins(lines):
    """The platform-theme libraries that the demo names with --print-theme-plugin."""
    return [line.split(": ", 1)[1] for line in lines if line.startswith("platformtheme: ")]


def expect_result(run, status, lines, any_order=False):
    got_status, got_lines = run.finish()
    check(got_status == status, "demo status %s, expected %s (printed %s)"
          % (got_status, status, got_lines))
    same = sorted(got_lines) == sorted(lines) if any_order else got_lines == lines
    check(same, "demo printed %s, expected %s" % (got_lines, lines))


def selected_filters(run):
    """What the demo printed of the dialog's selected filter, for each showing."""
    return [line.split(": ", 1)[1] if ": " in line else "" for line in run.stderr_lines()
            if line.startswith("filter:")]


def make_files(stack, *names, folder=None):
    """Makes the files (and, with a trailing slash, folders) of those names in folder (a
    folder of the home by default): the folder and their paths."""
    folder = folder or stack.path("home", "files")
    os.makedirs(folder, exist_ok=True)
    paths = []
    for name in names:
        path = os.path.join(folder, name)
        if name.endswith("/"):
            os.makedirs(path, exist_ok=True)
            path = path.rstrip("/")
        else:
            with open(path, "w") as f:
                f.write("e2e\n")
        paths.append(path)
    return folder, paths


# --- the portal's test backend ------------------------------------------------------------------

def start_test_backend_stack(stack):
    stack.set_desktop("test")
    stack.start_bus()  # no service folders: the bus activates nothing
    backend = stack.start_test_backend()
    stack.start_portal()
    stack.start_monitor()
    return backend


def tell_backend(stack, response, uris=(), filters=None, delay=0, current_filter=None):
    """What the test backend answers next, after delay milliseconds. It compares the filters
    and the current filter it gets with ours exactly and takes a missing key as "none must
    come"."""
    lines = ["[backend]", "delay=%d" % delay, "response=%d" % response]
    if filters is not None:
        lines.append("filters=" + filters)
    if current_filter is not None:
        lines.append("current_filter=" + current_filter)
    lines += ["", "[result]", "uris=" + "".join(u + ";" for u in uris), ""]
    with open(os.path.join(stack.env["XDG_DATA_HOME"], "filechooser"), "w") as f:
        f.write("\n".join(lines))


# A QFileDialog that was given no filters has Qt's own "All Files (*)". A filter's name is all
# the text before its parentheses, the blank included. Without a filter selected, the first one
# is the current filter, as in Qt's own dialog.
ALL_FILES_SENT = "[('All Files ', [(uint32 0, '*')])]"
ALL_FILES_CURRENT = "('All Files ', [(uint32 0, '*')])"

# Two filters, the second of which a case picks or the backend is told.
PLAYLIST_FILTERS = ["--filter", "Text files (*.txt)", "--filter", "Playlist (*.m3u8)"]
PLAYLIST_FILTERS_SENT = ("[('Text files ', [(uint32 0, '*.txt')]), "
                         "('Playlist ', [(uint32 0, '*.m3u8')])]")


# The portal's responses: the user accepted, the user cancelled, the dialog ended otherwise.
SUCCESS, CANCELLED, ENDED = 0, 1, 2


# --- X11: the chooser's window, found and driven from the keyboard ----------------------------

def xdotool(stack, *args, timeout=portalstack.DIALOG_TIMEOUT):
    try:
        result = subprocess.run(["xdotool"] + list(args), env=stack.env, capture_output=True,
                                timeout=timeout)
    except subprocess.TimeoutExpired:
        raise CheckFailed("xdotool %s did not end within %ss" % (" ".join(args), timeout))
    check(result.returncode == 0, "xdotool %s failed: %s"
          % (" ".join(args), result.stderr.decode(errors="replace").strip()))
    return result.stdout.decode().split()


def find_dialog(stack, run, title):
    """The portal dialog's window, found by its title (a pattern) once it is mapped."""
    # The search itself waits (--sync); stop it when the demo ends first or time runs out.
    search = subprocess.Popen(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                               "^%s$" % title], env=stack.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + portalstack.DIALOG_TIMEOUT
    try:
        while True:
            try:
                out, _ = search.communicate(timeout=0.2)
                break
            except subprocess.TimeoutExpired:
                pass
            check(run.proc.poll() is None, "the demo ended (%s) with no dialog titled %r"
                  % (run.proc.returncode, title))
            check(time.monotonic() < deadline, "no dialog titled %r within %ss"
                  % (title, portalstack.DIALOG_TIMEOUT))
    finally:
        if search.poll() is None:
            search.kill()
            search.wait()
    windows = out.decode().split()
    check(len(windows) == 1, "windows titled %r: %s" % (title, windows))
    window = int(windows[0])
    xdotool(stack, "windowfocus", "--sync", str(window), timeout=15)
    return window


def transient_for(stack, window):
    result = subprocess.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], env=stack.env,
                            capture_output=True, timeout=15)
    text = result.stdout.decode()
    if "window id #" not in text:
        return None
    return int(text.rsplit("#", 1)[1].strip(), 16)


def window_exists(stack, window):
    result = subprocess.run(["xprop", "-id", str(window), "WM_CLASS"], env=stack.env,
                            capture_output=True, timeout=15)
    return result.returncode == 0


def press_until_closed(stack, run, dialog, *keys, attempts=20):
    """Presses the keys on the dialog until it goes away. GTK's location entry may still be
    completing what was typed, or the file list still loading, and then a key is lost; a
    later press is taken."""
    for _ in range(attempts):
        if run.proc.poll() is not None or not window_exists(stack, dialog):
            return
        # The dialog may go right after the look, and then takes no focus: no key then.
        try:
            focused = subprocess.run(["xdotool", "windowfocus", "--sync", str(dialog)],
                                     env=stack.env, capture_output=True, timeout=20)
        except subprocess.TimeoutExpired:
            focused = None
        if focused and focused.returncode == 0:
            xdotool(stack, "key", "--clearmodifiers", *keys)
        try:
            run.proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            pass
    raise CheckFailed("the dialog is still open after pressing %s %d times"
                      % (" ".join(keys), attempts))


def window_visible(stack, window):
    result = subprocess.run(["xwininfo", "-id", str(window)], env=stack.env,
                            capture_output=True, timeout=15)
    return result.returncode == 0 and b"IsViewable" in result.stdout


def window_picture(stack, window, form="rgb"):
    """What the window shows now, as ImageMagick's import writes it in that form."""
    shot = subprocess.run(["import", "-window", str(window), form + ":-"], env=stack.env,
                          capture_output=True, timeout=15)
    check(shot.returncode == 0, "import -window %s failed: %s"
          % (window, shot.stderr.decode(errors="replace").strip()))
    return shot.stdout


def settled_picture(stack, window, form="rgb", repeats=3, interval=0.2,
                    timeout=portalstack.DIALOG_TIMEOUT):
    """Waits until the window shows the same picture repeats times in a row, interval seconds
    apart (a chooser fills its file list after it is mapped; a blinking cursor holds still
    for 0.2 s), and returns that picture."""
    return settled(lambda: window_picture(stack, window, form), repeats, interval, timeout)


def settled(take, repeats=3, interval=0.2, timeout=portalstack.DIALOG_TIMEOUT):
    """Waits until take() gives the same picture repeats times in a row, interval seconds
    apart, and returns that picture."""
    deadline = time.monotonic() + timeout
    pictures = []
    while len(pictures) < repeats or len(set(pictures[-repeats:])) > 1:
        check(time.monotonic() < deadline, "the window kept changing for %ss" % timeout)
        if pictures:
            time.sleep(interval)
        picture = take()
        pictures.append(hashlib.sha256(picture).hexdigest())
    return picture


@dataclass(frozen=True)
class Chooser:
    """How one backend's dialog is found and driven from the keyboard."""
    backend: str
    title_suffix: str = ""  # a pattern, after the title
    cancel: str = "alt+c"  # the Cancel button's key (None: the dialog has no Cancel button)
    # The keys that open a field for a typed path (none: the name field has the focus).
    location: tuple = ("ctrl+l",)
    to_home: tuple = ("alt+Home",)  # the keys that show the home folder
    # Where to click to give the file list the focus (None: it takes keys as it is).
    list_at: tuple = None
    open_selected: str = "Return"  # the key that opens what is selected in the list
    hands_on: bool = False  # the backend hands each call on to a chooser of its own

    def find(self, stack, run, title):
        return find_dialog(stack, run, re_escape(title) + self.title_suffix)

    def show(self, stack, config, action, title, *args):
        """Starts the stack, runs the demo's action with a dialog of that title and finds the
        dialog: the demo's run and the dialog's window."""
        start_desktop_stack(stack, self.backend)
        run = DemoRun(stack, config, "xcb", [action, "--dialog-title", title] + list(args))
        return run, self.find(stack, run, title)

    def confirm(self, stack, run, dialog, *keys):
        """Presses the keys that end the dialog, until it has gone."""
        press_until_closed(stack, run, dialog, *keys)

    def type_location(self, stack, dialog, path):
        if self.location:
            xdotool(stack, "key", "--clearmodifiers", *self.location)
        else:
            # The name field has the focus already: replace what it holds.
            xdotool(stack, "key", "--clearmodifiers", "ctrl+a")
        xdotool(stack, "type", "--delay", "20", path)

    def open_all_in_home(self, stack, run, dialog):
        if self.to_home:
            xdotool(stack, "key", "--clearmodifiers", *self.to_home)
        if self.list_at:
            xdotool(stack, "mousemove", "--window", str(dialog), *map(str, self.list_at),
                    "click", "1")
        press_until_closed(stack, run, dialog, "ctrl+a", self.open_selected)


CHOOSERS = {
    "gtk": Chooser("gtk"),
    # Plain Qt widgets: the name field has the focus. The window's title gains " \u2014 Portal",
    # but not the name that xdotool matches.
    "kde": Chooser("kde", title_suffix="( .+ Portal)?", location=(), to_home=(),
                   list_at=(600, 300), open_selected="alt+o"),
    # GTK 4: Return opens only the row that has the focus, the Open button all that is selected.
    "gnome": Chooser("gnome", open_selected="alt+o"),
}


def re_escape(text):
    """Text as an xdotool pattern (a POSIX one) matches it: re.escape would escape blanks too,
    which POSIX leaves undefined."""
    return "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in text)


def start_desktop_stack(stack, backend):
    """Xvfb, and a bus that starts the portal with the one backend (gtk, kde or gnome)."""
    stack.start_xvfb()
    # Activated services inherit the bus's environment, the display included.
    stack.start_activating_bus(backend)
    stack.start_monitor()


# --- what crossed the bus, from the monitor's log --------------------------------------------

class BusMessage:
    def __init__(self, kind, interface, member):
        self.kind = kind
        self.interface = interface
        self.member = member
        self.lines = []

    @property
    def body(self):
        return "\n".join(self.lines)

    def option(self, key):
        """The value of one entry of the a{sv} argument as dbus-monitor prints it (a string
        keeps its quotes), or None."""
        match = re.search(r'string "%s"\s*\n\s*variant\s+(?:boolean|string|array of bytes) '
                          r'(.*)' % re.escape(key), self.body)
        return match.group(1).strip() if match else None


def bus_messages(stack, interface, kind=None):
    with open(os.path.join(stack.logs, "bus-traffic.log"), "rb") as f:
        text = f.read().decode(errors="replace")
    messages = []
    current = None
    for line in text.splitlines():
        if line.startswith(" "):
            if current is not None:
                current.lines.append(line)
            continue
        current = None
        match = re.match(r"(method call|signal) .*interface=([^;]+); member=(\w+)", line)
        if match and match.group(2) == interface and (kind is None or match.group(1) == kind):
            current = BusMessage(match.group(1), match.group(2), match.group(3))
            messages.append(current)
    return messages


def logged_messages(stack, interface, kind, count, timeout=10):
    """The messages, once the monitor has logged count of them (it may not have written the
    last ones out yet when the demo has seen them), or those it logged within timeout."""
    deadline = time.monotonic() + timeout
    while True:
        messages = bus_messages(stack, interface, kind)
        if len(messages) >= count or time.monotonic() > deadline:
            return messages
        time.sleep(0.1)


def expect_calls(stack, *members, interface="org.freedesktop.portal.FileChooser", **options):
    """The application's calls, in order, by member; each option keyword lists the value that
    each call carried (None: absent)."""
    calls = logged_messages(stack, interface, "method call", len(members))
    check([c.member for c in calls] == list(members), "calls on %s: %s, expected %s"
          % (interface, [c.member for c in calls], list(members)))
    for key, values in options.items():
        got = [c.option(key) for c in calls]
        check(got == values, "%s of the calls: %s, expected %s" % (key, got, values))


def expect_response_uris(stack, uris):
    """What the portal answered: the files the user confirmed in its dialog."""
    responses = logged_messages(stack, "org.freedesktop.portal.Request", "signal", 1)
    check(len(responses) == 1, "%d responses" % len(responses))
    got = re.findall(r'string "(file://[^"]*)"', responses[0].body)
    check(got == uris, "the portal answered %s, expected %s" % (got, uris))


# --- the command line of a runner ------------------------------------------------------------

def parse_case_args(cases, *options):
    """A runner's command line: --demo, --plugin-dir and the further options (each of them
    needed) and one of the cases; None when --list has printed the cases instead."""
    parser = argparse.ArgumentParser()
    needed = ("--demo", "--plugin-dir") + options
    for option in needed:
        parser.add_argument(option)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("case", nargs="?")
    config = parser.parse_args()
    if config.list:
        print("\n".join(cases))
        return None
    if config.case not in cases or not all(getattr(config, o[2:].replace("-", "_"))
                                           for o in needed):
        parser.error("give %s and one of: %s" % (", ".join(needed), ", ".join(cases)))
    config.demo = os.path.abspath(config.demo)
    config.plugin_dir = os.path.abspath(config.plugin_dir)
    return config


def parse_picture_args(parser=None):
    """The command line of a script that shows the demo's dialog and saves a picture of it:
    --demo, --plugin-dir and --screenshot, as absolute paths, besides what parser has."""
    parser = parser or argparse.ArgumentParser()
    for option in ("--demo", "--plugin-dir", "--screenshot"):
        parser.add_argument(option, required=True)
    config = parser.parse_args()
    for name in ("demo", "plugin_dir", "screenshot"):
        setattr(config, name, os.path.abspath(getattr(config, name)))
    return config


def run_case(cases, make_stack, *options, expected=(CheckFailed,)):
    """A runner's main: the case its command line names, run on the stack that
    make_stack(config) makes (None: the case is skipped, status 77), or the cases listed with
    --list. The exit status."""
    config = parse_case_args(cases, *options)
    if config is None:
        return 0
    stack = make_stack(config)
    if stack is None:
        return 77
    return portalstack.run_on(stack, lambda: cases[config.case](stack, config),
                              "FAIL " + config.case, expected=expected)
