#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""End-to-end runs of the demo through the built plugin against the real xdg-desktop-portal:
with the portal's own test backend (headless), or with the GTK, KDE or GNOME file chooser under
Xvfb.

    run_e2e.py --demo PATH --plugin-dir DIR CASE

CASE is one of the names that --list prints. Exit status 0 means the case passed."""

import argparse
import os
import re
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from typing import Callable

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import portalstack  # noqa: E402
from portalstack import Stack, run_on  # noqa: E402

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


# --- headless, with the portal's test backend ---------------------------------------------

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

# The portal's responses: the user accepted, the user cancelled, the dialog ended otherwise.
SUCCESS, CANCELLED, ENDED = 0, 1, 2

# In a headless case's arguments: the folder of its files.
FOLDER = "{folder}"
# The files every headless case has in that folder.
HEADLESS_FILES = ("a.txt", "b.txt", "sub/")


@dataclass(frozen=True)
class Headless:
    """One headless case: the demo runs in a folder of HEADLESS_FILES and the test backend
    answers its dialog."""
    args: list  # the demo's arguments
    answer: list  # the files the backend answers with: names in the folder, as in a URI
    response: int = SUCCESS
    status: int = ACCEPTED  # how the demo must end
    prints: list = None  # the names the demo must print (None: what was answered, if accepted)
    filters: str = ALL_FILES_SENT  # what the backend must be sent, exactly
    current_filter: str = ALL_FILES_CURRENT  # likewise
    backend_survives: bool = True  # False: the backend must refuse the call
    bus_check: Callable = None  # bus_check(stack) checks the traffic afterwards

    def __call__(self, stack, config):
        folder, _ = make_files(stack, *HEADLESS_FILES)
        backend = start_test_backend_stack(stack)
        answered = [os.path.join(folder, name) for name in self.answer]
        tell_backend(stack, self.response, ["file://" + p for p in answered], self.filters,
                     current_filter=self.current_filter)
        run = DemoRun(stack, config, "offscreen",
                      [folder if arg == FOLDER else arg for arg in self.args])
        if self.prints is not None:
            lines = [os.path.join(folder, name) for name in self.prints]
        else:
            lines = answered if self.status == ACCEPTED else []
        try:
            run.proc.wait(timeout=portalstack.DIALOG_TIMEOUT)
        except subprocess.TimeoutExpired:
            pass
        # The backend ends itself on a call that differs from what it was told; a rejection
        # alone would not show that.
        check((backend.poll() is None) == self.backend_survives,
              "the test backend %s" % ("ended: the call differed from the one expected (%s)"
                                       % self.filters if self.backend_survives
                                       else "took a call it should refuse"))
        expect_result(run, self.status, lines)
        if self.bus_check:
            self.bus_check(stack)


def reused_dialog_calls(stack):
    # What the plugin asked for, and what the portal asked its backend for (it passes
    # "multiple" on for OpenFile only).
    expect_calls(stack, "SaveFile", "OpenFile", "OpenFile",
                 multiple=["false", "true", "false"])
    expect_calls(stack, "SaveFile", "OpenFile", "OpenFile",
                 interface="org.freedesktop.impl.portal.FileChooser",
                 multiple=[None, "true", "false"])


def suffixed_name_call(stack):
    expect_calls(stack, "SaveFile", current_name=['"report.txt"'], current_file=[None])


TEXT_FILTERS = ["--filter", "Text files (*.txt *.text)", "--filter", "(*.md)",
                "--filter", "Nothing ()", "--filter", "Images (*.png *.jpg)"]
# What the portal must pass on for TEXT_FILTERS: the filter without patterns is left out, and
# the one without a name is named after its patterns.
TEXT_FILTERS_SENT = ("[('Text files ', [(uint32 0, '*.txt'), (uint32 0, '*.text')]), "
                     "('*.md', [(uint32 0, '*.md')]), "
                     "('Images ', [(uint32 0, '*.png'), (uint32 0, '*.jpg')])]")
TEXT_FILTERS_CURRENT = "('Text files ', [(uint32 0, '*.txt'), (uint32 0, '*.text')])"

def selected_filters(run):
    """What the demo printed of the dialog's selected filter, for each showing."""
    return [line.split(": ", 1)[1] if ": " in line else "" for line in run.stderr_lines()
            if line.startswith("filter:")]


