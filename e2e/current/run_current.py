#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""End-to-end runs of the build's demo and plugin against today's desktops: Debian trixie's
portal (FileChooser version 4) with its GTK, GNOME 48 (Nautilus) and KDE 6 choosers, and
its test backend, python-dbusmock's template, for the headless cases. The portal stack runs in
the chroot that trixie.py makes; the demo, Xvfb and the tools that drive the dialogs run on the
host.

    run_current.py --demo PATH --plugin-dir DIR --cache DIR CASE

CASE is one of the names that --list prints. Exit status 0 means the case passed, 77 that the
chroot is not there (its set-up said why)."""

import argparse
import hashlib
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import trixie  # noqa: E402  (puts e2e/ and e2e/sandbox/ on the path)
import run_e2e  # noqa: E402
from chrootstack import ChrootStack  # noqa: E402
import portalstack  # noqa: E402
from portalstack import run_on  # noqa: E402
from run_e2e import (ACCEPTED, REJECTED, CheckFailed, Chooser, DemoRun, bus_messages,  # noqa: E402
                     check, expect_result, make_files, press_until_closed)
from sandboxstack import Terminated, raise_on_term  # noqa: E402


class Kde6Chooser(Chooser):
    """KDE 6's chooser: its Open button has no Alt+O any more, and Return in the file list does
    not open; Return in the name field does, which holds what is selected."""

    def open_here(self, stack, run, dialog, attempts=20):
        # The list takes the chooser's filter after it is shown: what is selected before that
        # stays selected, hidden or not.
        wait_until_settled(stack, dialog)
        run_e2e.xdotool(stack, "mousemove", "--window", str(dialog), *map(str, self.list_at),
                        "click", "1")
        # Home makes the first file current, which a single-file dialog selects; ctrl+a takes
        # the others where several may be chosen.
        press_until_closed(stack, run, dialog, "Home", "ctrl+a", "alt+n", "Return",
                           attempts=attempts)

    def open_all_in_home(self, stack, run, dialog):
        self.open_here(stack, run, dialog)


def wait_until_settled(stack, window, timeout=portalstack.DIALOG_TIMEOUT):
    """Waits until the window shows the same picture three times in a row, 0.2 s apart (a
    blinking cursor holds still that long)."""
    deadline = time.monotonic() + timeout
    pictures = []
    while len(pictures) < 3 or len(set(pictures[-3:])) > 1:
        check(time.monotonic() < deadline, "the dialog kept changing for %ss" % timeout)
        shot = subprocess.run(["import", "-window", str(window), "rgb:-"], env=stack.env,
                              capture_output=True, timeout=15)
        check(shot.returncode == 0, "import -window %s failed" % window)
        pictures.append(hashlib.sha256(shot.stdout).hexdigest())
        time.sleep(0.2)


class Gtk3Chooser(Chooser):
    """GTK 3's chooser: the file list has the keys from the start."""

    def open_here(self, stack, run, dialog, attempts=20):
        press_until_closed(stack, run, dialog, "ctrl+a", self.open_selected, attempts=attempts)


class NautilusChooser(Chooser):
    """GNOME 48's chooser is Nautilus. It crashes on a key pressed before its view is ready,
    so nothing is pressed until the dialog has settled; an open or folder dialog takes keys
    only once its view was clicked. Its location entry completes inline while text is typed
    and garbles a path typed key by key: the path goes in at once, and a completion after it
    is deleted. Down selects the first file, ctrl+a the others where several may be chosen."""

    def find(self, stack, run, title):
        dialog = super().find(stack, run, title)
        wait_until_settled(stack, dialog)
        return dialog

    def show(self, stack, config, action, title, *args):
        run, dialog = super().show(stack, config, action, title, *args)
        # A save dialog's name field has the keys already.
        if action != "save":
            run_e2e.xdotool(stack, "mousemove", "--window", str(dialog),
                            *map(str, self.list_at), "click", "1")
        return run, dialog

    def open_here(self, stack, run, dialog, attempts=20):
        press_until_closed(stack, run, dialog, "Down", "ctrl+a", "Return", attempts=attempts)

    def open_all_in_home(self, stack, run, dialog):
        self.open_here(stack, run, dialog)

    def type_location(self, stack, path):
        run_e2e.xdotool(stack, "key", "--clearmodifiers", *self.location)
        run_e2e.xdotool(stack, "type", "--delay", "0", path)
        run_e2e.xdotool(stack, "key", "--clearmodifiers", "Delete")


# The choosers of today, for run_e2e's cases in this process. KDE 6's title has no " \u2014 Portal".
CHOOSERS = {
    "gtk": Gtk3Chooser("gtk"),
    "kde": Kde6Chooser("kde", location=(), to_home=(), list_at=(600, 300)),
    "gnome": NautilusChooser("gnome", to_home=(), list_at=(600, 300), hands_on=True),
}
run_e2e.CHOOSERS.update(CHOOSERS)


