# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""A private portal stack on a headless sway: the compositor runs as an unprivileged user (it
refuses root) on a socket of its own, and the portal's backends and the demo are its Wayland
clients. Reads sway's tree to tell where a window is."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import portalstack  # noqa: E402
from portalstack import Stack, StackError  # noqa: E402

# sway's own user: nobody.
SWAY_UID = 65534
SWAY_CONFIG = """\
output HEADLESS-1 resolution 1280x1024
"""


class WaylandStack(Stack):
    """A Stack whose display is a headless sway instead of Xvfb."""

    def __init__(self, name):
        super().__init__(name)
        # sway's folder: the runtime folder must belong to its user, and the way to it must be
        # open to that user (our stack's folder is not).
        self.sway_root = tempfile.mkdtemp(prefix="portal-wayland-")
        os.chmod(self.sway_root, 0o711)
        self.sway_runtime = os.path.join(self.sway_root, "runtime")
        os.mkdir(self.sway_runtime, 0o700)
        os.chown(self.sway_runtime, SWAY_UID, SWAY_UID)
        self.sway = None
        # Qt's wayland platform leaks at exit through libwayland-client, which has no frame
        # pointers: only the slow unwinder shows the Qt frames its suppressions name.
        if "ASAN_OPTIONS" in self.env:
            self.env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"

    def start_sway(self):
        config = os.path.join(self.sway_root, "sway.conf")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG)
        os.chmod(config, 0o644)
        env = {
            "PATH": self.env["PATH"],
            "XDG_RUNTIME_DIR": self.sway_runtime,
            "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "HOME": self.sway_root,
        }
        argv, env = self.sway_command(["sway", "-c", config], env)
        self.sway = self.spawn("sway", argv, env=env, cwd=self.sway_root)
        socket = os.path.join(self.sway_runtime, "wayland-1")
        deadline = time.monotonic() + portalstack.START_TIMEOUT
        while True:
            ipc = [n for n in os.listdir(self.sway_runtime) if n.startswith("sway-ipc.")]
            if os.path.exists(socket) and ipc:
                break
            if self.sway.poll() is not None:
                raise StackError("sway exited (%s) at start" % self.sway.returncode)
            if time.monotonic() > deadline:
                raise StackError("sway made no socket within %ss" % portalstack.START_TIMEOUT)
            time.sleep(0.05)
        self.env.pop("DISPLAY", None)
        # Absolute: every client finds it wherever its own runtime folder is.
        self.env["WAYLAND_DISPLAY"] = socket
        self.env["SWAYSOCK"] = os.path.join(self.sway_runtime, ipc[0])
        # The backends draw on Wayland too.
        self.env["GDK_BACKEND"] = "wayland"
        self.env["QT_QPA_PLATFORM"] = "wayland"
        # swaymsg answers once sway has set up its outputs.
        while self.swaymsg("-t", "get_outputs") is None:
            if time.monotonic() > deadline:
                raise StackError("sway does not answer on its socket")
            time.sleep(0.05)

    def sway_command(self, argv, env):
        """argv run as sway's user with the environment env: the command and the environment
        to start it with."""
        return ["setpriv", "--reuid=%d" % SWAY_UID, "--regid=%d" % SWAY_UID,
                "--clear-groups"] + argv, env

    def swaymsg(self, *args):
        """swaymsg's output, or None when it failed."""
        result = subprocess.run(["swaymsg", "-s", self.env["SWAYSOCK"]] + list(args),
                                env=self.env, capture_output=True, timeout=15)
        if result.returncode != 0:
            return None
        return result.stdout.decode(errors="replace")

    def tree(self):
        text = self.swaymsg("-r", "-t", "get_tree")
        if text is None:
            raise StackError("swaymsg -t get_tree failed")
        return json.loads(text)

    def windows(self):
        """Every window in sway's tree: (node, floating)."""
        found = []

        def walk(node, floating):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append((node, floating))
            for child in node.get("nodes", []):
                walk(child, floating)
            for child in node.get("floating_nodes", []):
                walk(child, True)
        walk(self.tree(), False)
        return found

    def remove(self):
        super().remove()
        if not self.keep:
            shutil.rmtree(self.sway_root, ignore_errors=True)