PLAYLIST_FILTERS = ["--filter", "Text files (*.txt)", "--filter", "Playlist (*.m3u8)"]
PLAYLIST_FILTERS_SENT = ("[('Text files ', [(uint32 0, '*.txt')]), "
                         "('Playlist ', [(uint32 0, '*.m3u8')])]")


def headless_save_filter(file_name, selected, current_filter, told):
    """A save dialog with PLAYLIST_FILTERS and the selected filter (None: none): the backend is
    sent current_filter exactly as its entry of the filters (it ends itself on anything else),
    and without a filter in the answer the application is told the filter told."""
    def case(stack, config):
        folder, _ = make_files(stack, "a.txt")
        backend = start_test_backend_stack(stack)
        saved = os.path.join(folder, "list")
        tell_backend(stack, 0, ["file://" + saved], filters=PLAYLIST_FILTERS_SENT,
                     current_filter=current_filter)
        select = ["--select-filter", selected] if selected else []
        run = DemoRun(stack, config, "offscreen",
                      ["save", "--dir", folder, "--file-name", file_name] + select
                      + ["--print-selected-filter"] + PLAYLIST_FILTERS)
        expect_result(run, ACCEPTED, [saved])
        check(backend.poll() is None, "the test backend ended: the call differed from the one "
              "expected")
        got = selected_filters(run)
        check(got == [told], "the application was told the filters %s" % got)
    return case


HEADLESS = {
    "headless_open_accept": Headless(
        ["open", "--dialog-title", "Open one", "--dir", FOLDER], answer=["a.txt"]),
    "headless_open_nonblocking": Headless(
        ["open", "--non-blocking", "--dir", FOLDER], answer=["b.txt"]),
    "headless_open_cancel": Headless(
        ["open", "--dir", FOLDER], answer=["a.txt"], response=CANCELLED, status=REJECTED),
    "headless_open_other_end": Headless(
        ["open", "--non-blocking"], answer=["a.txt"], response=ENDED, status=REJECTED),
    "headless_open_many": Headless(
        ["open-many", "--dir", FOLDER], answer=["a.txt", "b.txt"]),
    # The portal answers with a URI; the application gets the path it stands for.
    "headless_save": Headless(
        ["save", "--dir", FOLDER, "--file-name", "new file.txt"], answer=["new%20file.txt"],
        prints=["new file.txt"]),
    # One dialog object, shown to save, then to open several files, then one: each showing is
    # the dialog that was asked for.
    "headless_reused_dialog": Headless(
        ["save", "--dir", FOLDER, "--file-name", "c.txt", "--then", "open-many",
         "--then", "open"], answer=["a.txt"], prints=["a.txt"] * 3,
        bus_check=reused_dialog_calls),
    # The suggested name goes out with the default suffix Qt would append anyway.
    "headless_save_default_suffix": Headless(
        ["save", "--dir", FOLDER, "--file-name", "report", "--default-suffix", "txt"],
        answer=["report.txt"], bus_check=suffixed_name_call),
    "headless_folder": Headless(["folder", "--dir", FOLDER], answer=["sub"]),
    "headless_name_filters": Headless(
        ["open"] + TEXT_FILTERS, answer=["a.txt"], filters=TEXT_FILTERS_SENT,
        current_filter=TEXT_FILTERS_CURRENT),
    "headless_save_filters": Headless(
        ["save", "--dir", FOLDER, "--file-name", "c.txt"] + TEXT_FILTERS, answer=["c.txt"],
        filters=TEXT_FILTERS_SENT, current_filter=TEXT_FILTERS_CURRENT),
    "headless_mime_filters": Headless(
        ["open", "--mime", "text/plain", "--mime", "", "--mime", "image/png"],
        answer=["a.txt"], filters="[('plain text document', [(uint32 1, 'text/plain')]), "
                                  "('PNG image', [(uint32 1, 'image/png')])]",
        current_filter="('plain text document', [(uint32 1, 'text/plain')])"),
    # The backend's check is what makes the filter cases exact: a filter it was not told about
    # has to end the dialog unaccepted.
    "headless_backend_checks_filters": Headless(
        ["open", "--filter", "Text files (*.txt)"], answer=["a.txt"], status=REJECTED,
        filters="[('Text files ', [(uint32 0, '*.text')])]",
        current_filter="('Text files ', [(uint32 0, '*.txt')])", backend_survives=False),
    # The application's selection reaches the backend, and is what it is told back.
    "headless_selected_filter": headless_save_filter(
        "list", "Playlist (*.m3u8)", "('Playlist ', [(uint32 0, '*.m3u8')])",
        "Playlist (*.m3u8)"),
    # No selection, and a suggested name that no filter matches (a player saving a playlist
    # suggests the sound it has just opened): the first filter is the current one, as in Qt's
    # own dialog.
    "headless_first_filter": headless_save_filter(
        "sound.ogg", None, "('Text files ', [(uint32 0, '*.txt')])", "Text files (*.txt)"),
}


