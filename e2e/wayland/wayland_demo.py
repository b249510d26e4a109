#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""Shows the demo's file dialog on Qt's wayland platform through the built plugin, on a private
stack of its own (a headless sway, a private bus, the portal and its GTK backend), saves a
picture of the chooser over the demo's window, closes it and ends every process it started.

    wayland_demo.py --demo PATH --plugin-dir DIR --screenshot FILE.png"""

import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.dirname(here))
import e2elib  # noqa: E402
import run_wayland  # noqa: E402
from portalstack import StackError, run_on  # noqa: E402
from waylandstack import WaylandStack  # noqa: E402

TITLE = "Save the report - portal demo"


def screen_picture(stack):
    """What sway's output shows now, as a PNG."""
    result = subprocess.run(["grim", "-"], env=stack.env, capture_output=True, timeout=60)
    if result.returncode != 0:
        raise StackError("grim failed: %s" % result.stderr.decode(errors="replace").strip())
    return result.stdout


def show_and_capture(stack, config):
    documents = os.path.join(stack.env["HOME"], "Documents")
    _, _ = e2elib.make_files(stack, "notes.txt", "report-2025.txt", "budget.csv", "photo.png",
                              "Archive/", folder=documents)
    chooser, run, window = run_wayland.show(
        stack, config, "gtk", "save", TITLE, "--dir", documents, "--file-name", "report.txt",
        "--filter", "Text files (*.txt)", "--filter", "All files (*)")
    run_wayland.check_tied(stack, run, chooser, window)
    # The chooser fills its file list after it is mapped: two pictures in a row alike.
    picture = e2elib.settled(lambda: screen_picture(stack), repeats=2, interval=0)
    with open(config.screenshot, "wb") as f:
        f.write(picture)
    run_wayland.cancel(stack, run, window)
    status, _ = run.finish()
    if status != e2elib.REJECTED:
        raise StackError("the demo ended with status %s after the dialog was closed" % status)


def main():
    config = e2elib.parse_picture_args()
    stack = WaylandStack("demo")
    return run_on(stack, lambda: show_and_capture(stack, config), "run-demo --wayland",
                  expected=(e2elib.CheckFailed,), stream=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
