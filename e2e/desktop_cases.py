# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""The desktop cases: the demo's dialogs in the GTK, KDE and GNOME file choosers under Xvfb,
driven from the keyboard as a user would. They prove that what the user chose in each chooser
is what the application gets, and that a dialog the application ends goes away."""

import os
import re
import signal
import subprocess
import time

import portalstack
from e2elib import (ACCEPTED, CHOOSERS, PLAYLIST_FILTERS, REJECTED, DemoRun, bus_messages, check,
                    expect_calls, expect_response_uris, expect_result, logged_messages,
                    make_files, press_until_closed, re_escape, selected_filters,
                    start_desktop_stack, transient_for, window_visible, xdotool)


def desktop_open_accept(backend):
    def case(stack, config):
        chooser = CHOOSERS[backend]
        folder, paths = make_files(stack, "report one.txt", "other.txt")
        run, dialog = chooser.show(stack, config, "open", "Open a report", "--dir", folder)
        demo_window = run.window_id()
        parent = transient_for(stack, dialog)
        check(parent == demo_window, "the dialog is transient for %s, not for the demo's window %s"
              % (hex(parent) if parent else None, hex(demo_window)))
        chooser.type_location(stack, dialog, paths[0])
        chooser.confirm(stack, run, dialog, "Return")
        expect_result(run, ACCEPTED, [paths[0]])
        expect_calls(stack, "OpenFile", multiple=["false"])
    return case


def gtk_open_many(stack, config):
    chooser = CHOOSERS["gtk"]
    _, paths = make_files(stack, "first.txt", "second.txt", folder=stack.env["HOME"])
    run, dialog = chooser.show(stack, config, "open-many", "Open both")
    # Home holds just the two files: select all of them in the list and open them.
    chooser.open_all_in_home(stack, run, dialog)
    # The chooser hands the files over in its own order.
    expect_result(run, ACCEPTED, paths, any_order=True)


def desktop_rejected_by(backend, key=None):
    def case(stack, config):
        chooser = CHOOSERS[backend]
        folder, paths = make_files(stack, "kept.txt")
        run, dialog = chooser.show(stack, config, "open", "Open nothing", "--dir", folder)
        chooser.confirm(stack, run, dialog, key or chooser.cancel)
        expect_result(run, REJECTED, [])
    return case


def desktop_save_suggested_name(backend):
    def case(stack, config):
        chooser = CHOOSERS[backend]
        folder, _ = make_files(stack, "existing.txt")
        run, dialog = chooser.show(stack, config, "save", "Save the report", "--dir", folder,
                                   "--file-name", "suggested-report", "--default-suffix", "txt",
                                   "--filter", "Text files (*.txt)")
        # Nothing typed: what is saved is the name the dialog suggested, in the folder it was
        # given, and the suffix was part of the name the user saw and confirmed.
        chooser.confirm(stack, run, dialog, "Return")
        saved = os.path.join(folder, "suggested-report.txt")
        expect_result(run, ACCEPTED, [saved])
        expect_calls(stack, "SaveFile", current_name=['"suggested-report.txt"'],
                     current_file=[None])
        expect_response_uris(stack, ["file://" + saved])
    return case


def gtk_save_typed_path(stack, config):
    folder, _ = make_files(stack, "target/")
    run, dialog = CHOOSERS["gtk"].show(stack, config, "save", "Save elsewhere", "--non-blocking",
                                       "--file-name", "x.txt")
    target = os.path.join(folder, "target", "typed.txt")
    xdotool(stack, "key", "--clearmodifiers", "ctrl+a")
    xdotool(stack, "type", "--delay", "20", target)
    press_until_closed(stack, run, dialog, "Return")
    expect_result(run, ACCEPTED, [target])


def desktop_filters(backend):
    """The first filter is in force: of everything in the folder, select-all takes only what
    it lets through. Every filter reached the backend."""
    def case(stack, config):
        chooser = CHOOSERS[backend]
        home = stack.env["HOME"]
        make_files(stack, "first.txt", "second.txt", "picture.png", folder=home)
        run, dialog = chooser.show(stack, config, "open-many", "Open text", "--dir", home,
                                   "--filter", "Text files (*.txt)", "--filter", "Images (*.png)")
        chooser.open_all_in_home(stack, run, dialog)
        expect_result(run, ACCEPTED, [os.path.join(home, n) for n in ("first.txt", "second.txt")],
                      any_order=True)
        # GNOME 48's backend hands the call on to Nautilus, the same.
        calls = bus_messages(stack, "org.freedesktop.impl.portal.FileChooser")
        check(len(calls) == (2 if chooser.hands_on else 1), "the backend got %d calls"
              % len(calls))
        for call in calls:
            check(re.search(r'string "Text files ".*string "\*\.txt".*string "Images ".*'
                            r'string "\*\.png"', call.body, re.S) is not None,
                  "the backend got other filters:\n%s" % call.body)
    return case


# How GTK 3 (its combo's list) and GTK 4 (its drop-down's popover) mark an open list.
MENU_TYPES = ("_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_MENU",
              "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU")


def open_menus(stack, backend):
    """The backend's menus on screen: the windows of its own that pop up over the dialog for
    an open list."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname",
                            "^xdg-desktop-portal-%s$" % backend], env=stack.env,
                           capture_output=True, timeout=15)
    menus = []
    for window in found.stdout.split():
        kind = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], env=stack.env,
                              capture_output=True, timeout=15).stdout.decode()
        if any(t in kind for t in MENU_TYPES):
            menus.append(int(window))
    return menus


