# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""Starts and ends the processes an end-to-end run needs: a private bus, an X server, the
portal and its backends. Every process is ended by its own id, also when a check fails."""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

TEST_BACKEND_DIR = "/usr/libexec/installed-tests/xdg-desktop-portal"
PORTAL = "/usr/libexec/xdg-desktop-portal"
SESSION_SERVICE_DIR = "/usr/share/dbus-1/services"
PORTAL_FILE_DIR = "/usr/share/xdg-desktop-portal/portals"
# What a desktop stack may start besides its one backend: the portal, and what the portal
# itself asks for.
PORTAL_SERVICES = ("org.freedesktop.portal.Desktop", "org.freedesktop.portal.Documents",
                   "org.freedesktop.impl.portal.PermissionStore")
# The backends: the name of their .portal file (and, for those with a real dialog, of their
# bus service), and the desktop they are made for.
BACKEND_DESKTOPS = {"gtk": "GNOME", "kde": "KDE", "gnome": "GNOME", "test": "test"}

# Generous bounds: a wait that runs out is a failure, never a reason to hang.
START_TIMEOUT = 30
DIALOG_TIMEOUT = 60


class StackError(Exception):
    pass


def bus_config(service_dirs, listen="unix:tmpdir=/tmp"):
    dirs = "".join("  <servicedir>%s</servicedir>\n" % d for d in service_dirs)
    return (
        '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
        ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>%s</listen>\n" % listen +
        "  <auth>EXTERNAL</auth>\n"
        + dirs +
        '  <policy context="default">\n'
        '    <allow send_destination="*" eavesdrop="true"/>\n'
        '    <allow eavesdrop="true"/>\n'
        '    <allow own="*"/>\n'
        "  </policy>\n"
        "</busconfig>\n"
    )


def read_line_from(fd, timeout, what):
    """Reads one line that a child writes on the pipe fd, within timeout seconds."""
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while not data.endswith(b"\n"):
        if time.monotonic() > deadline:
            raise StackError("no %s within %ss" % (what, timeout))
        try:
            chunk = os.read(fd, 4096)
        except BlockingIOError:
            time.sleep(0.01)
            continue
        if not chunk:
            raise StackError("%s: the process closed its pipe without a line" % what)
        data += chunk
    return data.decode().strip()


def become_subreaper():
    """Whatever our processes leave behind (the document portal's fusermount3, services of a
    bus that went first) comes to us instead of to init, to be ended and reaped here."""
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


class Stack:
    """One private session: a folder, a bus, and the processes started on it."""

    def __init__(self, name):
        become_subreaper()
        self.root = tempfile.mkdtemp(prefix="portal-e2e-%s-" % name)
        self.logs = os.path.join(self.root, "logs")
        os.mkdir(self.logs)
        self.started = []  # (name, Popen), in start order
        self.env = self._private_env()
        self.bus_pid = None
        self.display = None
        self.keep = os.environ.get("PORTAL_E2E_KEEP") == "1"

    def _private_env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "GDK_BACKEND": "x11",
            "GIO_USE_VFS": "local",
            "GIO_USE_VOLUME_MONITOR": "unix",
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
        }
        # A sanitized build's demo keeps the options (and suppressions) it is run with.
        for var in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if var in os.environ:
                env[var] = os.environ[var]
        for var, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                         ("XDG_STATE_HOME", "state"), ("XDG_RUNTIME_DIR", "runtime"),
                         ("TMPDIR", "tmp")):
            path = os.path.join(self.root, sub)
            os.mkdir(path, 0o700)
            env[var] = path
        return env

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def log(self, name):
        return open(os.path.join(self.logs, name + ".log"), "ab")

    # --- processes ---------------------------------------------------------------------

    def spawn(self, name, argv, env=None, **kwargs):
        with self.log(name) as out:
            # In the private home, so nothing (the bus's services included) looks at ours.
            kwargs.setdefault("cwd", self.env["HOME"])
            proc = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL,
                                    stdout=kwargs.pop("stdout", out),
                                    stderr=kwargs.pop("stderr", out), **kwargs)
        self.started.append((name, proc))
        return proc

    def spawn_reporting(self, name, argv_for, what):
        """Starts the program argv_for(fd) names, which says on the pipe fd in one line where
        it can be reached: the process and that line."""
        rfd, wfd = os.pipe()
        argv = argv_for(wfd)
        try:
            proc = self.spawn(name, argv, pass_fds=(wfd,))
        finally:
            os.close(wfd)
        try:
            line = read_line_from(rfd, START_TIMEOUT, what)
        finally:
            os.close(rfd)
        if proc.poll() is not None:
            raise StackError("%s exited at start" % argv[0])
        return proc, line

    def start_xvfb(self):
        _, number = self.spawn_reporting(
            "xvfb", lambda fd: ["Xvfb", "-displayfd", str(fd), "-screen", "0", "1280x1024x24",
                                "-nolisten", "tcp"], "X display number")
        self.display = ":" + number
        self.env["DISPLAY"] = self.display
        return self.display

    def command(self, argv):
        """argv as the stack runs its bus and the services it starts itself: here, as it is."""
        return argv

    def bus_listen(self):
        """Where the bus listens, in its configuration's terms."""
        return "unix:tmpdir=/tmp"

    def start_bus(self, service_dirs=()):
        """Starts the private bus with the environment as it is now: services that it
        activates inherit it."""
        config = self.path("bus.conf")
        with open(config, "w") as f:
            f.write(bus_config(service_dirs, self.bus_listen()))
        proc, address = self.spawn_reporting(
            "dbus-daemon", lambda fd: self.command([
                "dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                "--print-address=%d" % fd]), "bus address")
        self.bus_pid = proc.pid
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        return address

    def start_activating_bus(self, backend):
        """A bus that starts the portal, with the one backend, when it is first called."""
        self.set_desktop(backend)
        self.start_bus([self.portal_service_dir(backend)])

    def start_service(self, name, argv, bus_name):
        """Starts one service ourselves, on a bus that activates nothing, and waits until it
        owns its name: the process."""
        proc = self.spawn(name, self.command(argv))
        self.wait_for_name(bus_name, proc)
        return proc

    def start_test_backend(self):
        return self.start_service("test-backends", [TEST_BACKEND_DIR + "/test-backends"],
                                  "org.freedesktop.impl.portal.Test")

    def start_portal(self):
        return self.start_service("xdg-desktop-portal", [PORTAL, "--replace"],
                                  "org.freedesktop.portal.Desktop")

    def start_monitor(self):
        """Logs the portal traffic, for the report of a failing case."""
        log = os.path.join(self.logs, "bus-traffic.log")
        self.spawn("bus-traffic", ["dbus-monitor", "--address",
                                   self.env["DBUS_SESSION_BUS_ADDRESS"],
                                   "interface='org.freedesktop.portal.FileChooser'",
                                   "interface='org.freedesktop.impl.portal.FileChooser'",
                                   "interface='org.freedesktop.portal.Request'"])
        # It reports losing its own name once it is listening.
        deadline = time.monotonic() + START_TIMEOUT
        while os.path.getsize(log) == 0:
            if time.monotonic() > deadline:
                raise StackError("dbus-monitor did not start listening")
            time.sleep(0.02)

    def folder_of_copies(self, name, sources):
        """A new folder of the stack's with copies of the installed files sources."""
        folder = self.path(name)
        os.mkdir(folder)
        for source in sources:
            if not os.path.exists(source):
                raise StackError("%s is not installed" % source)
            shutil.copy(source, folder)
        return folder

    def portal_service_dir(self, backend):
        """A service folder with only the portal's services and the one backend's, so the bus
        starts nothing else."""
        names = PORTAL_SERVICES + ("org.freedesktop.impl.portal.desktop." + backend,)
        return self.folder_of_copies("services", [os.path.join(SESSION_SERVICE_DIR, n + ".service")
                                                  for n in names])

    def portal_file_dir(self, backend):
        """A folder with only the backend's .portal file: the portal picks among all it finds,
        and more than one backend claims the same desktop (GTK's and GNOME's both say gnome)."""
        installed = os.path.join(TEST_BACKEND_DIR, "portals") if backend == "test" \
            else PORTAL_FILE_DIR
        return self.folder_of_copies("portals", [os.path.join(installed, backend + ".portal")])

    def set_desktop(self, backend):
        """The environment the bus hands to what it starts: the backend's desktop and a portal
        that knows that backend alone. Call before start_bus."""
        self.env["XDG_CURRENT_DESKTOP"] = BACKEND_DESKTOPS[backend]
        self.env["XDG_DESKTOP_PORTAL_DIR"] = self.portal_file_dir(backend)

    # --- the bus -----------------------------------------------------------------------

    def bus_call(self, method, *args):
        argv = ["dbus-send", "--bus=" + self.env["DBUS_SESSION_BUS_ADDRESS"], "--print-reply",
                "--reply-timeout=5000", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus." + method] + list(args)
        result = subprocess.run(argv, env=self.env, capture_output=True, timeout=15)
        if result.returncode != 0:
            return None
        return result.stdout.decode()

    def names(self):
        reply = self.bus_call("ListNames") or ""
        return re.findall(r'string "([^"]+)"', reply)

    def name_pid(self, name):
        reply = self.bus_call("GetConnectionUnixProcessID", "string:" + name)
        match = re.search(r"uint32 (\d+)", reply or "")
        return int(match.group(1)) if match else None

    def wait_for_name(self, name, proc=None, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if name in self.names():
                return
            if proc is not None and proc.poll() is not None:
                raise StackError("%s exited (%s) before owning %s" % (proc.args[0],
                                                                      proc.returncode, name))
            time.sleep(0.05)
        raise StackError("nobody owns %s after %ss" % (name, timeout))

    # --- the end -----------------------------------------------------------------------

    def _activated_pids(self):
        """Processes the bus started for us: every connection whose process is a child of
        our bus daemon (or was started here)."""
        ours = {p.pid for _, p in self.started}
        pids = {}
        for name in self.names():
            pid = self.name_pid(name)
            if pid is None or pid == os.getpid() or pid in ours:
                continue
            if parent_pid(pid) == self.bus_pid:
                pids.setdefault(pid, name)
        # Also what the bus started that never came onto it.
        for pid in children_of(self.bus_pid):
            pids.setdefault(pid, "a child of the bus")
        return pids

    def stop(self):
        problems = []
        if self.bus_pid is not None and self.env.get("DBUS_SESSION_BUS_ADDRESS"):
            try:
                activated = self._activated_pids()
            except (subprocess.SubprocessError, OSError) as e:
                activated = {}
                problems.append("could not ask the bus for its connections: %s" % e)
            for pid, name in activated.items():
                if not end_pid(pid):
                    problems.append("%s (pid %d) did not end" % (name, pid))
        # Everything started directly, the newest first: the bus and Xvfb last.
        for name, proc in reversed(self.started):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=10)
        for pid in children_of(os.getpid()):
            if not end_pid(pid):
                problems.append("a leftover process (pid %d) did not end" % pid)
        reap_children()
        doc = self.doc_mount()
        if is_mount_point(doc):
            problems.append("the document portal's mount %s is still there" % doc)
            subprocess.run(["fusermount3", "-u", "-z", doc], capture_output=True, timeout=15)
        return problems

    def doc_mount(self):
        """Where the document portal mounts its files, if it runs."""
        return os.path.join(self.env["XDG_RUNTIME_DIR"], "doc")

    def remove(self):
        if not self.keep and not is_mount_point(self.doc_mount()):
            shutil.rmtree(self.root, ignore_errors=True)

    def dump_logs(self):
        text = []
        for entry in sorted(os.listdir(self.logs)):
            with open(os.path.join(self.logs, entry), "rb") as f:
                content = f.read().decode(errors="replace").strip()
            if content:
                text.append("--- %s ---\n%s" % (entry, content))
        return "\n".join(text)


def run_on(stack, body, label, expected=(), stream=None, before_stop=None):
    """Runs body(), which raises on a failure or returns a list of them; then, whatever
    happened, runs before_stop(), ends every process of the stack and says what failed, after
    label, with the stack's logs, before it removes the stack's folder. An exception of
    StackError or of one of the expected types is a failure in its own words; any other, the
    harness's own, comes with its traceback. Returns the exit status: 1 on a failure, else 0."""
    stream = stream or sys.stdout
    failures = []
    try:
        failures = list(body() or [])
    except (StackError,) + tuple(expected) as e:
        failures.append(str(e))
    except Exception:
        failures.append(traceback.format_exc())
    finally:
        if before_stop is not None:
            before_stop()
        failures += stack.stop()
    try:
        if failures:
            print("%s:\n  %s" % (label, "\n  ".join(failures)), file=stream)
            print(stack.dump_logs(), file=stream)
    finally:
        stack.remove()
    return 1 if failures else 0


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (state, parent, ...), or None
    when the process is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    # The command name may hold blanks and parentheses; the fields after it do not.
    return stat[stat.rindex(")") + 2:].split()


def parent_pid(pid):
    fields = stat_fields(pid)
    return int(fields[1]) if fields else None


def children_of(pid):
    children = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and parent_pid(int(entry)) == pid and not zombie(int(entry)):
            children.append(int(entry))
    return children


def reap_children():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_pid(pid, timeout=10):
    """Ends one process that our bus started; it is not our child, so watch /proc."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return True
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not os.path.exists("/proc/%d" % pid):
                return True
            if zombie(pid) and parent_pid(pid) == os.getpid():
                os.waitpid(pid, 0)
                return True
            if zombie(pid):
                # Ended; give the bus, its parent, the chance to reap it before the bus goes.
                while zombie(pid) and os.path.exists("/proc/%d" % pid) \
                        and time.monotonic() < deadline:
                    time.sleep(0.02)
                return True
            time.sleep(0.02)
    return False


def zombie(pid):
    fields = stat_fields(pid)
    return fields is None or fields[0] == "Z"


def is_mount_point(path):
    try:
        with open("/proc/self/mountinfo") as f:
            return any(line.split()[4] == path for line in f)
    except OSError:
        return False
