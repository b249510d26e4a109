# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""Today's portal stack: Debian trixie's portal and its GTK, GNOME and KDE backends in a chroot
made from the Debian archive this machine's apt uses, kept under the build folder between
runs. Everything mounted into it lives in a private mount namespace of the run's own and is
undone at its end; no platform-theme plugin may ever land in it."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "sandbox"))
from portalstack import StackError  # noqa: E402
from sandboxstack import Namespace, Terminated, raise_on_term  # noqa: E402

SUITE = "trixie"
PACKAGES = ("dbus", "dbus-x11", "xdg-desktop-portal", "xdg-desktop-portal-gtk",
            "xdg-desktop-portal-gnome", "xdg-desktop-portal-kde", "xdg-desktop-portal-tests",
            "python3-dbusmock", "fonts-dejavu-core", "sway", "qt6-wayland")
# The same exclusion as on the host: Qt 6 comes with the KDE backend, and its platform-theme
# plugins must never be on disk where a test runs.
DPKG_EXCLUDES = ("path-exclude=/usr/lib/*/qt5/plugins/platformthemes/*",
                 "path-exclude=/usr/lib/*/qt6/plugins/platformthemes/*")
# What the stamp tells apart: a change to any of these makes a new chroot.
RECIPE = {"suite": SUITE, "variant": "minbase", "packages": sorted(PACKAGES),
          "dpkg-excludes": list(DPKG_EXCLUDES)}
# The versions the layer is verified on, recorded in the stamp.
REPORTED = ("xdg-desktop-portal", "xdg-desktop-portal-gtk", "xdg-desktop-portal-gnome",
            "nautilus", "xdg-desktop-portal-kde", "python3-dbusmock", "sway")

DEBOOTSTRAP_TIMEOUT = 900
INSTALL_TIMEOUT = 1800


class Skip(Exception):
    """This machine cannot make the chroot (no archive, not root): the layer does not run."""


def chroot_dir(cache):
    return os.path.join(cache, SUITE)


def stamp_path(cache):
    return os.path.join(cache, SUITE + ".stamp")


def read_stamp(cache):
    try:
        with open(stamp_path(cache)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def ready(cache):
    """The chroot of today's recipe, made to the end: its stamp, else None."""
    stamp = read_stamp(cache)
    if not stamp or stamp.get("recipe") != RECIPE or not os.path.isdir(chroot_dir(cache)):
        return None
    return stamp


# --- where the archive is ------------------------------------------------------------------

def host_codename():
    with open("/etc/os-release") as f:
        for line in f:
            if line.startswith("VERSION_CODENAME="):
                return line.split("=", 1)[1].strip().strip('"')
    return None


def apt_sources():
    """(URI, suites) of every deb source of this machine's apt, both formats."""
    found = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path) as f:
            for stanza in re.split(r"\n\s*\n", f.read()):
                fields = {}
                for line in stanza.splitlines():
                    if ":" in line and not line.lstrip().startswith("#"):
                        key, value = line.split(":", 1)
                        fields[key.strip().lower()] = value.split()
                if "deb" in fields.get("types", []):
                    for uri in fields.get("uris", []):
                        found.append((uri, fields.get("suites", [])))
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        try:
            with open(path) as f:
                lines = f.read().splitlines()
        except OSError:
            continue
        for line in lines:
            words = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
            if len(words) >= 3 and words[0] == "deb":
                found.append((words[1], [words[2]]))
    return found


def archive():
    """The Debian archive this machine's apt installs its release from."""
    codename = host_codename()
    for uri, suites in apt_sources():
        if codename in suites:
            return uri.rstrip("/")
    raise Skip("no Debian archive for %s in /etc/apt" % codename)


def check_reachable(mirror):
    url = "%s/dists/%s/Release" % (mirror, SUITE)
    try:
        with urllib.request.urlopen(url, timeout=20) as reply:
            reply.read(1)
    except OSError as e:
        raise Skip("%s cannot be reached (%s)" % (url, e))


# --- the chroot's mounts ------------------------------------------------------------------

class ChrootMounts(Namespace):
    """What the chroot needs of the host, bound into it inside this run's mount namespace."""

    def __init__(self, root):
        super().__init__()
        self.root = root
        self.made = []  # mount points made in the chroot for this run

    def bind(self, source, own=False):
        """Binds the host's folder source at the same path in the chroot. An own folder (one
        that no other run binds) gets a mount point made for this run alone, which goes again
        at the end; the others' are made once and stay, as cases run side by side."""
        target = self.root + source
        if own:
            os.mkdir(target)
            self.made.append(target)
        else:
            os.makedirs(target, exist_ok=True)
        self.mount(["--bind", source], target)

    def undo(self):
        problems = super().undo()
        if not problems:
            for folder in reversed(self.made):
                os.rmdir(folder)
            self.made = []
        return problems

    def set_up_system(self):
        for folder in ("/proc", "/sys", "/dev", "/dev/pts"):
            self.bind(folder)

    def leftover_mounts(self):
        return [point for point in self.mount_points()
                if point == self.root or point.startswith(self.root + "/")]


def chroot_argv(root, env, argv):
    """argv run inside the chroot with exactly the environment env."""
    return ["chroot", root, "/usr/bin/env", "-i"] + ["%s=%s" % kv for kv in env.items()] + argv


# --- making it ------------------------------------------------------------------------------