def wait_for_menu(stack, backend, shown, what):
    """Waits until the backend's list is open (shown) or closed again."""
    deadline = time.monotonic() + portalstack.DIALOG_TIMEOUT
    while bool(open_menus(stack, backend)) != shown:
        check(time.monotonic() < deadline, "%s within %ss" % (what, portalstack.DIALOG_TIMEOUT))
        time.sleep(0.05)


def gtk_pick_second_filter(stack, dialog):
    # GTK's filter list is a button at the bottom right of the dialog, above Save. Its list
    # takes the keys once it is open; it leaves the focus in the name field.
    geometry = dict(line.split("=", 1) for line in xdotool(
        stack, "getwindowgeometry", "--shell", str(dialog)))
    x, y = int(geometry["WIDTH"]) - 58, int(geometry["HEIGHT"]) - 70
    xdotool(stack, "mousemove", "--window", str(dialog), str(x), str(y), "click", "1")
    wait_for_menu(stack, "gtk", True, "the filter list did not open")
    xdotool(stack, "key", "--clearmodifiers", "Down", "Return")
    wait_for_menu(stack, "gtk", False, "the filter list did not close")


def kde_pick_second_filter(stack, dialog):
    # Plain Qt widgets, which take the keys in order once the dialog has the focus:
    # "Filter:" takes alt+f, Down picks its next entry, alt+n goes back to the name field.
    xdotool(stack, "windowfocus", "--sync", str(dialog), timeout=15)
    xdotool(stack, "key", "--clearmodifiers", "alt+f", "Down", "alt+n")


def gnome_pick_second_filter(stack, dialog):
    # GTK 4's filter list is a drop-down below the file list: from the name field, back over
    # Save and Cancel to it. Space opens its list on the selected filter; the focus stays on
    # the drop-down, where Return would open it again: alt+n goes back to the name field.
    xdotool(stack, "key", "--clearmodifiers", "shift+Tab", "shift+Tab", "shift+Tab", "space")
    wait_for_menu(stack, "gnome", True, "the filter list did not open")
    xdotool(stack, "key", "--clearmodifiers", "Down", "Return")
    wait_for_menu(stack, "gnome", False, "the filter list did not close")
    xdotool(stack, "key", "--clearmodifiers", "alt+n")


def desktop_save_filter(backend, saved_name, pick=None):
    """The user confirms a name without a suffix, and the application is told the playlist
    filter, from which it would decide the format. Without pick, the chooser starts on that
    filter because the application selected it; with pick, the application selected the
    first filter and the user picks the second one in the chooser. KDE's chooser adds the
    filter's suffix to the name itself."""
    selected = "Text files (*.txt)" if pick else "Playlist (*.m3u8)"

    def case(stack, config):
        chooser = CHOOSERS[backend]
        folder, _ = make_files(stack, "other.txt")
        run, dialog = chooser.show(stack, config, "save", "Save the playlist", "--dir", folder,
                                   "--file-name", "list", "--select-filter", selected,
                                   "--print-selected-filter", *PLAYLIST_FILTERS)
        if pick:
            pick(stack, dialog)
        chooser.confirm(stack, run, dialog, "Return")
        expect_result(run, ACCEPTED, [os.path.join(folder, saved_name)])
        got = selected_filters(run)
        check(got == ["Playlist (*.m3u8)"], "the application was told the filters %s" % got)
        responses = logged_messages(stack, "org.freedesktop.portal.Request", "signal", 1)
        check(len(responses) == 1 and '"current_filter"' in responses[0].body,
              "the portal's answer named no filter:\n%s"
              % "\n".join(r.body for r in responses))
    return case


