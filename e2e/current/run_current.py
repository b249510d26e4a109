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

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import trixie  # noqa: E402  (puts e2e/ and e2e/sandbox/ on the path)
import desktop_cases as shared_desktop_cases  # noqa: E402
import e2elib  # noqa: E402
from chrootstack import ChrootStack, run_chroot_case  # noqa: E402
import portalstack  # noqa: E402
from e2elib import (ACCEPTED, REJECTED, CheckFailed, Chooser, DemoRun, bus_messages,  # noqa: E402
                     check, expect_result, make_files, press_until_closed)


class Kde6Chooser(Chooser):
    """KDE 6's chooser: its Open button has no Alt+O any more, and Return in the file list does
    not open; Return in the name field does, which holds what is selected."""

    def open_here(self, stack, run, dialog, attempts=20):
        # The list takes the chooser's filter after it is shown: what is selected before that
        # stays selected, hidden or not.
        e2elib.settled_picture(stack, dialog)
        e2elib.xdotool(stack, "mousemove", "--window", str(dialog), *map(str, self.list_at),
                        "click", "1")
        # Home makes the first file current, which a single-file dialog selects; ctrl+a takes
        # the others where several may be chosen.
        press_until_closed(stack, run, dialog, "Home", "ctrl+a", "alt+n", "Return",
                           attempts=attempts)

    def open_all_in_home(self, stack, run, dialog):
        self.open_here(stack, run, dialog)


class Gtk3Chooser(Chooser):
    """GTK 3's chooser: the file list has the keys from the start."""

    def open_here(self, stack, run, dialog, attempts=20):
        press_until_closed(stack, run, dialog, "ctrl+a", self.open_selected, attempts=attempts)


class Picture:
    """One screenshot of a window, as rows of RGB pixels."""

    def __init__(self, stack, window):
        shot = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"],
                              env=stack.env, capture_output=True, timeout=15)
        check(shot.returncode == 0, "import -window %s failed" % window)
        # P6, width and height, the largest value (255), then the pixels.
        magic, size, depth, self.pixels = shot.stdout.split(b"\n", 3)
        check(magic == b"P6" and depth == b"255", "import -window %s gave no picture of 8-bit "
              "colours" % window)
        self.width, self.height = map(int, size.split())

    def pixel(self, x, y):
        start = (y * self.width + x) * 3
        return tuple(self.pixels[start:start + 3])

    def has(self, x0, y0, x1, y1, matches, count):
        """Whether at least count pixels of the rectangle (x0, y0) to (x1, y1) match."""
        for y in range(y0, y1):
            for x in range(x0, x1):
                if matches(self.pixel(x, y)):
                    count -= 1
                    if count <= 0:
                        return True
        return False


def dark(rgb):
    return sum(rgb) < 300


def accent(rgb):
    """Adwaita's blue of a button that may be pressed (an insensitive one is paler)."""
    return all(abs(c - a) < 12 for c, a in zip(rgb, (53, 132, 228)))