# --- the GTK, KDE and GNOME file choosers under Xvfb --------------------------------------

def start_desktop_stack(stack, backend):
    """Xvfb, and a bus that starts the portal with the one backend (gtk, kde or gnome)."""
    stack.start_xvfb()
    # Activated services inherit the bus's environment, the display included.
    stack.start_activating_bus(backend)
    stack.start_monitor()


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


def desktop_open_accept(backend):
    def case(stack, config):
        chooser = CHOOSERS[backend]
        folder, paths = make_files(stack, "report one.txt", "other.txt")
        run, dialog = chooser.show(stack, config, "open", "Open a report", "--dir", folder)
        demo_window = run.window_id()
        parent = transient_for(stack, dialog)
        check(parent == demo_window, "the dialog is transient for %s, not for the demo's window %s"
              % (hex(parent) if parent else None, hex(demo_window)))
        chooser.type_location(stack, dialog, paths[0])
        chooser.confirm(stack, run, dialog, "Return")
        expect_result(run, ACCEPTED, [paths[0]])
        expect_calls(stack, "OpenFile", multiple=["false"])
    return case


def gtk_open_many(stack, config):
    chooser = CHOOSERS["gtk"]
    _, paths = make_files(stack, "first.txt", "second.txt", folder=stack.env["HOME"])
    run, dialog = chooser.show(stack, config, "open-many", "Open both")
    # Home holds just the two files: select all of them in the list and open them.
    chooser.open_all_in_home(stack, run, dialog)
    # The chooser hands the files over in its own order.
    expect_result(run, ACCEPTED, paths, any_order=True)


def desktop_rejected_by(backend, key=None):
    def case(stack, config):
        chooser = CHOOSERS[backend]
        folder, paths = make_files(stack, "kept.txt")
        run, dialog = chooser.show(stack, config, "open", "Open nothing", "--dir", folder)
        chooser.confirm(stack, run, dialog, key or chooser.cancel)
        expect_result(run, REJECTED, [])
    return case


