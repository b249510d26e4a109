#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""The demo in a sandbox: portal-demo runs in bwrap laid out as Flatpak lays out an
application, on a private portal stack of its own (a private bus, the permission store, the
document portal, the portal with its GTK backend, Xvfb). It opens a file that exists only
outside its sandbox through the plugin; this shows the document-portal path the demo was
handed and the host file behind it, and ends every process it started.

    sandbox_demo.py --demo PATH --plugin-dir DIR

Must run as root: it sets up a private mount namespace and runs the rest as an unprivileged
user."""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True
import sandboxstack as sb  # noqa: E402
from portalstack import run_on  # noqa: E402
from e2elib import CheckFailed, check, printed_theme_plugins  # noqa: E402
from sandboxapp import GtkAnswers, SandboxRun, document_path  # noqa: E402

TITLE = "Open a report - sandboxed portal demo"


def show(stack, config):
    documents = stack.path("home", "Documents")
    os.makedirs(documents)
    host_file = os.path.join(documents, "report outside the sandbox.txt")
    with open(host_file, "w") as f:
        f.write("This file is on the host; the sandbox has no way to it of its own.\n")
    stack.start("gtk")
    sandbox = sb.BwrapSandbox(stack, {"/app/bin/portal-demo": config.demo,
                                      sb.APP_PLUGIN: config.plugin})
    try:
        sandbox.start_proxy()
        # The X server's socket, as Flatpak gives it to an application with --socket=x11.
        socket = "/tmp/.X11-unix/X" + stack.display.lstrip(":")
        run = SandboxRun(stack, sandbox, "demo", ["/app/bin/portal-demo", "open",
                                                  "--dialog-title", TITLE,
                                                  "--print-theme-plugin"],
                         "xdgdesktopportal", platform="xcb", extra=["--ro-bind", socket, socket])
        print("sandbox-demo: the demo runs in its sandbox; its dialog opens on the host, "
              "where %s is chosen" % host_file, file=sys.stderr)
        GtkAnswers(stack).answer_open(run, TITLE, host_file)
        status, out = run.finish()
    finally:
        sandbox.stop()
    lines = out.splitlines()
    themes = printed_theme_plugins(run.stderr_lines())
    # The build's plugin is bound at that path, and nothing else is there to load.
    check(themes == [sb.APP_PLUGIN], "platform-theme libraries in the sandbox's demo: %s, "
          "expected only %s" % (themes, sb.APP_PLUGIN))
    check(status == 0 and len(lines) == 1, "the demo ended with %s and printed %s"
          % (status, lines))
    document = document_path(lines[0])
    check(document is not None, "the demo was handed %r, not a document-portal path" % lines[0])
    behind, apps = stack.document_info(document[0])
    print("sandbox-demo: the plugin in the sandbox: %s" % ", ".join(themes))
    print("sandbox-demo: the demo (application %s) was handed %s" % (sb.APP_ID, lines[0]))
    print("sandbox-demo: behind it, the host file %s (the document portal lets the demo: %s)"
          % (behind, ", ".join(apps.get(sb.APP_ID, []))))


def user_main(config):
    stack = sb.HostStack("sandbox-demo")
    return run_on(stack, lambda: show(stack, config), "sandbox-demo",
                  expected=(CheckFailed, sb.Terminated), stream=sys.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True)
    parser.add_argument("--plugin-dir")
    parser.add_argument("--plugin", help=argparse.SUPPRESS)
    parser.add_argument("--as-user", action="store_true", help=argparse.SUPPRESS)
    config = parser.parse_args()
    sb.raise_on_term()
    if config.as_user:
        return user_main(config)
    if not config.plugin_dir:
        parser.error("give --plugin-dir")
    if os.geteuid() != 0:
        print("sandbox-demo: needs root for its private mount namespace", file=sys.stderr)
        return 1
    plugin = os.path.join(os.path.abspath(config.plugin_dir), "platformthemes", sb.PLUGIN_NAME)
    # Where an unprivileged X server puts its socket; made as the system makes it at boot.
    if not os.path.isdir("/tmp/.X11-unix"):
        os.mkdir("/tmp/.X11-unix")
        os.chmod("/tmp/.X11-unix", 0o1777)
    files = {"e2e": os.path.dirname(HERE), "portal-demo": os.path.abspath(config.demo),
             sb.PLUGIN_NAME: plugin}
    user_argv = [os.path.join(sb.STAGE, "e2e", "sandbox", "sandbox_demo.py"), "--as-user",
                 "--demo", os.path.join(sb.STAGE, "portal-demo"),
                 "--plugin", os.path.join(sb.STAGE, sb.PLUGIN_NAME)]
    return sb.run_in_namespace(files, user_argv, 300)


if __name__ == "__main__":
    sys.exit(main())