def wait_for_picture(stack, window, state, timeout=portalstack.DIALOG_TIMEOUT):
    """Waits until state(picture) holds for a picture of the window; False if it did not
    within timeout."""
    deadline = time.monotonic() + timeout
    while not state(Picture(stack, window)):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def nautilus_view_shown(picture):
    """Nautilus has drawn its window and shows a folder in its view: its files, or the
    picture of an empty folder. Until then the view is blank, and keys pressed meanwhile are
    lost or crash it."""
    w, h = picture.width, picture.height
    drawn = sum(picture.pixel(100, h // 2)) > 600 and picture.pixel(w - 20, h - 100) == (255,) * 3
    return drawn and picture.has(200, 60, w - 10, h - 80, dark, 100)


def nautilus_default_button_sensitive(picture):
    """The button at the bottom right (Open, Save, Select) may be pressed: in a save dialog
    once the folder is loaded and the name is taken, in an open dialog once a file is
    selected."""
    return picture.has(picture.width - 160, picture.height - 80, picture.width, picture.height,
                       accent, 500)


def nautilus_default_button(picture):
    """The middle of the button at the bottom right, in the window."""
    w, h = picture.width, picture.height
    points = [(x, y) for y in range(h - 80, h) for x in range(w - 160, w)
              if accent(picture.pixel(x, y))]
    return (sum(x for x, _ in points) // len(points), sum(y for _, y in points) // len(points))


def nautilus_location_open(picture):
    """Nautilus's location entry is open in its header, in place of the path bar: it shows
    the blue ring of the focus."""
    return picture.has(190, 0, picture.width - 150, 50, lambda rgb: rgb[2] > rgb[0] + 60, 300)


def nautilus_location_closed(picture):
    return not nautilus_location_open(picture)


class NautilusChooser(Chooser):
    """GNOME 48's chooser is Nautilus. It crashes on a key pressed before its view shows the
    folder, so nothing is pressed until it does; an open or folder dialog takes keys only
    once its view was clicked, and a click before the view is there is lost. Its location
    entry completes inline while text is typed and garbles a path typed key by key: the path
    goes in at once, and a completion after it is deleted. Down selects the first file,
    ctrl+a the others where several may be chosen."""

    def find(self, stack, run, title):
        dialog = super().find(stack, run, title)
        check(wait_for_picture(stack, dialog, nautilus_view_shown),
              "Nautilus showed no folder in its view within %ss" % portalstack.DIALOG_TIMEOUT)
        return dialog

    def show(self, stack, config, action, title, *args):
        run, dialog = super().show(stack, config, action, title, *args)
        if action == "save":
            # The name field has the keys already; Return saves once Save may be pressed.
            check(wait_for_picture(stack, dialog, nautilus_default_button_sensitive),
                  "Nautilus's Save button stayed insensitive for %ss"
                  % portalstack.DIALOG_TIMEOUT)
        else:
            self.click_view(stack, dialog)
        return run, dialog

    def click_view(self, stack, dialog):
        e2elib.xdotool(stack, "mousemove", "--window", str(dialog), *map(str, self.list_at),
                        "click", "1")

    def open_here(self, stack, run, dialog, attempts=3):
        # Down selects the first file, which makes Open sensitive. Only when no file can be
        # seen selected are the click and Down given again (Down once more is harmless: ctrl+a
        # follows, or the folder holds one file).
        for attempt in range(attempts):
            if attempt:
                self.click_view(stack, dialog)
            e2elib.xdotool(stack, "key", "--clearmodifiers", "Down")
            if wait_for_picture(stack, dialog, nautilus_default_button_sensitive,
                                timeout=portalstack.DIALOG_TIMEOUT / attempts):
                break
        else:
            raise CheckFailed("no file was selected after clicking the view and pressing Down "
                              "%d times" % attempts)
        press_once_until_closed(stack, run, dialog, "ctrl+a", "Return")

    def open_all_in_home(self, stack, run, dialog):
        self.open_here(stack, run, dialog)

    def confirm(self, stack, run, dialog, *keys):
        if not nautilus_location_open(Picture(stack, dialog)):
            press_once_until_closed(stack, run, dialog, *keys)
            return
        # Return in the location entry goes to what it names: the folder holding a file, with
        # the file selected, or the folder itself, where nothing has the keys. The entry
        # closes then, and the button at the bottom right opens what is selected or chooses
        # the folder shown.
        e2elib.xdotool(stack, "key", "--clearmodifiers", *keys)
        check(wait_for_picture(stack, dialog, nautilus_location_closed),
              "Nautilus's location entry is still open %ss after pressing %s"
              % (portalstack.DIALOG_TIMEOUT, " ".join(keys)))
        check(wait_for_picture(stack, dialog, nautilus_default_button_sensitive),
              "Nautilus's button at the bottom right stayed insensitive for %ss after "
              "pressing %s in the location entry" % (portalstack.DIALOG_TIMEOUT, " ".join(keys)))
        x, y = nautilus_default_button(Picture(stack, dialog))
        click_once_until_closed(stack, run, dialog, x, y)

    def type_location(self, stack, dialog, path, attempts=3):
        # ctrl+l only opens the entry, and selects what it holds once it is open: it is
        # pressed again only while no entry can be seen open.
        for _ in range(attempts):
            e2elib.xdotool(stack, "key", "--clearmodifiers", *self.location)
            if wait_for_picture(stack, dialog, nautilus_location_open,
                                timeout=portalstack.DIALOG_TIMEOUT / attempts):
                break
        else:
            raise CheckFailed("Nautilus's location entry did not open after pressing %s %d "
                              "times" % (" ".join(self.location), attempts))
        e2elib.xdotool(stack, "type", "--delay", "0", path)
        e2elib.xdotool(stack, "key", "--clearmodifiers", "Delete")


def press_once_until_closed(stack, run, dialog, *keys):
    """Presses the keys once on a dialog that is ready for them, and waits until it goes."""
    e2elib.xdotool(stack, "windowfocus", "--sync", str(dialog), timeout=15)
    e2elib.xdotool(stack, "key", "--clearmodifiers", *keys)
    wait_until_closed(stack, run, dialog, "pressing " + " ".join(keys))


def click_once_until_closed(stack, run, dialog, x, y):
    e2elib.xdotool(stack, "mousemove", "--window", str(dialog), str(x), str(y), "click", "1")
    wait_until_closed(stack, run, dialog, "clicking at %d,%d" % (x, y))


def wait_until_closed(stack, run, dialog, after):
    deadline = time.monotonic() + portalstack.DIALOG_TIMEOUT
    while run.proc.poll() is None and e2elib.window_exists(stack, dialog):
        check(time.monotonic() < deadline, "the dialog is still open %ss after %s"
              % (portalstack.DIALOG_TIMEOUT, after))
        time.sleep(0.1)


# The choosers of today, for the shared desktop cases in this process. KDE 6's title has no " \u2014 Portal".
CHOOSERS = {
    "gtk": Gtk3Chooser("gtk"),
    "kde": Kde6Chooser("kde", location=(), to_home=(), list_at=(600, 300)),
    # Nautilus 48 has no Cancel button: the close button of its header does what Escape does.
    "gnome": NautilusChooser("gnome", cancel=None, to_home=(), list_at=(600, 300),
                             hands_on=True),
}
e2elib.CHOOSERS.update(CHOOSERS)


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
    cases = shared_desktop_cases.desktop_cases(backend)
    cases[backend + "_destroyed_at_once"] = shared_desktop_cases.desktop_destroyed_at_once(backend)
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

# The shared desktop cases of single choosers that run as they are on today's.
SHARED = ("gtk_open_many", "gtk_save_picked_filter", "kde_save_picked_filter")
CASES = dict(HEADLESS, **desktop_cases("gtk"), **desktop_cases("kde"), **desktop_cases("gnome"),
             **{name: shared_desktop_cases.DESKTOP[name] for name in SHARED})


def main():
    return run_chroot_case(CASES, ChrootStack)


if __name__ == "__main__":
    sys.exit(main())
