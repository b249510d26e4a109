# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""The host side and the sandboxes of a sandboxed end-to-end run.

A run starts as root. It makes a private mount namespace for itself, puts in it what only root
can set up on these machines (a /dev/fuse that an ordinary user may open, a tmpfs on /run/user
with the user's runtime folder, the build's files where that user can read them), and runs the
rest as one unprivileged user, as on a desktop: a private bus, the permission store, the
document portal (its FUSE mount at $XDG_RUNTIME_DIR/doc), a FileChooser backend and
xdg-desktop-portal. The application runs in a sandbox: bwrap laid out as Flatpak lays out an
application, or `flatpak run` on an application built from the build's files."""

import ctypes
import os
import re
import select
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import portalstack  # noqa: E402
from portalstack import Stack, StackError  # noqa: E402

# The unprivileged user the stack and the sandboxes run as ("nobody").
USER_ID = 65534
RUNTIME_DIR = "/run/user/%d" % USER_ID
# Inside the private namespace: the build's files and the harness, readable by that user even
# when the checkout is not (a root-only home on CI).
STAGE = "/run/user/.stage"

APP_ID = "org.qxdgdesktopportal.SandboxClient"
RUNTIME_ID = "org.qxdgdesktopportal.SandboxPlatform"
BRANCH = "test"
# Flatpak's name for this machine's architecture, as `flatpak --default-arch` gives it.
ARCH = {"i486": "i386", "i586": "i386", "i686": "i386", "armv7l": "arm",
        "armv8l": "arm"}.get(os.uname().machine, os.uname().machine)
PLUGIN_NAME = "libqxdgdesktopportal.so"
# Where the application finds the plugin, inside either sandbox: where the README's Flatpak
# recipe installs it and points QT_PLUGIN_PATH.
APP_PLUGIN_DIR = "/app/lib/qt5/plugins"
APP_PLUGIN = APP_PLUGIN_DIR + "/platformthemes/" + PLUGIN_NAME

# A sanitized build's suppression files, inside either sandbox.
APP_SANITIZER_DIR = "/app/share/sanitizers"
SANITIZER_VARS = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")

PERMISSION_STORE = "/usr/libexec/xdg-permission-store"
DOCUMENT_PORTAL = "/usr/libexec/xdg-document-portal"
GTK_BACKEND = "/usr/libexec/xdg-desktop-portal-gtk"

# Flatpak 1.14's own filter for an application's session bus.
PROXY_FILTER = ["--filter", "--own=%s.*" % APP_ID, "--talk=org.freedesktop.portal.*",
                "--call=org.freedesktop.portal.*=*",
                "--broadcast=org.freedesktop.portal.*=@/org/freedesktop/portal/*"]

CLONE_NEWNS = 0x00020000


def named_suppressions(env):
    """(option variable, file) for each suppression file that a sanitized build's options
    name."""
    return [(var, path) for var in SANITIZER_VARS
            for path in re.findall(r"(?:^|:)suppressions=([^:]+)", env.get(var, ""))]


def suppression_files(env):
    """The suppression files that a sanitized build's options name."""
    return [path for _, path in named_suppressions(env)]


