#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""End-to-end runs of a sandboxed Qt application through the built plugin: the application
(sandbox-client) runs inside a sandbox, the real portal stack outside it, and every check is
about what a sandboxed application gets: document-portal paths to files outside, through
which it reads and writes the host's files.

    sandbox_e2e.py --client PATH --plugin-dir DIR [--flatpak-dir DIR] CASE
    sandbox_e2e.py --client PATH --plugin-dir DIR --flatpak-dir DIR --prepare-flatpak
    sandbox_e2e.py --list

CASE is SANDBOX_BACKEND_KEY (see --list): bwrap or flatpak; headless (the portal's test
backend) or gtk (its GTK file chooser under Xvfb); the theme key the application asks for.
--prepare-flatpak builds the runtime and the application from the build's files, exports them
to a local repository and installs them into --flatpak-dir, once for all flatpak cases.
Must run as root (it sets up a private mount namespace and drops to an unprivileged user);
exits with 77 (skipped) otherwise."""

import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True
import portalstack  # noqa: E402
import run_e2e  # noqa: E402
import sandboxstack as sb  # noqa: E402
from portalstack import StackError  # noqa: E402
from run_e2e import CheckFailed, check  # noqa: E402

SKIPPED = 77
SANDBOXES = ("bwrap", "flatpak")
BACKENDS = ("headless", "gtk")
KEYS = ("xdgdesktopportal", "flatpak")
CASES = ["%s_%s_%s" % (s, b, k) for s in SANDBOXES for b in BACKENDS for k in KEYS]

# Names that must come back as they were, through URIs, the document portal and QUrl.
ODD_OPEN_NAME = "Résumé 100% #1 ?;&=.txt"
ODD_SAVE_NAME = "Zürich 50%25 #2 ?x=1;y&z.txt"
# Qt's own "All Files (*)", as the test backend must be told it comes.
ALL_FILES_SENT = run_e2e.ALL_FILES_SENT
HOLD_MS = 120000


def file_uri(path):
    return "file://" + urllib.parse.quote(path)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# --- the application in the sandbox --------------------------------------------------------

class ClientRun:
    """One run of sandbox-client in the sandbox; it reports in one line of JSON."""

    def __init__(self, stack, sandbox, key, args, name):
        self.stack = stack
        self.out_path = stack.path("logs", "%s.stdout" % name)
        err_path = stack.path("logs", "%s.log" % name)
        with open(self.out_path, "wb") as out, open(err_path, "ab") as err:
            self.proc = sandbox.spawn(name, ["/app/bin/sandbox-client"] + list(args), key,
                                      stdout=out, stderr=err)

    def finish(self, timeout=portalstack.DIALOG_TIMEOUT):
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            # Ended here, so that the next check starts alone (its sandbox goes with it).
            self.proc.kill()
            self.proc.wait(timeout=30)
            raise CheckFailed("the application did not end within %ss" % timeout)
        with open(self.out_path, "rb") as f:
            text = f.read().decode(errors="replace").strip()
        try:
            report = json.loads(text.splitlines()[-1]) if text else None
        except ValueError:
            report = None
        check(report is not None, "the application (status %s) reported nothing: %r"
              % (status, text))
        return status, report


# --- what answers the dialog -----------------------------------------------------------------

class HeadlessAnswers:
    """The portal's test backend, told before each dialog what to answer."""

    def __init__(self, stack):
        self.stack = stack

    def tell(self, response, paths=(), delay=0):
        lines = ["[backend]", "delay=%d" % delay, "response=%d" % response,
                 "filters=" + ALL_FILES_SENT, "", "[result]",
                 "uris=" + "".join(file_uri(p) + ";" for p in paths), ""]
        with open(os.path.join(self.stack.env["XDG_DATA_HOME"], "filechooser"), "w") as f:
            f.write("\n".join(lines))

    def before_open(self, path):
        self.tell(0, [path])

    before_save = before_open

    def before_cancel(self):
        self.tell(1)

    def before_hold(self):
        self.held_after = self.calls_to_backend()
        self.tell(0, [], delay=HOLD_MS)

    def calls_to_backend(self):
        with open(self.stack.path("logs", "bus-traffic.log"), "rb") as f:
            return f.read().count(b"interface=org.freedesktop.impl.portal.FileChooser; "
                                  b"member=OpenFile")

    def answer_open(self, run, title, path):
        pass

    answer_save = answer_open

    def answer_cancel(self, run, title):
        pass

    def wait_shown(self, run, title):
        # The backend holds the call for HOLD_MS: the dialog is open once the portal has
        # passed the call on, which the traffic log shows.
        deadline = time.monotonic() + portalstack.DIALOG_TIMEOUT
        while self.calls_to_backend() <= self.held_after:
            check(run.proc.poll() is None, "the application ended before its dialog opened")
            check(time.monotonic() < deadline, "the backend was never asked for a dialog")
            time.sleep(0.05)


