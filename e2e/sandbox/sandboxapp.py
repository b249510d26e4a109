# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""An application run in a sandbox, and what answers its dialogs on the host: the portal's
test backend, told beforehand, or the GTK file chooser under Xvfb, driven with xdotool."""

import os
import re
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import portalstack  # noqa: E402
import e2elib  # noqa: E402
import sandboxstack as sb  # noqa: E402
from e2elib import CheckFailed, check  # noqa: E402

# How long the test backend holds the dialog that the portal leaves while it is open.
HOLD_MS = 120000


def file_uri(path):
    return "file://" + urllib.parse.quote(path)


def document_path(path):
    """The document's id and its file's name in a document-portal path as the sandbox sees it,
    or None for any other path."""
    match = re.fullmatch(re.escape(sb.RUNTIME_DIR) + r"/doc/([^/]+)/([^/]+)", path)
    return match.groups() if match else None


class SandboxRun:
    """One run of a program in the sandbox, with its output in the stack's logs."""

    def __init__(self, stack, sandbox, name, command, key, **spawn_args):
        self.out_path = stack.path("logs", "%s.stdout" % name)
        self.err_path = stack.path("logs", "%s.log" % name)
        with open(self.out_path, "wb") as out, open(self.err_path, "ab") as err:
            self.proc = sandbox.spawn(name, command, key, stdout=out, stderr=err, **spawn_args)

    def finish(self, timeout=portalstack.DIALOG_TIMEOUT):
        """Waits for the program to end: its status and what it printed."""
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            # Ended here, so that the next check starts alone (its sandbox goes with it).
            self.proc.kill()
            self.proc.wait(timeout=30)
            raise CheckFailed("the application did not end within %ss" % timeout)
        with open(self.out_path, "rb") as f:
            return status, f.read().decode(errors="replace")

    def stderr_lines(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace").splitlines()


class HeadlessAnswers:
    """The portal's test backend, told before each dialog what to answer."""

    def __init__(self, stack):
        self.stack = stack

    def tell(self, response, paths=(), delay=0):
        e2elib.tell_backend(self.stack, response, [file_uri(p) for p in paths],
                             e2elib.ALL_FILES_SENT, delay, e2elib.ALL_FILES_CURRENT)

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
                e2elib.xdotool(self.stack, "type", "--delay", "20", run)
            else:
                e2elib.xdotool(self.stack, "key", "--clearmodifiers", "ctrl+shift+u")
                e2elib.xdotool(self.stack, "type", "--delay", "20", "%x" % ord(run))
                e2elib.xdotool(self.stack, "key", "--clearmodifiers", "space")

    def answer_open(self, run, title, path):
        dialog = e2elib.find_dialog(self.stack, run, title)
        e2elib.xdotool(self.stack, "key", "--clearmodifiers", "ctrl+l")
        self.type(path)
        e2elib.press_until_closed(self.stack, run, dialog, "Return")

    def answer_save(self, run, title, path):
        existed = os.path.exists(path)
        dialog = e2elib.find_dialog(self.stack, run, title)
        # The name field has the focus and holds the suggested name: replace it by the path.
        e2elib.xdotool(self.stack, "key", "--clearmodifiers", "ctrl+a")
        self.type(path)
        if existed:
            self.replace(run, dialog)
            return
        e2elib.press_until_closed(self.stack, run, dialog, "Return")

    def question_over(self, dialog):
        """The chooser's question over the dialog, if it is on screen: a window transient for
        the dialog that is not a popup (the name completion is one too)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname",
                                "^xdg-desktop-portal-gtk$"], env=self.stack.env,
                               capture_output=True, timeout=15)
        for window in (int(w) for w in found.stdout.split()):
            if window == dialog or e2elib.transient_for(self.stack, window) != dialog:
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
                e2elib.xdotool(self.stack, "key", "--clearmodifiers", keys)
            try:
                run.proc.wait(timeout=1)
            except subprocess.TimeoutExpired:
                pass
        raise CheckFailed("the dialog is still open after %d answers" % attempts)

    def answer_cancel(self, run, title):
        dialog = e2elib.find_dialog(self.stack, run, title)
        e2elib.press_until_closed(self.stack, run, dialog, "Escape")

    def wait_shown(self, run, title):
        e2elib.find_dialog(self.stack, run, title)