def sandbox_sanitizer_env(env):
    """The sanitizer options as the application in the sandbox must see them: with the
    suppression files where the sandbox has them."""
    options = {var: re.sub(r"(^|:)suppressions=([^:]+)",
                           lambda m: "%ssuppressions=%s/%s" % (m.group(1), APP_SANITIZER_DIR,
                                                               os.path.basename(m.group(2))),
                           env[var])
               for var in SANITIZER_VARS if var in env}
    if "LSAN_OPTIONS" in options:
        # Whole stacks, so that lsan-sandbox.supp can name a frame deep inside fontconfig.
        options["LSAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
    return options


def staged_suppression(path):
    return os.path.join(STAGE, "suppressions-" + os.path.basename(path))


def sandbox_suppressions(env):
    """{file name: content} of the suppression files as the sandboxed application gets them:
    LeakSanitizer's with this folder's additions for the sandbox."""
    files = {}
    for var, path in named_suppressions(env):
        with open(path, "rb") as f:
            content = f.read()
        if var == "LSAN_OPTIONS":
            with open(os.path.join(HERE, "lsan-sandbox.supp"), "rb") as f:
                content += b"\n" + f.read()
        files[os.path.basename(path)] = content
    return files


class Terminated(Exception):
    pass


def raise_on_term():
    """A SIGTERM (ctest's time-out, or the root part above us) unwinds through the clean-up,
    which a second one must not interrupt."""
    def handler(signum, frame):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        raise Terminated("ended by signal %d" % signum)
    signal.signal(signal.SIGTERM, handler)


def run(argv, timeout=60, **kwargs):
    result = subprocess.run(argv, capture_output=True, timeout=timeout, **kwargs)
    if result.returncode != 0:
        raise StackError("%s failed (%d): %s" % (" ".join(argv), result.returncode,
                                                 result.stderr.decode(errors="replace").strip()))
    return result.stdout.decode(errors="replace")


# --- the root part: a private mount namespace --------------------------------------------

class Namespace:
    """The root-only set-up, in a mount namespace of this process's own. Everything mounted
    here is undone in reverse order by undo(); what is left when this process ends goes with
    the namespace."""

    def __init__(self):
        self.mounts = []  # mount points, in mount order

    def enter(self):
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.unshare(CLONE_NEWNS) != 0:
            raise StackError("unshare(CLONE_NEWNS): %s" % os.strerror(ctypes.get_errno()))
        # Nothing mounted here may reach the host's namespace.
        run(["mount", "--make-rprivate", "/"])
        portalstack.become_subreaper()

    def mount(self, argv, target):
        run(["mount"] + argv + [target])
        self.mounts.append(target)

    def set_up(self, files, contents=None):
        """The user's runtime folder and a fuse node, and FILES ({name: host path}) bound
        read-only under STAGE, to be reached by the unprivileged user, beside files made
        there from CONTENTS ({name: bytes})."""
        if not os.path.exists("/dev/fuse"):
            raise StackError("this machine has no /dev/fuse: the document portal cannot mount")
        # A machine without logins may lack the folder that logind would make.
        os.makedirs("/run/user", mode=0o755, exist_ok=True)
        self.mount(["-t", "tmpfs", "-o", "mode=0755,size=64m", "tmpfs"], "/run/user")
        os.mkdir(RUNTIME_DIR, 0o700)
        os.chown(RUNTIME_DIR, USER_ID, USER_ID)
        os.mkdir(STAGE, 0o755)
        # /dev/fuse is root's alone here; the user's document portal needs one of its own.
        node = os.path.join(STAGE, "fuse")
        os.mknod(node, 0o666 | 0o020000, os.makedev(10, 229))
        os.chmod(node, 0o666)
        self.mount(["--bind", node], "/dev/fuse")
        for name, content in (contents or {}).items():
            with open(os.path.join(STAGE, name), "wb") as f:
                f.write(content)
        for name, source in files.items():
            target = os.path.join(STAGE, name)
            if os.path.isdir(source):
                os.mkdir(target)
            else:
                open(target, "w").close()
            self.mount(["--bind", source], target)
            run(["mount", "-o", "remount,bind,ro", target])

    @staticmethod
    def mount_points():
        """Every mount point of this process's namespace, in mount order."""
        with open("/proc/self/mountinfo") as f:
            return [line.split()[4].replace("\\040", " ") for line in f]

    def leftover_mounts(self):
        """Our mounts, and anything mounted below /run/user since (the document portal's)."""
        return [point for point in self.mount_points()
                if point in self.mounts or point.startswith("/run/user/")]

    def undo(self):
        problems = []
        for point in reversed(self.leftover_mounts()):
            if point in self.mounts:
                continue
            problems.append("%s was still mounted" % point)
            subprocess.run(["umount", "-l", point], capture_output=True, timeout=30)
        for point in reversed(self.mounts):
            result = subprocess.run(["umount", point], capture_output=True, timeout=30)
            if result.returncode != 0:
                subprocess.run(["umount", "-l", point], capture_output=True, timeout=30)
        left = self.leftover_mounts()
        if left:
            problems.append("mounts left: %s" % ", ".join(left))
        self.mounts = []
        return problems


def run_as_user(argv, env, timeout):
    """Runs argv as the unprivileged user and waits, bounded. A SIGTERM here is passed on to
    it, to clean up after itself (for a minute at most); whatever it leaves to us, its
    subreaper, is ended by process id."""
    user = ["setpriv", "--reuid=%d" % USER_ID, "--regid=%d" % USER_ID, "--clear-groups",
            "--inh-caps=-all", "--"]
    proc = subprocess.Popen(user + argv, env=env, cwd="/")
    signalled = []  # when the SIGTERM came

    def pass_on(signum, frame):
        if not signalled:
            signalled.append(time.monotonic())
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
    previous = signal.signal(signal.SIGTERM, pass_on)
    deadline = time.monotonic() + timeout
    try:
        while proc.poll() is None:
            if signalled:
                deadline = min(deadline, signalled[0] + 60)
            if time.monotonic() > deadline:
                print("the unprivileged part did not end in time; killed")
                proc.kill()
                break
            time.sleep(0.05)
        proc.wait()
    finally:
        signal.signal(signal.SIGTERM, previous)
        for pid in portalstack.children_of(os.getpid()):
            portalstack.end_pid(pid)
        portalstack.reap_children()
    return 1 if signalled else proc.returncode


def run_in_namespace(files, user_argv, timeout):
    """Sets up the namespace with files ({name: host path}) under STAGE, runs user_argv as the
    user, and undoes it: the exit status. A sanitized build's suppression files come along."""
    namespace = Namespace()
    status = 1
    problems = []
    try:
        namespace.enter()
        suppressions = {os.path.basename(staged_suppression(name)): content
                        for name, content in sandbox_suppressions(os.environ).items()}
        namespace.set_up(files, suppressions)
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": "/tmp"}
        for var in SANITIZER_VARS + ("PORTAL_E2E_KEEP",):
            if var in os.environ:
                env[var] = os.environ[var]
        status = run_as_user(["/usr/bin/python3"] + user_argv, env, timeout)
    except (StackError, Terminated, OSError, subprocess.SubprocessError) as e:
        problems.append(str(e))
    finally:
        problems += namespace.undo()
    for problem in problems:
        print("FAIL: %s" % problem)
    return 1 if problems else status


# --- the unprivileged part: the host's portal stack --------------------------------------

class HostStack(Stack):
    """The portal stack of a desktop session, every service started by us on a bus that
    activates nothing, in the user's real runtime folder."""

    def __init__(self, name):
        super().__init__(name)
        self.env["XDG_RUNTIME_DIR"] = RUNTIME_DIR
        self.portal = None

    def start(self, backend):
        """backend: "headless" (the portal's test backend) or "gtk" (under Xvfb)."""
        if backend == "gtk":
            self.start_xvfb()
        self.set_desktop("gtk" if backend == "gtk" else "test")
        self.start_bus()
        self.start_monitor()
        self.start_service("permission-store", [PERMISSION_STORE, "--replace"],
                           "org.freedesktop.impl.portal.PermissionStore")
        documents = self.start_service("document-portal", [DOCUMENT_PORTAL, "--replace"],
                                       "org.freedesktop.portal.Documents")
        self.wait_for_mount(documents)
        if backend == "gtk":
            self.start_service("gtk-backend", [GTK_BACKEND, "--replace"],
                               "org.freedesktop.impl.portal.desktop.gtk")
        else:
            self.start_test_backend()
        self.portal = self.start_portal()

    def wait_for_mount(self, proc):
        deadline = time.monotonic() + portalstack.START_TIMEOUT
        while not portalstack.is_mount_point(self.doc_mount()):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise StackError("the document portal did not mount %s" % self.doc_mount())
            time.sleep(0.05)

    def end_portal(self):
        """The portal leaves the bus: ended by its process id."""
        self.portal.send_signal(signal.SIGTERM)
        self.portal.wait(timeout=30)

    def document_info(self, doc_id):
        """The host path behind a document, and the applications allowed to it."""
        import dbus  # Debian's; only the unprivileged part needs it
        bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            documents = dbus.Interface(
                bus.get_object("org.freedesktop.portal.Documents",
                               "/org/freedesktop/portal/documents"),
                "org.freedesktop.portal.Documents")
            path, apps = documents.Info(doc_id, byte_arrays=True)
            return os.fsdecode(bytes(path).rstrip(b"\0")), {str(k): [str(p) for p in v]
                                                          for k, v in apps.items()}
        finally:
            bus.close()


def flatpak_info():
    return ("[Application]\nname=%s\nruntime=runtime/%s/%s/%s\n\n"
            "[Instance]\ninstance-id=1\napp-path=/app\n" % (APP_ID, RUNTIME_ID, ARCH, BRANCH))


def host_folders(names):
    """bwrap's arguments for the host's top-level folders of those names, as they are: a link
    as the same link, a folder bound read-only; one that is neither is left out."""
    args = []
    for name in names:
        path = "/" + name
        if os.path.islink(path):
            args += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            args += ["--ro-bind", path, path]
    return args


def usr_merged_links():
    """The top-level folders that the host links into /usr, as Flatpak makes them."""
    return host_folders(("bin", "sbin", "lib", "lib32", "lib64"))


class BwrapSandbox:
    """bwrap laid out as Flatpak lays out an application: the host's /usr and /etc read-only,
    a private /tmp, no host home but ~/.var/app/APPID, the build's files under /app,
    /.flatpak-info, the session bus only through xdg-dbus-proxy with Flatpak's filter (run in
    a bwrap of its own that holds /.flatpak-info, for the portal looks there), and the
    document portal's by-app/APPID folder at /run/flatpak/doc."""

    def __init__(self, stack, files):
        """files: {path under /app: host path}."""
        self.stack = stack
        self.files = files
        self.info = stack.path("flatpak-info")
        with open(self.info, "w") as f:
            f.write(flatpak_info())
        self.app_home = os.path.join(stack.env["HOME"], ".var", "app", APP_ID)
        for sub in ("data", "config", "cache"):
            os.makedirs(os.path.join(self.app_home, sub), exist_ok=True)
        self.proxy_socket = None
        self.proxy_sync = None

    def start_proxy(self):
        folder = os.path.join(RUNTIME_DIR, ".dbus-proxy")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.proxy_socket = os.path.join(folder, "session-bus-proxy")
        rfd, wfd = os.pipe()
        # The host's folders, each read-only, on a root of bwrap's own that can hold the file.
        argv = ["bwrap"] + host_folders(sorted(set(os.listdir("/")) - {"proc", "dev"}))
        argv += ["--proc", "/proc", "--dev", "/dev", "--bind", RUNTIME_DIR, RUNTIME_DIR,
                 "--ro-bind", self.info, "/.flatpak-info", "--die-with-parent", "--",
                 "xdg-dbus-proxy", "--fd=%d" % wfd, self.stack.env["DBUS_SESSION_BUS_ADDRESS"],
                 self.proxy_socket] + PROXY_FILTER
        try:
            proxy = self.stack.spawn("dbus-proxy", argv, pass_fds=(wfd,))
        finally:
            os.close(wfd)
        # The proxy writes one byte once it listens, and ends when this end is closed.
        os.set_blocking(rfd, True)
        ready = select_read(rfd, portalstack.START_TIMEOUT)
        if not ready or proxy.poll() is not None:
            os.close(rfd)
            raise StackError("xdg-dbus-proxy did not start")
        self.proxy_sync = rfd

    def stop(self):
        if self.proxy_sync is not None:
            os.close(self.proxy_sync)
            self.proxy_sync = None

    def argv(self, command, env, extra=()):
        doc = os.path.join(RUNTIME_DIR, "doc", "by-app", APP_ID)
        # The document portal makes an application's folder when it is first looked up.
        os.stat(doc)
        home = self.stack.env["HOME"]
        argv = ["bwrap", "--unshare-pid", "--unshare-net", "--unshare-ipc", "--unshare-uts",
                "--die-with-parent", "--new-session",
                "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"] + usr_merged_links()
        argv += ["--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp",
                 "--dir", "/run/user", "--dir", RUNTIME_DIR, "--chmod", "0700", RUNTIME_DIR,
                 "--ro-bind", self.info, "/.flatpak-info",
                 "--bind", self.proxy_socket, "/run/flatpak/bus",
                 "--symlink", "/run/flatpak/bus", RUNTIME_DIR + "/bus",
                 "--bind", doc, "/run/flatpak/doc",
                 "--symlink", "/run/flatpak/doc", RUNTIME_DIR + "/doc",
                 "--dir", home, "--bind", self.app_home, self.app_home]
        for inside, outside in sorted(self.files.items()):
            argv += ["--ro-bind", outside, inside]
        argv += list(extra)
        for var, value in sorted(env.items()):
            argv += ["--setenv", var, value]
        return argv + ["--"] + list(command)

    def app_env(self, key, platform="offscreen"):
        home = self.stack.env["HOME"]
        return {
            "PATH": "/app/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "HOME": home,
            "XDG_RUNTIME_DIR": RUNTIME_DIR,
            "XDG_DATA_HOME": self.app_home + "/data",
            "XDG_CONFIG_HOME": self.app_home + "/config",
            "XDG_CACHE_HOME": self.app_home + "/cache",
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/run/flatpak/bus",
            "QT_PLUGIN_PATH": APP_PLUGIN_DIR,
            "QT_QPA_PLATFORMTHEME": key,
            "QT_QPA_PLATFORM": platform,
        }

    def spawn(self, name, command, key, stdout, stderr, platform="offscreen", extra=()):
        env = self.app_env(key, platform)
        if "DISPLAY" in self.stack.env:
            env["DISPLAY"] = self.stack.env["DISPLAY"]
        env.update(sandbox_sanitizer_env(self.stack.env))
        extra = list(extra)
        for path in suppression_files(self.stack.env):
            extra += ["--ro-bind", staged_suppression(path),
                      APP_SANITIZER_DIR + "/" + os.path.basename(path)]
        # bwrap itself gets a clean environment: the application gets only what is set above.
        return self.stack.spawn(name, self.argv(command, env, extra),
                                env={"PATH": "/usr/bin:/bin"}, stdout=stdout, stderr=stderr)


class FlatpakSandbox:
    """`flatpak run` on the application that the shared set-up step installed."""

    def __init__(self, stack, installation):
        self.stack = stack
        self.env = dict(stack.env, FLATPAK_USER_DIR=installation)
        # A system bus where nobody answers: flatpak's checks there find nothing and pass.
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + stack.path("no-system-bus")

    def start_proxy(self):
        pass  # flatpak run starts its own

    def stop(self):
        pass

    def spawn(self, name, command, key, stdout, stderr, platform="offscreen", extra=()):
        argv = ["flatpak", "run", "--user", "--command=" + command[0],
                "--env=QT_QPA_PLATFORMTHEME=" + key, "--env=QT_QPA_PLATFORM=" + platform]
        # The set-up step put the suppression files into the application.
        sanitizer_env = sandbox_sanitizer_env(self.stack.env)
        for var, value in sorted(sanitizer_env.items()):
            argv.append("--env=%s=%s" % (var, value))
        if "LSAN_OPTIONS" in sanitizer_env:
            # LeakSanitizer stops the process's threads with ptrace, which Flatpak's seccomp
            # filter forbids outside its development mode.
            argv.append("--devel")
        argv += list(extra) + [APP_ID] + list(command[1:])
        return self.stack.spawn(name, argv, env=self.env, stdout=stdout, stderr=stderr)


def select_read(fd, timeout):
    readable, _, _ = select.select([fd], [], [], timeout)
    if not readable:
        return False
    return os.read(fd, 1) != b""
