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
--prepare-flatpak builds the runtime from the build's and the host's files and the application
from the client and the plugin as the README's Flatpak recipe builds it, exports them to a local
repository and installs them into --flatpak-dir, once for all flatpak cases.
Must run as root (it sets up a private mount namespace and drops to an unprivileged user);
exits with 77 (skipped) otherwise."""

import argparse
import hashlib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True
import portalstack  # noqa: E402
import sandboxstack as sb  # noqa: E402
from e2elib import CheckFailed, check  # noqa: E402
from sandboxapp import GtkAnswers, HeadlessAnswers, SandboxRun, document_path  # noqa: E402

SKIPPED = 77
SANDBOXES = ("bwrap", "flatpak")
BACKENDS = ("headless", "gtk")
KEYS = ("xdgdesktopportal", "flatpak")
CASES = ["%s_%s_%s" % (s, b, k) for s in SANDBOXES for b in BACKENDS for k in KEYS]

# Names that must come back as they were, through URIs, the document portal and QUrl.
ODD_OPEN_NAME = "Résumé 100% #1 ?;&=.txt"
ODD_SAVE_NAME = "Zürich 50%25 #2 ?x=1;y&z.txt"


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# --- the application in the sandbox --------------------------------------------------------

class ClientRun(SandboxRun):
    """One run of sandbox-client in the sandbox; it reports in one line of JSON."""

    def __init__(self, stack, sandbox, key, args, name):
        super().__init__(stack, sandbox, name, ["/app/bin/sandbox-client"] + list(args), key)

    def finish(self):
        status, text = super().finish()
        text = text.strip()
        try:
            report = json.loads(text.splitlines()[-1]) if text else None
        except ValueError:
            report = None
        check(report is not None, "the application (status %s) reported nothing: %r"
              % (status, text))
        return status, report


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
        document = document_path(path)
        check(document is not None, "the application was handed %r, not a document-portal path"
              % path)
        doc_id, name = document
        check(name == os.path.basename(host_path),
              "the document's name is %r, not %r" % (name, os.path.basename(host_path)))
        behind, apps = self.stack.document_info(doc_id)
        check(os.path.realpath(behind) == os.path.realpath(host_path),
              "document %s stands for %r, not for %r" % (doc_id, behind, host_path))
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
    # For --prepare-flatpak: the application's plugin is built by the README's Flatpak recipe,
    # with this cmake and these options besides the recipe's own (the build's sanitizers).
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--recipe-arg", action="append")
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

    # The application's plugin: the build's under bwrap; under flatpak, the one the set-up step
    # built by the README's recipe.
    plugin_sha256 = sha256_of(config.plugin)
    if config.case.startswith("flatpak_"):
        import flatpakapp
        with open(os.path.join(config.flatpak_dir, flatpakapp.PLUGIN_SHA256_FILE)) as f:
            plugin_sha256 = f.read().strip()
    stage = sb.STAGE
    user_argv = [os.path.join(stage, "e2e", "sandbox", "sandbox_e2e.py"), "--as-user",
                 "--client", os.path.join(stage, "sandbox-client"),
                 "--plugin", os.path.join(stage, sb.PLUGIN_NAME),
                 "--plugin-sha256", plugin_sha256, config.case]
    if config.case.startswith("flatpak_"):
        user_argv += ["--flatpak-dir", os.path.join(stage, "flatpak")]
    return sb.run_in_namespace(staged_files(config), user_argv, config.timeout)


if __name__ == "__main__":
    sys.exit(main())