def desktop_open_starts_in_folder(backend):
    """An Open dialog starts in the application's folder: the only file there is opened with
    nothing typed and no folder changed. The folder is outside the home, so no chooser reaches
    it on its own (GTK starts on Recent, GNOME at home, KDE in the last folder used)."""
    def case(stack, config):
        chooser = CHOOSERS[backend]
        folder, paths = make_files(stack, "only-here.txt", folder=stack.path("elsewhere", "start"))
        run, dialog = chooser.show(stack, config, "open", "Open from its folder", "--dir", folder)
        chooser.open_here(stack, run, dialog, attempts=5)
        expect_result(run, ACCEPTED, paths)
    return case


def desktop_cases(backend):
    cases = dict(run_e2e.desktop_cases(backend))
    if backend == "gnome":
        # Nautilus 48 has no Cancel button: the close button of its header does what Escape
        # does.
        del cases["gnome_open_cancel_button"]
    cases[backend + "_destroyed_at_once"] = run_e2e.desktop_destroyed_at_once(backend)
    cases[backend + "_open_starts_in_folder"] = desktop_open_starts_in_folder(backend)
    return cases


# --- headless, with the test backend's template -------------------------------------------

def headless(args, parameters, status, prints=(), sent=None):
    """The demo's dialog answered by the test backend with parameters; sent(call) checks what
    the backend was asked."""
    def case(stack, config):
        folder, _ = make_files(stack, "a.txt", "b.txt", "sub/")
        stack.set_desktop("test")
        stack.start_bus()
        answer = {k: [v.format(folder=folder) for v in vs] if isinstance(vs, list) else vs
                  for k, vs in parameters.get("results", {}).items()}
        stack.start_test_backend(dict(parameters, delay=parameters.get("delay", 0),
                                      results=answer))
        stack.start_portal()
        stack.start_monitor()
        run = DemoRun(stack, config, "offscreen",
                      [a.format(folder=folder) for a in args])
        expect_result(run, status, [p.format(folder=folder) for p in prints])
        if sent:
            calls = bus_messages(stack, "org.freedesktop.impl.portal.FileChooser", "method call")
            check(len(calls) == 1, "the backend got %d calls" % len(calls))
            sent(calls[0], folder)
    return case


def in_folder(call, folder):
    got = call.option("current_folder")
    check(got == '"%s" + \\0' % folder, "the backend was given the folder %s, expected %s"
          % (got, folder))


def folder_and_directory(call, folder):
    in_folder(call, folder)
    check(call.option("directory") == "true", "the backend was not asked for a folder")


def text_filters(call, folder):
    check('string "Text files "' in call.body and 'string "*.txt"' in call.body,
          "the backend got other filters:\n%s" % call.body)


URIS = {"uris": ["file://{folder}/a.txt"]}
HEADLESS = {
    "headless_open_accept": headless(["open", "--dir", "{folder}"], {"results": URIS},
                                     ACCEPTED, ["{folder}/a.txt"], sent=in_folder),
    "headless_open_cancel": headless(["open", "--dir", "{folder}"], {"response": 1}, REJECTED),
    "headless_save": headless(["save", "--dir", "{folder}", "--file-name", "c.txt"],
                              {"results": {"uris": ["file://{folder}/c.txt"]}}, ACCEPTED,
                              ["{folder}/c.txt"], sent=in_folder),
    "headless_folder": headless(["folder", "--dir", "{folder}"],
                                {"results": {"uris": ["file://{folder}/sub"]}}, ACCEPTED,
                                ["{folder}/sub"], sent=folder_and_directory),
    "headless_filters": headless(["open", "--filter", "Text files (*.txt)"], {"results": URIS},
                                 ACCEPTED, ["{folder}/a.txt"], sent=text_filters),
}

CASES = dict(HEADLESS, **desktop_cases("gtk"), **desktop_cases("kde"), **desktop_cases("gnome"),
             gtk_open_many=run_e2e.gtk_open_many,
             gtk_save_picked_filter=run_e2e.desktop_save_filter("gtk", "list",
                                                                run_e2e.gtk_pick_second_filter),
             kde_save_picked_filter=run_e2e.desktop_save_filter("kde", "list.m3u8",
                                                                run_e2e.kde_pick_second_filter))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo")
    parser.add_argument("--plugin-dir")
    parser.add_argument("--cache")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("case", nargs="?")
    config = parser.parse_args()
    if config.list:
        print("\n".join(CASES))
        return 0
    if config.case not in CASES or not config.demo or not config.plugin_dir or not config.cache:
        parser.error("give --demo, --plugin-dir, --cache and one of: " + ", ".join(CASES))
    config.demo = os.path.abspath(config.demo)
    config.plugin_dir = os.path.abspath(config.plugin_dir)
    # The chroot's set-up has said in one line why it is not there.
    if os.getuid() != 0 or not trixie.ready(config.cache):
        return 77
    raise_on_term()
    stack = ChrootStack(config.case, trixie.chroot_dir(config.cache))
    return run_on(stack, lambda: CASES[config.case](stack, config), "FAIL " + config.case,
                  expected=(CheckFailed, Terminated))


if __name__ == "__main__":
    sys.exit(main())
