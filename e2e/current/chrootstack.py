# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""A portal stack of today's desktops for one case: the bus, the portal and one backend run in
the trixie chroot; Xvfb and the build's demo run on the host and reach that bus through a
socket in the stack's folder, which is bound into the chroot at the same path."""

import json
import os
import shutil

import e2elib
import trixie
from e2elib import CheckFailed
from portalstack import BACKEND_DESKTOPS, Stack
from sandboxstack import Terminated, raise_on_term

INSTALLED_TESTS = "/usr/libexec/installed-tests/xdg-desktop-portal"
FILECHOOSER_TEMPLATE = INSTALLED_TESTS + "/tests/templates/filechooser.py"
CHROOT_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


class ChrootStack(Stack):
    def __init__(self, name, root):
        self.chroot = root
        self.mounts = trixie.ChrootMounts(root)
        # Whatever is mounted for this case goes with this process's namespace at the latest.
        self.mounts.enter()
        super().__init__(name)
        try:
            self.mounts.set_up_system()
            os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
            self.mounts.bind("/tmp/.X11-unix")
            self.mounts.bind(self.root, own=True)
        except Exception:
            self.mounts.undo()
            shutil.rmtree(self.root, ignore_errors=True)
            raise

    def inside(self, *parts):
        """A path of the chroot, as the host sees it."""
        return os.path.join(self.chroot, *[p.lstrip("/") for p in parts])

    def chroot_env(self):
        """What a process of the chroot is given: the stack's environment with the chroot's
        PATH (the folders of the stack's are at the same paths on both sides)."""
        env = dict(self.env)
        env["PATH"] = CHROOT_PATH
        # GNOME 48's backend sets up GTK only for the session type it is told, and not at all
        # when the GDK backend is forced.
        env["XDG_SESSION_TYPE"] = "x11"
        env.pop("GDK_BACKEND", None)
        for var in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            env.pop(var, None)
        return env

    def command(self, argv):
        """argv run in the chroot; a pipe passed to it reaches through chroot and env
        unchanged."""
        return trixie.chroot_argv(self.chroot, self.chroot_env(), argv)

    # --- Stack's start-up, with the chroot's programs and files ----------------------------

    def bus_listen(self):
        """The bus runs in the chroot; its socket is in the stack's folder, which the host's
        programs reach at the same path."""
        sockets = self.path("bus")
        os.mkdir(sockets)
        return "unix:dir=" + sockets

    def portal_service_dir(self, backend):
        names = ("org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.PermissionStore",
                 "org.freedesktop.impl.portal.desktop." + backend)
        # Nautilus is GNOME's chooser: the backend asks the bus for it.
        if backend == "gnome":
            names += ("org.gnome.Nautilus",)
        return self.folder_of_copies("services", [
            self.inside("/usr/share/dbus-1/services", n + ".service") for n in names])

    def portal_file_dir(self, backend):
        """The one backend's .portal file and a DESKTOP-portals.conf that prefers it: the
        portal of today picks its backend by that configuration."""
        if backend == "test":
            folder = self.path("portals")
            os.mkdir(folder)
            with open(os.path.join(folder, "test.portal"), "w") as f:
                f.write("[portal]\nDBusName=org.freedesktop.impl.portal.Test\n"
                        "Interfaces=org.freedesktop.impl.portal.FileChooser\n")
        else:
            folder = self.folder_of_copies("portals", [
                self.inside("/usr/share/xdg-desktop-portal/portals", backend + ".portal")])
        desktop = BACKEND_DESKTOPS[backend]
        with open(os.path.join(folder, desktop.lower() + "-portals.conf"), "w") as f:
            f.write("[preferred]\ndefault=%s\n" % backend)
        return folder

    def start_test_backend(self, parameters=None):
        """The portal's test backend of today, python-dbusmock's template, answering every
        call as parameters say. It runs in the template's folder."""
        return self.start_service("filechooser-mock", [
            "sh", "-c", 'cd "$0" && exec "$@"', INSTALLED_TESTS,
            "python3", "-m", "dbusmock", "--session", "-t", FILECHOOSER_TEMPLATE,
            "-p", json.dumps(parameters or {})], "org.freedesktop.impl.portal.Test")

    def stop(self):
        problems = super().stop()
        return problems + self.mounts.undo()

    def remove(self):
        # Never remove what may still be bound into the chroot.
        if not self.keep and not self.mounts.leftover_mounts():
            shutil.rmtree(self.root, ignore_errors=True)


def run_chroot_case(cases, stack_class):
    """A runner's main for the chroot's cases (with --cache): the case on a
    stack_class(case, chroot) stack, or 77 without root or the chroot (whose set-up has said in
    one line why it is not there)."""
    def make_stack(config):
        if os.getuid() != 0 or not trixie.ready(config.cache):
            return None
        raise_on_term()
        return stack_class(config.case, os.path.abspath(trixie.chroot_dir(config.cache)))
    return e2elib.run_case(cases, make_stack, "--cache", expected=(CheckFailed, Terminated))