def desktop_save_suggested_name(backend):
    def case(stack, config):
        chooser = CHOOSERS[backend]
        folder, _ = make_files(stack, "existing.txt")
        run, dialog = chooser.show(stack, config, "save", "Save the report", "--dir", folder,
                                   "--file-name", "suggested-report", "--default-suffix", "txt",
                                   "--filter", "Text files (*.txt)")
        # Nothing typed: what is saved is the name the dialog suggested, in the folder it was
        # given, and the suffix was part of the name the user saw and confirmed.
        chooser.confirm(stack, run, dialog, "Return")
        saved = os.path.join(folder, "suggested-report.txt")
        expect_result(run, ACCEPTED, [saved])
        expect_calls(stack, "SaveFile", current_name=['"suggested-report.txt"'],
                     current_file=[None])
        expect_response_uris(stack, ["file://" + saved])
    return case


def gtk_save_typed_path(stack, config):
    folder, _ = make_files(stack, "target/")
    run, dialog = CHOOSERS["gtk"].show(stack, config, "save", "Save elsewhere", "--non-blocking",
                                       "--file-name", "x.txt")
    target = os.path.join(folder, "target", "typed.txt")
    xdotool(stack, "key", "--clearmodifiers", "ctrl+a")
    xdotool(stack, "type", "--delay", "20", target)
    press_until_closed(stack, run, dialog, "Return")
    expect_result(run, ACCEPTED, [target])


def desktop_filters(backend):
    """The first filter is in force: of everything in the folder, select-all takes only what
    it lets through. Every filter reached the backend."""
    def case(stack, config):
        chooser = CHOOSERS[backend]
        home = stack.env["HOME"]
        make_files(stack, "first.txt", "second.txt", "picture.png", folder=home)
        run, dialog = chooser.show(stack, config, "open-many", "Open text", "--dir", home,
                                   "--filter", "Text files (*.txt)", "--filter", "Images (*.png)")
        chooser.open_all_in_home(stack, run, dialog)
        expect_result(run, ACCEPTED, [os.path.join(home, n) for n in ("first.txt", "second.txt")],
                      any_order=True)
        # GNOME 48's backend hands the call on to Nautilus, the same.
        calls = bus_messages(stack, "org.freedesktop.impl.portal.FileChooser")
        check(len(calls) == (2 if chooser.hands_on else 1), "the backend got %d calls"
              % len(calls))
        for call in calls:
            check(re.search(r'string "Text files ".*string "\*\.txt".*string "Images ".*'
                            r'string "\*\.png"', call.body, re.S) is not None,
                  "the backend got other filters:\n%s" % call.body)
    return case


# How GTK 3 (its combo's list) and GTK 4 (its drop-down's popover) mark an open list.
MENU_TYPES = ("_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_MENU",
              "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU")


def open_menus(stack, backend):
    """The backend's menus on screen: the windows of its own that pop up over the dialog for
    an open list."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname",
                            "^xdg-desktop-portal-%s$" % backend], env=stack.env,
                           capture_output=True, timeout=15)
    menus = []
    for window in found.stdout.split():
        kind = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], env=stack.env,
                              capture_output=True, timeout=15).stdout.decode()
        if any(t in kind for t in MENU_TYPES):
            menus.append(int(window))
    return menus


def wait_for_menu(stack, backend, shown, what):
    """Waits until the backend's list is open (shown) or closed again."""
    deadline = time.monotonic() + portalstack.DIALOG_TIMEOUT
    while bool(open_menus(stack, backend)) != shown:
        check(time.monotonic() < deadline, "%s within %ss" % (what, portalstack.DIALOG_TIMEOUT))
        time.sleep(0.05)


def gtk_pick_second_filter(stack, dialog):
    # GTK's filter list is a button at the bottom right of the dialog, above Save. Its list
    # takes the keys once it is open; it leaves the focus in the name field.
    geometry = dict(line.split("=", 1) for line in xdotool(
        stack, "getwindowgeometry", "--shell", str(dialog)))
    x, y = int(geometry["WIDTH"]) - 58, int(geometry["HEIGHT"]) - 70
    xdotool(stack, "mousemove", "--window", str(dialog), str(x), str(y), "click", "1")
    wait_for_menu(stack, "gtk", True, "the filter list did not open")
    xdotool(stack, "key", "--clearmodifiers", "Down", "Return")
    wait_for_menu(stack, "gtk", False, "the filter list did not close")