def run_logged(argv, log, timeout):
    """Runs argv with its output in log; on a time-out its process group goes, by its id."""
    with open(log, "ab") as out:
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                start_new_session=True)
        try:
            status = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.wait()
            raise StackError("%s did not end within %ss (see %s)" % (argv[0], timeout, log))
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, 9)
                proc.wait()
    if status != 0:
        with open(log, "rb") as f:
            tail = f.read()[-3000:].decode(errors="replace")
        raise StackError("%s failed (%d):\n%s" % (" ".join(argv[:3]), status, tail))


def theme_plugins_in(root):
    """Every file under any folder named platformthemes in the chroot."""
    found = []
    for folder, dirs, files in os.walk(root):
        if "platformthemes" in folder.split(os.sep):
            found += [os.path.join(folder, name) for name in files]
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(folder, d))]
    return found


def installed_versions(root):
    out = subprocess.run(["chroot", root, "dpkg-query", "-W", "-f", "${Package} ${Version}\n"],
                         capture_output=True, timeout=120, check=True).stdout.decode()
    return dict(line.split(" ", 1) for line in out.splitlines() if " " in line)


def build(cache, mirror, log):
    new = chroot_dir(cache) + ".new"
    if os.path.exists(new):
        shutil.rmtree(new)
    run_logged(["debootstrap", "--variant=minbase", SUITE, new, mirror], log,
               DEBOOTSTRAP_TIMEOUT)
    # Before anything else is installed there.
    os.makedirs(new + "/etc/dpkg/dpkg.cfg.d", exist_ok=True)
    with open(new + "/etc/dpkg/dpkg.cfg.d/zz-no-platformtheme-plugins", "w") as f:
        f.write("\n".join(DPKG_EXCLUDES) + "\n")
    # Where the host's X server sockets are bound.
    os.makedirs(new + "/tmp/.X11-unix", exist_ok=True)
    os.chmod(new + "/tmp/.X11-unix", 0o1777)
    # No service starts while packages are set up.
    with open(new + "/usr/sbin/policy-rc.d", "w") as f:
        f.write("#!/bin/sh\nexit 101\n")
    os.chmod(new + "/usr/sbin/policy-rc.d", 0o755)
    shutil.copy("/etc/resolv.conf", new + "/etc/resolv.conf")
    mounts = ChrootMounts(new)
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive",
           "LANG": "C.UTF-8"}
    # The way to the archive that debootstrap took, for apt inside too.
    for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy"):
        if var in os.environ:
            env[var] = os.environ[var]
    try:
        mounts.set_up_system()
        run_logged(chroot_argv(new, env, ["apt-get", "install", "-y", "--no-install-recommends"]
                               + list(PACKAGES)), log, INSTALL_TIMEOUT)
        run_logged(chroot_argv(new, env, ["apt-get", "clean"]), log, 300)
    finally:
        problems = mounts.undo()
    if problems:
        raise StackError("; ".join(problems))
    plugins = theme_plugins_in(new)
    if plugins:
        raise StackError("platform-theme plugins landed in the chroot: %s" % ", ".join(plugins))
    versions = installed_versions(new)
    old = chroot_dir(cache)
    if os.path.exists(old):
        shutil.rmtree(old)
    os.rename(new, old)
    stamp = {"recipe": RECIPE, "mirror": mirror, "installed": versions,
             "verified-on": {p: versions.get(p) for p in REPORTED}}
    with open(stamp_path(cache) + ".new", "w") as f:
        json.dump(stamp, f, indent=1, sort_keys=True)
    os.rename(stamp_path(cache) + ".new", stamp_path(cache))
    return stamp


def set_up(cache):
    """Makes the chroot unless the cache holds one of today's recipe: its stamp."""
    stamp = ready(cache)
    if stamp:
        plugins = theme_plugins_in(chroot_dir(cache))
        if plugins:
            raise StackError("platform-theme plugins in the cached chroot: %s"
                             % ", ".join(plugins))
        return stamp, False
    if os.getuid() != 0:
        raise Skip("it needs root")
    if not shutil.which("debootstrap"):
        raise Skip("no debootstrap")
    mirror = archive()
    check_reachable(mirror)
    os.makedirs(cache, exist_ok=True)
    # The recipe changed, or a build was cut short: start again.
    if os.path.exists(stamp_path(cache)):
        os.remove(stamp_path(cache))
    # Its own mount namespace: whatever the build mounts goes with this process.
    Namespace().enter()
    log = os.path.join(cache, SUITE + ".log")
    with open(log, "w"):
        pass
    return build(cache, mirror, log), True


def main():
    cache = sys.argv[1]
    start = time.monotonic()
    # A time-out ends debootstrap and apt too, by their process group.
    raise_on_term()
    try:
        stamp, built = set_up(cache)
    except Skip as e:
        print("e2e-current skipped: Debian %s's portal stack cannot be made here: %s"
              % (SUITE, e))
        return 77
    except (StackError, Terminated, OSError, subprocess.SubprocessError) as e:
        print("FAIL setting up Debian %s's portal stack: %s" % (SUITE, e))
        return 1
    print("%s Debian %s's portal stack in %s (%.0f s): %s"
          % ("made" if built else "reused", SUITE, chroot_dir(cache), time.monotonic() - start,
             ", ".join("%s %s" % kv for kv in stamp["verified-on"].items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
