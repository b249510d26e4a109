# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""The headless cases: the demo's dialogs through the built plugin and the real portal, answered
by the portal's own test backend, which checks what it was asked for (filters included). They
prove what the portal receives for each kind of dialog and what the application reads back."""

import os
import subprocess
from dataclasses import dataclass
from typing import Callable

import portalstack
from e2elib import (ACCEPTED, ALL_FILES_CURRENT, ALL_FILES_SENT, CANCELLED, ENDED,
                    PLAYLIST_FILTERS, PLAYLIST_FILTERS_SENT, REJECTED, SUCCESS, DemoRun, check,
                    expect_calls, expect_result, make_files, selected_filters,
                    start_test_backend_stack, tell_backend)

# In a headless case's arguments: the folder of its files.
FOLDER = "{folder}"
# The files every headless case has in that folder.
HEADLESS_FILES = ("a.txt", "b.txt", "sub/")


@dataclass(frozen=True)
class Headless:
    """One headless case: the demo runs in a folder of HEADLESS_FILES and the test backend
    answers its dialog."""
    args: list  # the demo's arguments
    answer: list  # the files the backend answers with: names in the folder, as in a URI
    response: int = SUCCESS
    status: int = ACCEPTED  # how the demo must end
    prints: list = None  # the names the demo must print (None: what was answered, if accepted)
    filters: str = ALL_FILES_SENT  # what the backend must be sent, exactly
    current_filter: str = ALL_FILES_CURRENT  # likewise
    backend_survives: bool = True  # False: the backend must refuse the call
    bus_check: Callable = None  # bus_check(stack) checks the traffic afterwards

    def __call__(self, stack, config):
        folder, _ = make_files(stack, *HEADLESS_FILES)
        backend = start_test_backend_stack(stack)
        answered = [os.path.join(folder, name) for name in self.answer]
        tell_backend(stack, self.response, ["file://" + p for p in answered], self.filters,
                     current_filter=self.current_filter)
        run = DemoRun(stack, config, "offscreen",
                      [folder if arg == FOLDER else arg for arg in self.args])
        if self.prints is not None:
            lines = [os.path.join(folder, name) for name in self.prints]
        else:
            lines = answered if self.status == ACCEPTED else []
        try:
            run.proc.wait(timeout=portalstack.DIALOG_TIMEOUT)
        except subprocess.TimeoutExpired:
            pass
        # The backend ends itself on a call that differs from what it was told; a rejection
        # alone would not show that.
        check((backend.poll() is None) == self.backend_survives,
              "the test backend %s" % ("ended: the call differed from the one expected (%s)"
                                       % self.filters if self.backend_survives
                                       else "took a call it should refuse"))
        expect_result(run, self.status, lines)
        if self.bus_check:
            self.bus_check(stack)


def reused_dialog_calls(stack):
    # What the plugin asked for, and what the portal asked its backend for (it passes
    # "multiple" on for OpenFile only).
    expect_calls(stack, "SaveFile", "OpenFile", "OpenFile",
                 multiple=["false", "true", "false"])
    expect_calls(stack, "SaveFile", "OpenFile", "OpenFile",
                 interface="org.freedesktop.impl.portal.FileChooser",
                 multiple=[None, "true", "false"])


def suffixed_name_call(stack):
    expect_calls(stack, "SaveFile", current_name=['"report.txt"'], current_file=[None])


TEXT_FILTERS = ["--filter", "Text files (*.txt *.text)", "--filter", "(*.md)",
                "--filter", "Nothing ()", "--filter", "Images (*.png *.jpg)"]
# What the portal must pass on for TEXT_FILTERS: the filter without patterns is left out, and
# the one without a name is named after its patterns.
TEXT_FILTERS_SENT = ("[('Text files ', [(uint32 0, '*.txt'), (uint32 0, '*.text')]), "
                     "('*.md', [(uint32 0, '*.md')]), "
                     "('Images ', [(uint32 0, '*.png'), (uint32 0, '*.jpg')])]")
TEXT_FILTERS_CURRENT = "('Text files ', [(uint32 0, '*.txt'), (uint32 0, '*.text')])"

def headless_save_filter(file_name, selected, current_filter, told):
    """A save dialog with PLAYLIST_FILTERS and the selected filter (None: none): the backend is
    sent current_filter exactly as its entry of the filters (it ends itself on anything else),
    and without a filter in the answer the application is told the filter told."""
    def case(stack, config):
        folder, _ = make_files(stack, "a.txt")
        backend = start_test_backend_stack(stack)
        saved = os.path.join(folder, "list")
        tell_backend(stack, 0, ["file://" + saved], filters=PLAYLIST_FILTERS_SENT,
                     current_filter=current_filter)
        select = ["--select-filter", selected] if selected else []
        run = DemoRun(stack, config, "offscreen",
                      ["save", "--dir", folder, "--file-name", file_name] + select
                      + ["--print-selected-filter"] + PLAYLIST_FILTERS)
        expect_result(run, ACCEPTED, [saved])
        check(backend.poll() is None, "the test backend ended: the call differed from the one "
              "expected")
        got = selected_filters(run)
        check(got == [told], "the application was told the filters %s" % got)
    return case


HEADLESS = {
    "headless_open_accept": Headless(
        ["open", "--dialog-title", "Open one", "--dir", FOLDER], answer=["a.txt"]),
    "headless_open_nonblocking": Headless(
        ["open", "--non-blocking", "--dir", FOLDER], answer=["b.txt"]),
    "headless_open_cancel": Headless(
        ["open", "--dir", FOLDER], answer=["a.txt"], response=CANCELLED, status=REJECTED),
    "headless_open_other_end": Headless(
        ["open", "--non-blocking"], answer=["a.txt"], response=ENDED, status=REJECTED),
    "headless_open_many": Headless(
        ["open-many", "--dir", FOLDER], answer=["a.txt", "b.txt"]),
    # The portal answers with a URI; the application gets the path it stands for.
    "headless_save": Headless(
        ["save", "--dir", FOLDER, "--file-name", "new file.txt"], answer=["new%20file.txt"],
        prints=["new file.txt"]),
    # One dialog object, shown to save, then to open several files, then one: each showing is
    # the dialog that was asked for.
    "headless_reused_dialog": Headless(
        ["save", "--dir", FOLDER, "--file-name", "c.txt", "--then", "open-many",
         "--then", "open"], answer=["a.txt"], prints=["a.txt"] * 3,
        bus_check=reused_dialog_calls),
    # The suggested name goes out with the default suffix Qt would append anyway.
    "headless_save_default_suffix": Headless(
        ["save", "--dir", FOLDER, "--file-name", "report", "--default-suffix", "txt"],
        answer=["report.txt"], bus_check=suffixed_name_call),
    "headless_folder": Headless(["folder", "--dir", FOLDER], answer=["sub"]),
    "headless_name_filters": Headless(
        ["open"] + TEXT_FILTERS, answer=["a.txt"], filters=TEXT_FILTERS_SENT,
        current_filter=TEXT_FILTERS_CURRENT),
    "headless_save_filters": Headless(
        ["save", "--dir", FOLDER, "--file-name", "c.txt"] + TEXT_FILTERS, answer=["c.txt"],
        filters=TEXT_FILTERS_SENT, current_filter=TEXT_FILTERS_CURRENT),
    "headless_mime_filters": Headless(
        ["open", "--mime", "text/plain", "--mime", "", "--mime", "image/png"],
        answer=["a.txt"], filters="[('plain text document', [(uint32 1, 'text/plain')]), "
                                  "('PNG image', [(uint32 1, 'image/png')])]",
        current_filter="('plain text document', [(uint32 1, 'text/plain')])"),
    # The backend's check is what makes the filter cases exact: a filter it was not told about
    # has to end the dialog unaccepted.
    "headless_backend_checks_filters": Headless(
        ["open", "--filter", "Text files (*.txt)"], answer=["a.txt"], status=REJECTED,
        filters="[('Text files ', [(uint32 0, '*.text')])]",
        current_filter="('Text files ', [(uint32 0, '*.txt')])", backend_survives=False),
    # The application's selection reaches the backend, and is what it is told back.
    "headless_selected_filter": headless_save_filter(
        "list", "Playlist (*.m3u8)", "('Playlist ', [(uint32 0, '*.m3u8')])",
        "Playlist (*.m3u8)"),
    # No selection, and a suggested name that no filter matches (a player saving a playlist
    # suggests the sound it has just opened): the first filter is the current one, as in Qt's
    # own dialog.
    "headless_first_filter": headless_save_filter(
        "sound.ogg", None, "('Text files ', [(uint32 0, '*.txt')])", "Text files (*.txt)"),
}