def kde_pick_second_filter(stack, dialog):
    # Plain Qt widgets, which take the keys in order once the dialog has the focus:
    # "Filter:" takes alt+f, Down picks its next entry, alt+n goes back to the name field.
    xdotool(stack, "windowfocus", "--sync", str(dialog), timeout=15)
    xdotool(stack, "key", "--clearmodifiers", "alt+f", "Down", "alt+n")


def gnome_pick_second_filter(stack, dialog):
    # GTK 4's filter list is a drop-down below the file list: from the name field, back over
    # Save and Cancel to it. Space opens its list on the selected filter; the focus stays on
    # the drop-down, where Return would open it again: alt+n goes back to the name field.
    xdotool(stack, "key", "--clearmodifiers", "shift+Tab", "shift+Tab", "shift+Tab", "space")
    wait_for_menu(stack, "gnome", True, "the filter list did not open")
    xdotool(stack, "key", "--clearmodifiers", "Down", "Return")
    wait_for_menu(stack, "gnome", False, "the filter list did not close")
    xdotool(stack, "key", "--clearmodifiers", "alt+n")


def desktop_save_filter(backend, saved_name, pick=None):
    """The user confirms a name without a suffix, and the application is told the playlist
    filter, from which it would decide the format. Without pick, the chooser starts on that
    filter because the application selected it; with pick, the application selected the
    first filter and the user picks the second one in the chooser. KDE's chooser adds the
    filter's suffix to the name itself."""
    selected = "Text files (*.txt)" if pick else "Playlist (*.m3u8)"

    def case(stack, config):
        chooser = CHOOSERS[backend]
        folder, _ = make_files(stack, "other.txt")
        run, dialog = chooser.show(stack, config, "save", "Save the playlist", "--dir", folder,
                                   "--file-name", "list", "--select-filter", selected,
                                   "--print-selected-filter", *PLAYLIST_FILTERS)
        if pick:
            pick(stack, dialog)
        chooser.confirm(stack, run, dialog, "Return")
        expect_result(run, ACCEPTED, [os.path.join(folder, saved_name)])
        got = selected_filters(run)
        check(got == ["Playlist (*.m3u8)"], "the application was told the filters %s" % got)
        responses = logged_messages(stack, "org.freedesktop.portal.Request", "signal", 1)
        check(len(responses) == 1 and '"current_filter"' in responses[0].body,
              "the portal's answer named no filter:\n%s"
              % "\n".join(r.body for r in responses))
    return case


def gtk_save_first_filter(stack, config):
    """The application selects no filter and suggests a name none of them matches (a player's
    Save Playlist suggests the sound it has just opened); the user types a bare name and leaves
    the filter alone. The chooser started on the first filter, as Qt's own dialog does, and the
    application is told that one, from which it decides the format."""
    folder, _ = make_files(stack, "other.txt")
    run, dialog = CHOOSERS["gtk"].show(stack, config, "save", "Save the playlist", "--dir", folder,
                                       "--file-name", "sound.ogg", "--print-selected-filter",
                                       *PLAYLIST_FILTERS)
    xdotool(stack, "key", "--clearmodifiers", "ctrl+a")
    xdotool(stack, "type", "--delay", "20", "list")
    press_until_closed(stack, run, dialog, "Return")
    expect_result(run, ACCEPTED, [os.path.join(folder, "list")])
    got = selected_filters(run)
    check(got == ["Text files (*.txt)"], "the application was told the filters %s" % got)
    calls = bus_messages(stack, "org.freedesktop.portal.FileChooser", "method call")
    check(len(calls) == 1 and re.search(r'string "current_filter"\s*\n\s*variant\s+struct \{\s*'
                                        r'string "Text files "', calls[0].body) is not None,
          "the call named no first filter as the current one:\n%s"
          % "\n".join(c.body for c in calls))


