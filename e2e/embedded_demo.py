#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""Shows the demo's file dialog through the built plugin on a private portal stack of its own
(a private bus, the portal and its GTK backend, and Xvfb when there is no display), saves a
picture of the dialog, closes it and ends every process it started.

    embedded_demo.py --demo PATH --plugin-dir DIR --screenshot FILE.png [-- DEMO-ARGUMENTS...]

Without demo arguments it shows a save dialog with a suggested name and name filters. With them
(an action and its options, as the demo takes them) it shows that dialog, and every showing of
--then, and closes each with Escape; the picture is of the first."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from portalstack import Stack, StackError, run_on  # noqa: E402

TITLE = "Save the report - portal demo"


# The demo's options that take a value, and those that wait for a signal nobody here sends.
VALUE_OPTIONS = {"--dialog-title", "--file-name", "--dir", "--accept-label", "--filter", "--mime",
                 "--default-suffix", "--select-filter", "--then"}
SIGNAL_OPTIONS = {"--destroy-on-usr1", "--destroy-at-once", "--reject-on-usr1"}
ACTIONS = {"open", "open-many", "save", "folder"}


def demo_command(words):
    """The demo's arguments for the dialog the caller asked for, with a title to find it by,
    and the number of its showings."""
    if not words:
        return ["save", "--dialog-title", TITLE, "--file-name", "report.txt",
                "--filter", "Text files (*.txt)", "--filter", "All files (*)"], \
            e2elib.re_escape(TITLE), 1
    action, title, showings = None, None, 1
    i = 0
    while i < len(words):
        word = words[i]
        name, has_value, value = word.partition("=")
        if name in VALUE_OPTIONS and not has_value:
            if i + 1 >= len(words):
                raise StackError("the demo's %s needs a value" % name)
            i += 1
            value = words[i]
        if name in SIGNAL_OPTIONS:
            raise StackError("%s waits for SIGUSR1, which only a desktop session's caller "
                             "sends" % name)
        if name == "--dialog-title":
            title = value
        elif name == "--then":
            showings += 1
        elif not word.startswith("-") and action is None:
            action = word
        i += 1
    if action not in ACTIONS:
        raise StackError("the demo's arguments name no dialog to show (%s); the window with "
                         "its buttons needs a desktop session" % "|".join(sorted(ACTIONS)))
    if title is None:
        title = "%s - portal demo" % action
        words = words + ["--dialog-title", title]
    return words, e2elib.re_escape(title), showings


def show_and_capture(stack, config):
    args, title, showings = config.command
    home = stack.env["HOME"]
    documents = os.path.join(home, "Documents")
    os.makedirs(documents)
    for name in ("notes.txt", "report-2025.txt", "budget.csv", "photo.png"):
        with open(os.path.join(documents, name), "w") as f:
            f.write("demo\n")
    os.makedirs(os.path.join(documents, "Archive"))

    if config.display:
        stack.env["DISPLAY"] = config.display
        # The private home has no X authority of its own: use the caller's.
        authority = os.environ.get("XAUTHORITY", os.path.expanduser("~/.Xauthority"))
        if os.path.exists(authority):
            stack.env["XAUTHORITY"] = authority
    else:
        stack.start_xvfb()
    stack.start_activating_bus("gtk")

    stack.start_monitor()

    if not any(word == "--dir" or word.startswith("--dir=") for word in args):
        args = args + ["--dir", documents]
    run = e2elib.DemoRun(stack, config, "xcb", args)
    run.window_id()
    for showing in range(showings):
        dialog = e2elib.find_dialog(stack, run, title)
        if showing == 0:
            # The chooser fills its file list after it is mapped. Two pictures in a row, at
            # once: the name field's cursor may blink in between otherwise.
            e2elib.settled_picture(stack, dialog, repeats=2, interval=0)
            with open(config.screenshot, "wb") as f:
                f.write(e2elib.window_picture(stack, dialog, "png"))
        e2elib.press_until_closed(stack, run, dialog, "Escape")
    status, _ = run.finish()
    calls = e2elib.logged_messages(stack, "org.freedesktop.portal.FileChooser", "method call",
                                    showings)
    if status != e2elib.REJECTED:
        raise StackError("the demo ended with status %s after the dialog was closed" % status)
    print("run-demo: the demo asked the portal for: %s" % " ".join(c.member for c in calls),
          file=sys.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--display", help="an X display to use instead of a private Xvfb")
    parser.add_argument("demo_args", nargs=argparse.REMAINDER,
                        help="after --: the demo's action and options")
    config = e2elib.parse_picture_args(parser)
    if config.demo_args[:1] == ["--"]:
        config.demo_args = config.demo_args[1:]
    try:
        config.command = demo_command(config.demo_args)
    except StackError as e:
        print("run-demo: %s" % e, file=sys.stderr)
        return 2

    stack = Stack("demo")
    return run_on(stack, lambda: show_and_capture(stack, config), "run-demo",
                  expected=(e2elib.CheckFailed,), stream=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