class GtkAnswers:
    """The GTK file chooser under Xvfb, driven with xdotool."""

    def __init__(self, stack):
        self.stack = stack

    # It is told nothing beforehand: the checks answer its dialog themselves.
    before_open = before_save = before_cancel = before_hold = lambda self, *args: None

    def type(self, text):
        """Types text into the focused field. Letters that the keyboard lacks go in through
        GTK's own Unicode entry (ctrl+shift+u, the code, space): xdotool would remap a key
        for each for a moment, and the chooser may read it after the map is back."""
        for run in re.findall(r"[\x00-\x7f]+|[^\x00-\x7f]", text):
            if run.isascii():
                run_e2e.xdotool(self.stack, "type", "--delay", "20", run)
            else:
                run_e2e.xdotool(self.stack, "key", "--clearmodifiers", "ctrl+shift+u")
                run_e2e.xdotool(self.stack, "type", "--delay", "20", "%x" % ord(run))
                run_e2e.xdotool(self.stack, "key", "--clearmodifiers", "space")

    def answer_open(self, run, title, path):
        dialog = run_e2e.find_dialog(self.stack, run, title)
        run_e2e.xdotool(self.stack, "key", "--clearmodifiers", "ctrl+l")
        self.type(path)
        run_e2e.press_until_closed(self.stack, run, dialog, "Return")

    def answer_save(self, run, title, path):
        existed = os.path.exists(path)
        dialog = run_e2e.find_dialog(self.stack, run, title)
        # The name field has the focus and holds the suggested name: replace it by the path.
        run_e2e.xdotool(self.stack, "key", "--clearmodifiers", "ctrl+a")
        self.type(path)
        if existed:
            self.replace(run, dialog)
            return
        run_e2e.press_until_closed(self.stack, run, dialog, "Return")

    def question_over(self, dialog):
        """The chooser's question over the dialog, if it is on screen: a window transient for
        the dialog that is not a popup (the name completion is one too)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname",
                                "^xdg-desktop-portal-gtk$"], env=self.stack.env,
                               capture_output=True, timeout=15)
        for window in (int(w) for w in found.stdout.split()):
            if window == dialog or run_e2e.transient_for(self.stack, window) != dialog:
                continue
            info = subprocess.run(["xwininfo", "-id", str(window)], env=self.stack.env,
                                  capture_output=True, timeout=15).stdout.decode()
            if "IsViewable" in info and "Override Redirect State: no" in info:
                return window
        return None

    def replace(self, run, dialog, attempts=20):
        """Saves over an existing file: Return on the dialog until the chooser asks whether
        to replace it (a Return may go to the name completion first), then "Replace"."""
        for _ in range(attempts):
            if run.proc.poll() is not None:
                return
            question = self.question_over(dialog)
            target, keys = (question, "alt+r") if question else (dialog, "Return")
            focused = subprocess.run(["xdotool", "windowfocus", "--sync", str(target)],
                                     env=self.stack.env, capture_output=True, timeout=15)
            if focused.returncode == 0:
                run_e2e.xdotool(self.stack, "key", "--clearmodifiers", keys)
            try:
                run.proc.wait(timeout=1)
            except subprocess.TimeoutExpired:
                pass
        raise CheckFailed("the dialog is still open after %d answers" % attempts)

    def answer_cancel(self, run, title):
        dialog = run_e2e.find_dialog(self.stack, run, title)
        run_e2e.press_until_closed(self.stack, run, dialog, "Escape")

    def wait_shown(self, run, title):
        run_e2e.find_dialog(self.stack, run, title)


# --- the checks --------------------------------------------------------------------------

class Checks:
    def __init__(self, stack, sandbox, answers, key, built_sha256):
        self.stack = stack
        self.sandbox = sandbox
        self.answers = answers
        self.key = key
        self.built_sha256 = built_sha256
        self.runs = 0
        self.made = set()  # names of the host files that the checks made or had made
        # Files outside the sandbox: in the host home, which the sandbox does not have.
        self.folder = stack.path("home", "Documents")
        os.makedirs(self.folder)

    def client(self, args, title):
        self.runs += 1
        return ClientRun(self.stack, self.sandbox, self.key,
                         ["--dialog-title", title] + list(args), "client-%d" % self.runs)

    def check_plugin(self, report):
        plugins = report.get("plugins")
        check(plugins == [{"file": sb.APP_PLUGIN, "sha256": self.built_sha256}],
              "platform-theme libraries in the sandbox: %s; expected only %s with the built "
              "file's bytes (sha256 %s)" % (plugins, sb.APP_PLUGIN, self.built_sha256))

    def document(self, path, host_path):
        """path must be a document-portal path in the sandbox, for host_path outside."""
        match = re.fullmatch(re.escape(sb.RUNTIME_DIR) + r"/doc/([^/]+)/([^/]+)", path)
        check(match is not None, "the application was handed %r, not a document-portal path"
              % path)
        check(match.group(2) == os.path.basename(host_path),
              "the document's name is %r, not %r" % (match.group(2),
                                                     os.path.basename(host_path)))
        behind, apps = self.stack.document_info(match.group(1))
        check(os.path.realpath(behind) == os.path.realpath(host_path),
              "document %s stands for %r, not for %r" % (match.group(1), behind, host_path))
        check(sb.APP_ID in apps, "the document portal grants %s nothing (%s)"
              % (sb.APP_ID, apps))

    def open(self, name):
        host = os.path.join(self.folder, name)
        self.made.add(name)
        content = "only outside the sandbox: %s\n" % name
        with open(host, "w") as f:
            f.write(content)
        title = "Open %d" % (self.runs + 1)
        self.answers.before_open(host)
        run = self.client(["open", "--probe", host], title)
        self.answers.answer_open(run, title, host)
        status, report = run.finish()
        self.check_plugin(report)
        check(status == 0 and report.get("accepted"), "status %s, report %s" % (status, report))
        check(report.get("probe") is False, "the sandbox sees the host file %s itself" % host)
        files = report.get("files")
        check(len(files) == 1, "files %s" % files)
        self.document(files[0], host)
        check(report.get("content") == content, "the application read %r through %s, the "
              "host file holds %r" % (report.get("content"), files[0], content))

    def save(self, name, save_file=False, existing=False):
        host = os.path.join(self.folder, name)
        self.made.add(name)
        if existing:
            # What an editor does on "Save as" over an older version.
            with open(host, "w") as f:
                f.write("an older version, longer than what replaces it\n" * 4)
        content = "written in the sandbox%s: %s\n" % (" through QSaveFile" if save_file else "",
                                                        name)
        title = "Save %d" % (self.runs + 1)
        self.answers.before_save(host)
        run = self.client(["save", "--file-name", name, "--content", content]
                          + (["--save-file"] if save_file else []), title)
        self.answers.answer_save(run, title, host)
        status, report = run.finish()
        self.check_plugin(report)
        check(status == 0 and report.get("accepted"), "status %s, report %s" % (status, report))
        files = report.get("files")
        check(len(files) == 1, "files %s" % files)
        self.document(files[0], host)
        check(os.path.exists(host), "nothing appeared at %s" % host)
        with open(host) as f:
            written = f.read()
        check(written == content, "the host file holds %r, the application wrote %r"
              % (written, content))
        # What QSaveFile wrote first must not stay beside it.
        left = sorted(set(os.listdir(self.folder)) - self.made)
        check(not left, "files left beside it: %s" % left)

    def cancel(self):
        title = "Cancel %d" % (self.runs + 1)
        self.answers.before_cancel()
        run = self.client(["open"], title)
        self.answers.answer_cancel(run, title)
        status, report = run.finish()
        self.check_plugin(report)
        check(status == 1 and report.get("accepted") is False and report.get("files") == [],
              "status %s, report %s" % (status, report))

    def portal_leaves(self):
        title = "Held %d" % (self.runs + 1)
        self.answers.before_hold()
        run = self.client(["open"], title)
        self.answers.wait_shown(run, title)
        self.stack.end_portal()
        status, report = run.finish()
        self.check_plugin(report)
        check(status == 1 and report.get("accepted") is False,
              "after the portal left: status %s, report %s" % (status, report))


def run_checks(stack, sandbox, answers, key, built_sha256):
    checks = Checks(stack, sandbox, answers, key, built_sha256)
    steps = [
        ("open", lambda: checks.open("plain.txt")),
        ("open a file with an odd name", lambda: checks.open(ODD_OPEN_NAME)),
        ("save with a plain write", lambda: checks.save("written.txt")),
        ("save through QSaveFile", lambda: checks.save("saved.txt", save_file=True)),
        ("save over a file through QSaveFile",
         lambda: checks.save("replaced.txt", save_file=True, existing=True)),
        ("save under an odd name", lambda: checks.save(ODD_SAVE_NAME, save_file=True)),
        ("cancel", checks.cancel),
        # Last: the portal is gone afterwards.
        ("the portal leaves while the dialog is open", checks.portal_leaves),
    ]
    failures = []
    for name, step in steps:
        try:
            step()
            print("ok: %s" % name)
        except CheckFailed as e:
            failures.append("%s: %s" % (name, e))
            print("FAILED: %s: %s" % (name, e))
    return failures


# --- the unprivileged part ---------------------------------------------------------------

def user_main(config):
    sandbox_kind, backend, key = config.case.split("_")
    stack = sb.HostStack(config.case)
    sandboxes = []

    def checks():
        stack.start(backend)
        if sandbox_kind == "bwrap":
            sandboxes.append(sb.BwrapSandbox(stack, {
                "/app/bin/sandbox-client": config.client,
                sb.APP_PLUGIN: config.plugin,
            }))
        else:
            sandboxes.append(sb.FlatpakSandbox(stack, config.flatpak_dir))
        sandboxes[0].start_proxy()
        answers = GtkAnswers(stack) if backend == "gtk" else HeadlessAnswers(stack)
        return run_checks(stack, sandboxes[0], answers, key, config.plugin_sha256)

    def stop_sandbox():
        for sandbox in sandboxes:
            sandbox.stop()

    return portalstack.run_on(stack, checks, "FAIL " + config.case,
                              expected=(CheckFailed, sb.Terminated), before_stop=stop_sandbox)


# --- the root part -----------------------------------------------------------------------

def staged_files(config):
    files = {
        "e2e": os.path.dirname(HERE),
        "sandbox-client": config.client,
        sb.PLUGIN_NAME: config.plugin,
    }
    if config.case.startswith("flatpak_"):
        files["flatpak"] = os.path.join(config.flatpak_dir, "user")
    return files


def root_main(files, user_argv, timeout):
    """Sets up the namespace with files ({name: host path}) under STAGE, runs user_argv as the
    user, and undoes it. A sanitized build's suppression files come along."""
    namespace = sb.Namespace()
    status = 1
    problems = []
    try:
        namespace.enter()
        suppressions = {os.path.basename(sb.staged_suppression(name)): content
                        for name, content in sb.sandbox_suppressions(os.environ).items()}
        namespace.set_up(files, suppressions)
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": "/tmp"}
        for var in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "PORTAL_E2E_KEEP"):
            if var in os.environ:
                env[var] = os.environ[var]
        status = sb.run_as_user(["/usr/bin/python3"] + user_argv, env, timeout)
    except (StackError, sb.Terminated, OSError, subprocess.SubprocessError) as e:
        problems.append(str(e))
    finally:
        problems += namespace.undo()
    for problem in problems:
        print("FAIL: %s" % problem)
    return 1 if problems else status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client")
    parser.add_argument("--plugin-dir")
    parser.add_argument("--flatpak-dir")
    parser.add_argument("--prepare-flatpak", action="store_true")
    # For --prepare-flatpak: Qt's offscreen platform plugin, and the decoy of the plugin that
    # goes into the runtime's Qt plugin folder beside it.
    parser.add_argument("--qt-platform-plugin")
    parser.add_argument("--decoy")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--timeout", type=int, default=540)
    # The unprivileged part, started by the root part.
    parser.add_argument("--as-user", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--plugin", help=argparse.SUPPRESS)
    parser.add_argument("--plugin-sha256", help=argparse.SUPPRESS)
    parser.add_argument("case", nargs="?")
    config = parser.parse_args()
    if config.list:
        print("\n".join(CASES))
        return 0
    sb.raise_on_term()
    if config.as_user:
        return user_main(config)

    if not config.client or not config.plugin_dir:
        parser.error("give --client and --plugin-dir")
    config.client = os.path.abspath(config.client)
    config.plugin = os.path.join(os.path.abspath(config.plugin_dir), "platformthemes",
                                 sb.PLUGIN_NAME)
    if config.flatpak_dir:
        config.flatpak_dir = os.path.abspath(config.flatpak_dir)
    if config.prepare_flatpak:
        if not config.flatpak_dir or not config.qt_platform_plugin or not config.decoy:
            parser.error("--prepare-flatpak needs --flatpak-dir, --qt-platform-plugin, --decoy")
        if os.geteuid() != 0:
            print("SKIP: the sandboxed cases need root for their private mount namespace")
            return SKIPPED
        import flatpakapp
        return flatpakapp.prepare(config)
    if config.case not in CASES:
        parser.error("give one of: " + ", ".join(CASES))
    if config.case.startswith("flatpak_") and not config.flatpak_dir:
        parser.error("the flatpak cases need --flatpak-dir")
    if os.geteuid() != 0:
        print("SKIP: the sandboxed cases need root for their private mount namespace")
        return SKIPPED

    stage = sb.STAGE
    user_argv = [os.path.join(stage, "e2e", "sandbox", "sandbox_e2e.py"), "--as-user",
                 "--client", os.path.join(stage, "sandbox-client"),
                 "--plugin", os.path.join(stage, sb.PLUGIN_NAME),
                 "--plugin-sha256", sha256_of(config.plugin), config.case]
    if config.case.startswith("flatpak_"):
        user_argv += ["--flatpak-dir", os.path.join(stage, "flatpak")]
    return root_main(staged_files(config), user_argv, config.timeout)


if __name__ == "__main__":
    sys.exit(main())
