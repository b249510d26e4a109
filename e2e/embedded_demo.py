#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""Shows the demo's file dialog through the built plugin on a private portal stack of its own
(a private bus, the portal and its GTK backend, and Xvfb when there is no display), saves a
picture of the dialog, closes it and ends every process it started.

    embedded_demo.py --demo PATH --plugin-dir DIR --screenshot FILE.png"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from portalstack import Stack, StackError, run_on  # noqa: E402

TITLE = "Save the report - portal demo"


def show_and_capture(stack, config):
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

    run = e2elib.DemoRun(stack, config, "xcb", [
        "save", "--dialog-title", TITLE, "--dir", documents, "--file-name", "report.txt",
        "--filter", "Text files (*.txt)", "--filter", "All files (*)"])
    run.window_id()
    dialog = e2elib.find_dialog(stack, run, TITLE)
    # The chooser fills its file list after it is mapped. Two pictures in a row, at once: the
    # name field's cursor may blink in between otherwise.
    e2elib.settled_picture(stack, dialog, repeats=2, interval=0)
    with open(config.screenshot, "wb") as f:
        f.write(e2elib.window_picture(stack, dialog, "png"))
    e2elib.press_until_closed(stack, run, dialog, "Escape")
    status, _ = run.finish()
    if status != e2elib.REJECTED:
        raise StackError("the demo ended with status %s after the dialog was closed" % status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True)
    parser.add_argument("--plugin-dir", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--display", help="an X display to use instead of a private Xvfb")
    config = parser.parse_args()
    config.demo = os.path.abspath(config.demo)
    config.plugin_dir = os.path.abspath(config.plugin_dir)
    config.screenshot = os.path.abspath(config.screenshot)

    stack = Stack("demo")
    return run_on(stack, lambda: show_and_capture(stack, config), "run-demo",
                  expected=(e2elib.CheckFailed,), stream=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