def gtk_save_first_filter(stack, config):
    """The application selects no filter and suggests a name none of them matches (a player's
    Save Playlist suggests the sound it has just opened); the user types a bare name and leaves
    the filter alone. The chooser started on the first filter, as Qt's own dialog does, and the
    application is told that one, from which it decides the format."""
    folder, _ = make_files(stack, "other.txt")
    run, dialog = CHOOSERS["gtk"].show(stack, config, "save", "Save the playlist", "--dir", folder,
                                       "--file-name", "sound.ogg", "--print-selected-filter",
                                       *PLAYLIST_FILTERS)
    xdotool(stack, "key", "--clearmodifiers", "ctrl+a")
    xdotool(stack, "type", "--delay", "20", "list")
    press_until_closed(stack, run, dialog, "Return")
    expect_result(run, ACCEPTED, [os.path.join(folder, "list")])
    got = selected_filters(run)
    check(got == ["Text files (*.txt)"], "the application was told the filters %s" % got)
    calls = bus_messages(stack, "org.freedesktop.portal.FileChooser", "method call")
    check(len(calls) == 1 and re.search(r'string "current_filter"\s*\n\s*variant\s+struct \{\s*'
                                        r'string "Text files "', calls[0].body) is not None,
          "the call named no first filter as the current one:\n%s"
          % "\n".join(c.body for c in calls))


def desktop_folder(backend):
    def case(stack, config):
        chooser = CHOOSERS[backend]
        folder, paths = make_files(stack, "chosen folder/", "inner.txt")
        run, dialog = chooser.show(stack, config, "folder", "Pick a folder", "--dir", folder)
        # GTK's chooser opens on Recent, where no folder can be chosen; start from Home.
        if chooser.to_home:
            xdotool(stack, "key", "--clearmodifiers", *chooser.to_home)
        chooser.type_location(stack, dialog, paths[0])
        chooser.confirm(stack, run, dialog, "Return")
        expect_result(run, ACCEPTED, [paths[0]])
    return case


def desktop_destroyed_while_open(backend):
    """The application destroys its dialog while the portal's is on screen: the portal's
    dialog goes away and the application carries on. (GNOME's backend 43.1 crashes on the
    Request.Close that makes it go; that is its own fault, and the dialog goes all the same.)"""
    def case(stack, config):
        chooser = CHOOSERS[backend]
        folder, _ = make_files(stack, "kept.txt")
        run, dialog = chooser.show(stack, config, "open", "Open and close", "--dir", folder,
                                   "--non-blocking", "--destroy-on-usr1")
        run.proc.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + portalstack.DIALOG_TIMEOUT
        while window_visible(stack, dialog):
            check(time.monotonic() < deadline, "the portal's dialog is still open %ss after the "
                  "application destroyed its own" % portalstack.DIALOG_TIMEOUT)
            time.sleep(0.1)
        expect_result(run, REJECTED, [])
        expect_calls(stack, "Close", interface="org.freedesktop.portal.Request")
    return case


def desktop_destroyed_at_once(backend):
    """The application destroys its dialog right after showing it, before the backend has set
    up its own: the portal refuses a Close that comes that early, and the plugin sends it again
    until the chooser goes. The application stays on the bus meanwhile (leaving would close the
    portal's dialog by itself)."""
    def case(stack, config):
        chooser = CHOOSERS[backend]
        start_desktop_stack(stack, backend)
        folder, _ = make_files(stack, "kept.txt")
        title = "Open and close at once"
        run = DemoRun(stack, config, "xcb", ["open", "--dialog-title", title, "--dir", folder,
                                             "--non-blocking", "--destroy-at-once"])
        deadline = time.monotonic() + portalstack.DIALOG_TIMEOUT
        while not bus_messages(stack, "org.freedesktop.portal.Request", "method call"):
            check(time.monotonic() < deadline, "the application sent no Request.Close")
            check(run.proc.poll() is None, "the demo ended (%s)" % run.proc.returncode)
            time.sleep(0.1)
        # The Close is sent again for about three seconds; a chooser that came up meanwhile
        # goes with a later one. Looked for again and again over five seconds: once it has
        # gone it must not come back, and at the end none is left.
        pattern = "^%s%s$" % (re_escape(title), chooser.title_suffix)
        end = time.monotonic() + 5
        shown, went = [], False
        while True:
            last = time.monotonic() >= end
            search = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                                    env=stack.env, capture_output=True, timeout=15)
            closes = bus_messages(stack, "org.freedesktop.portal.Request", "method call")
            now = search.stdout.split()
            check(not (went and now), "the portal's dialog came back after it had gone (%d "
                  "Close calls)" % len(closes))
            went = went or bool(shown and not now)
            shown = now
            if last:
                break
            time.sleep(0.1)
        check(not shown, "the portal's dialog is still open 5 s after the application "
              "destroyed its own (%d Close calls)" % len(closes))
        run.proc.send_signal(signal.SIGUSR1)
        expect_result(run, REJECTED, [])
    return case