def desktop_folder(backend):
    def case(stack, config):
        chooser = CHOOSERS[backend]
        folder, paths = make_files(stack, "chosen folder/", "inner.txt")
        run, dialog = chooser.show(stack, config, "folder", "Pick a folder", "--dir", folder)
        # GTK's chooser opens on Recent, where no folder can be chosen; start from Home.
        if chooser.to_home:
            xdotool(stack, "key", "--clearmodifiers", *chooser.to_home)
        chooser.type_location(stack, dialog, paths[0])
        chooser.confirm(stack, run, dialog, "Return")
        expect_result(run, ACCEPTED, [paths[0]])
    return case


def desktop_destroyed_while_open(backend):
    """The application destroys its dialog while the portal's is on screen: the portal's
    dialog goes away and the application carries on. (GNOME's backend 43.1 crashes on the
    Request.Close that makes it go; that is its own fault, and the dialog goes all the same.)"""
    def case(stack, config):
        chooser = CHOOSERS[backend]
        folder, _ = make_files(stack, "kept.txt")
        run, dialog = chooser.show(stack, config, "open", "Open and close", "--dir", folder,
                                   "--non-blocking", "--destroy-on-usr1")
        run.proc.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + portalstack.DIALOG_TIMEOUT
        while window_visible(stack, dialog):
            check(time.monotonic() < deadline, "the portal's dialog is still open %ss after the "
                  "application destroyed its own" % portalstack.DIALOG_TIMEOUT)
            time.sleep(0.1)
        expect_result(run, REJECTED, [])
        expect_calls(stack, "Close", interface="org.freedesktop.portal.Request")
    return case


def desktop_destroyed_at_once(backend):
    """The application destroys its dialog right after showing it, before the backend has set
    up its own: the portal refuses a Close that comes that early, and the plugin sends it again
    until the chooser goes. The application stays on the bus meanwhile (leaving would close the
    portal's dialog by itself)."""
    def case(stack, config):
        chooser = CHOOSERS[backend]
        start_desktop_stack(stack, backend)
        folder, _ = make_files(stack, "kept.txt")
        title = "Open and close at once"
        run = DemoRun(stack, config, "xcb", ["open", "--dialog-title", title, "--dir", folder,
                                             "--non-blocking", "--destroy-at-once"])
        deadline = time.monotonic() + portalstack.DIALOG_TIMEOUT
        while not bus_messages(stack, "org.freedesktop.portal.Request", "method call"):
            check(time.monotonic() < deadline, "the application sent no Request.Close")
            check(run.proc.poll() is None, "the demo ended (%s)" % run.proc.returncode)
            time.sleep(0.1)
        # The Close is sent again for about three seconds; a chooser that came up meanwhile
        # goes with a later one. Looked for again and again over five seconds: once it has
        # gone it must not come back, and at the end none is left.
        pattern = "^%s%s$" % (re_escape(title), chooser.title_suffix)
        end = time.monotonic() + 5
        shown, went = [], False
        while True:
            last = time.monotonic() >= end
            search = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                                    env=stack.env, capture_output=True, timeout=15)
            closes = bus_messages(stack, "org.freedesktop.portal.Request", "method call")
            now = search.stdout.split()
            check(not (went and now), "the portal's dialog came back after it had gone (%d "
                  "Close calls)" % len(closes))
            went = went or bool(shown and not now)
            shown = now
            if last:
                break
            time.sleep(0.1)
        check(not shown, "the portal's dialog is still open 5 s after the application "
              "destroyed its own (%d Close calls)" % len(closes))
        run.proc.send_signal(signal.SIGUSR1)
        expect_result(run, REJECTED, [])
    return case


