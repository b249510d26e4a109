#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""The Wayland cases of run_wayland.py on Debian trixie's stack: trixie's sway, portal and
GTK, GNOME and KDE choosers in the layer's chroot (sway as nobody there too), the demo on the host on
Qt's wayland platform, through the built plugin. Each case says which xdg-foreign version the
backend imported the plugin's handle with.

    wayland_current.py --demo PATH --plugin-dir DIR --cache DIR CASE"""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "wayland"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "sandbox"))
import run_wayland  # noqa: E402
import trixie  # noqa: E402
from chrootstack import CHROOT_PATH, ChrootStack, run_chroot_case  # noqa: E402
from waylandstack import SWAY_UID, WaylandStack  # noqa: E402

# Which version today's backends import is what the cases find out: any is taken.
CHOOSERS = {
    "gtk": run_wayland.Chooser("gtk", imports=None),
    # KDE 6's title has no " \u2014 Portal" any more.
    "kde": run_wayland.Chooser("kde", location=(), imports=None),
    # GNOME 48 hands the dialog to Nautilus, whose Cancel button has no mnemonic.
    "gnome": run_wayland.Chooser("gnome", imports=None, cancel=None),
}


class CurrentWaylandStack(ChrootStack, WaylandStack):
    """The chroot's bus, portal, backend and sway; sway's folder is bound into the chroot at
    the same path, so that the host's demo and the chroot's backend reach the one socket."""

    def __init__(self, name, root):
        super().__init__(name, root)
        self.mounts.bind(self.sway_root, own=True)
        # wlroots hands each keyboard's keymap over in a shared-memory file.
        self.mounts.bind("/dev/shm")

    def remove(self):
        super().remove()
        if not self.keep and not self.mounts.leftover_mounts():
            shutil.rmtree(self.sway_root, ignore_errors=True)

    def chroot_env(self):
        env = super().chroot_env()
        # The backends draw on sway, not on an X server.
        env["XDG_SESSION_TYPE"] = "wayland"
        env["GDK_BACKEND"] = "wayland"
        return env

    def sway_command(self, argv, env):
        # The chroot's sway, as nobody: only root can enter the chroot, so the user is
        # changed inside it.
        drop = ("import os, sys; os.setgroups([]); os.setgid(%d); os.setuid(%d); "
                "os.execvp(sys.argv[1], sys.argv[1:])" % (SWAY_UID, SWAY_UID))
        inside = dict(env, PATH=CHROOT_PATH)
        return trixie.chroot_argv(self.chroot, inside, ["python3", "-c", drop] + argv), None


def cases():
    found = {}
    for backend, chooser in CHOOSERS.items():
        run_wayland.CHOOSERS[backend] = chooser
        found[backend + "_open_tied"] = run_wayland.open_tied(backend)
        found[backend + "_save_tied"] = run_wayland.save_tied(backend)
        found[backend + "_cancel_tied"] = run_wayland.cancel_tied(backend)
        if chooser.cancel:
            found[backend + "_cancel_button_tied"] = run_wayland.cancel_tied(backend, None)
        found[backend + "_window_hidden"] = run_wayland.window_hidden(backend)
        found[backend + "_destroyed_while_open"] = run_wayland.destroyed_while_open(backend)
    found["gtk_no_parent_tiled"] = run_wayland.no_parent_tiled
    return {"wayland_" + name: case for name, case in found.items()}


CASES = cases()


def main():
    return run_chroot_case(CASES, CurrentWaylandStack)


if __name__ == "__main__":
    sys.exit(main())