def gtk_exec_ended_by_the_application(stack, config):
    """The application ends the dialog it runs with exec() itself while the chooser is open (a
    timer, a signal, its window closing): the chooser goes away, and exec() returns, so the code
    after it runs. The demo stays on the bus afterwards (leaving would close the chooser by
    itself)."""
    folder, _ = make_files(stack, "kept.txt")
    run, dialog = CHOOSERS["gtk"].show(stack, config, "open", "Open until the application ends it",
                                       "--dir", folder, "--reject-on-usr1")
    run.proc.send_signal(signal.SIGUSR1)
    deadline = time.monotonic() + portalstack.DIALOG_TIMEOUT
    while "exec: returned" not in run.stderr_lines():
        check(time.monotonic() < deadline, "exec() did not return within %ss of the "
              "application's reject()" % portalstack.DIALOG_TIMEOUT)
        check(run.proc.poll() is None, "the demo ended (%s)" % run.proc.returncode)
        time.sleep(0.1)
    while window_visible(stack, dialog):
        check(time.monotonic() < deadline, "the chooser is still open %ss after the application "
              "ended its dialog" % portalstack.DIALOG_TIMEOUT)
        time.sleep(0.1)
    check(run.proc.poll() is None, "the demo ended (%s) before it was told to" % run.proc.returncode)
    expect_calls(stack, "Close", interface="org.freedesktop.portal.Request")
    run.proc.send_signal(signal.SIGUSR1)
    expect_result(run, REJECTED, [])


def desktop_cases(backend):
    """The cases that every desktop's file chooser runs."""
    cases = {
        backend + "_open_accept": desktop_open_accept(backend),
        backend + "_open_escape": desktop_rejected_by(backend, "Escape"),
        backend + "_open_cancel_button": desktop_rejected_by(backend),
        backend + "_save_suggested_name": desktop_save_suggested_name(backend),
        backend + "_filters": desktop_filters(backend),
        # KDE's chooser appends the filter's suffix to the typed name itself.
        backend + "_save_chosen_filter": desktop_save_filter(
            backend, "list.m3u8" if backend == "kde" else "list"),
        backend + "_folder": desktop_folder(backend),
        backend + "_destroyed_while_open": desktop_destroyed_while_open(backend),
    }
    if CHOOSERS[backend].cancel is None:
        del cases[backend + "_open_cancel_button"]
    return cases


# GTK's chooser, the one on most desktops, runs two cases more; the user picks another filter
# in every chooser.
GTK = dict(desktop_cases("gtk"), gtk_open_many=gtk_open_many,
           gtk_destroyed_at_once=desktop_destroyed_at_once("gtk"),
           gtk_save_typed_path=gtk_save_typed_path,
           gtk_save_first_filter=gtk_save_first_filter,
           gtk_exec_ended_by_the_application=gtk_exec_ended_by_the_application,
           gtk_save_picked_filter=desktop_save_filter("gtk", "list", gtk_pick_second_filter))
OTHER_DESKTOPS = dict(desktop_cases("kde"), **desktop_cases("gnome"),
                      kde_save_picked_filter=desktop_save_filter(
                          "kde", "list.m3u8", kde_pick_second_filter),
                      gnome_save_picked_filter=desktop_save_filter(
                          "gnome", "list", gnome_pick_second_filter))
# Every desktop case, by name.
DESKTOP = dict(GTK, **OTHER_DESKTOPS)