def gtk_exec_ended_by_the_application(stack, config):
    """The application ends the dialog it runs with exec() itself while the chooser is open (a
    timer, a signal, its window closing): the chooser goes away, and exec() returns, so the code
    after it runs. The demo stays on the bus afterwards (leaving would close the chooser by
    itself)."""
    folder, _ = make_files(stack, "kept.txt")
    run, dialog = CHOOSERS["gtk"].show(stack, config, "open", "Open until the application ends it",
                                       "--dir", folder, "--reject-on-usr1")
    run.proc.send_signal(signal.SIGUSR1)
    deadline = time.monotonic() + portalstack.DIALOG_TIMEOUT
    while "exec: returned" not in run.stderr_lines():
        check(time.monotonic() < deadline, "exec() did not return within %ss of the "
              "application's reject()" % portalstack.DIALOG_TIMEOUT)
        check(run.proc.poll() is None, "the demo ended (%s)" % run.proc.returncode)
        time.sleep(0.1)
    while window_visible(stack, dialog):
        check(time.monotonic() < deadline, "the chooser is still open %ss after the application "
              "ended its dialog" % portalstack.DIALOG_TIMEOUT)
        time.sleep(0.1)
    check(run.proc.poll() is None, "the demo ended (%s) before it was told to" % run.proc.returncode)
    expect_calls(stack, "Close", interface="org.freedesktop.portal.Request")
    run.proc.send_signal(signal.SIGUSR1)
    expect_result(run, REJECTED, [])


def window_visible(stack, window):
    result = subprocess.run(["xwininfo", "-id", str(window)], env=stack.env,
                            capture_output=True, timeout=15)
    return result.returncode == 0 and b"IsViewable" in result.stdout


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


def desktop_cases(backend):
    """The cases that every desktop's file chooser runs."""
    cases = {
        backend + "_open_accept": desktop_open_accept(backend),
        backend + "_open_escape": desktop_rejected_by(backend, "Escape"),
        backend + "_open_cancel_button": desktop_rejected_by(backend),
        backend + "_save_suggested_name": desktop_save_suggested_name(backend),
        backend + "_filters": desktop_filters(backend),
        # KDE's chooser appends the filter's suffix to the typed name itself.
        backend + "_save_chosen_filter": desktop_save_filter(
            backend, "list.m3u8" if backend == "kde" else "list"),
        backend + "_folder": desktop_folder(backend),
        backend + "_destroyed_while_open": desktop_destroyed_while_open(backend),
    }
    if CHOOSERS[backend].cancel is None:
        del cases[backend + "_open_cancel_button"]
    return cases


# GTK's chooser, the one on most desktops, runs two cases more; the user picks another filter
# in every chooser.
GTK = dict(desktop_cases("gtk"), gtk_open_many=gtk_open_many,
           gtk_destroyed_at_once=desktop_destroyed_at_once("gtk"),
           gtk_save_typed_path=gtk_save_typed_path,
           gtk_save_first_filter=gtk_save_first_filter,
           gtk_exec_ended_by_the_application=gtk_exec_ended_by_the_application,
           gtk_save_picked_filter=desktop_save_filter("gtk", "list", gtk_pick_second_filter))
OTHER_DESKTOPS = dict(desktop_cases("kde"), **desktop_cases("gnome"),
                      kde_save_picked_filter=desktop_save_filter(
                          "kde", "list.m3u8", kde_pick_second_filter),
                      gnome_save_picked_filter=desktop_save_filter(
                          "gnome", "list", gnome_pick_second_filter))

CASES = dict(HEADLESS, **GTK, **OTHER_DESKTOPS)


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


def main():
    config = parse_case_args(CASES)
    if config is None:
        return 0
    stack = Stack(config.case)
    return run_on(stack, lambda: CASES[config.case](stack, config), "FAIL " + config.case,
                  expected=(CheckFailed,))


if __name__ == "__main__":
    sys.exit(main())
