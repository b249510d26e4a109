#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""End-to-end runs of the demo through the built plugin against the real xdg-desktop-portal:
with the portal's own test backend (headless_cases.py), or with the GTK, KDE or GNOME file
chooser under Xvfb (desktop_cases.py).

    run_e2e.py --demo PATH --plugin-dir DIR CASE

CASE is one of the names that --list prints. Exit status 0 means the case passed."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_cases import DESKTOP  # noqa: E402
from e2elib import run_case  # noqa: E402
from headless_cases import HEADLESS  # noqa: E402
from portalstack import Stack  # noqa: E402

CASES = dict(HEADLESS, **DESKTOP)


def main():
    return run_case(CASES, lambda config: Stack(config.case))


if __name__ == "__main__":
    sys.exit(main())
