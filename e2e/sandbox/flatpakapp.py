# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""Makes a Flatpak runtime and application from the build's files and the host's, offline:
the runtime holds the ELF closure of the client, the plugin and Qt's offscreen platform plugin,
fonts and a shell, and in Qt's own plugin folder a decoy of the plugin (the same file name and
keys, built against the same Qt), as runtimes carry theme plugins of their own; the application
holds the client and the plugin, built and installed into /app by the README's Flatpak recipe
(its build system and config-opts) and found through the recipe's QT_PLUGIN_PATH. Both are
exported to a local repository and installed with `flatpak --user` into FOLDER/user, which the
flatpak cases share. Each case checks that the application mapped the recipe's plugin and never
the decoy."""

import hashlib
import os
import re
import shutil
import subprocess

import sandboxstack as sb
from portalstack import Stack, StackError, run_on

FONT_FILES = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"]
REMOTE = "sandbox-local"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README = os.path.join(SOURCE, "README.md")
# The bytes of the plugin the recipe built, for the cases to compare with what they mapped.
PLUGIN_SHA256_FILE = "plugin.sha256"
GENERATORS = {"cmake-ninja": ["-G", "Ninja"], "cmake": ["-G", "Unix Makefiles"]}


def read_recipe(readme=README):
    """The Flatpak recipe of the README's "In a Flatpak", as a packager copies it: the
    environment its finish-args set, its module's build system and config-opts."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"^### In a Flatpak\n.*?^```yaml\n(.*?)^```", text, re.S | re.M)
    if not match:
        raise StackError("%s has no Flatpak recipe" % readme)
    recipe = {"env": {}, "buildsystem": None, "config-opts": []}
    section = None
    for line in match.group(1).splitlines():
        item = line.strip()
        key = re.match(r"^([\w-]+):\s*(.*)$", item)
        if key:
            section = key.group(1)
            if section == "buildsystem":
                recipe["buildsystem"] = key.group(2)
            continue
        if not item.startswith("- "):
            continue
        item = item[2:].strip()
        if section == "finish-args" and item.startswith("--env="):
            name, _, value = item[len("--env="):].partition("=")
            recipe["env"][name] = value
        elif section == "config-opts":
            recipe["config-opts"].append(item)
    if recipe["buildsystem"] not in GENERATORS:
        raise StackError("the recipe's build system %r is none of %s"
                         % (recipe["buildsystem"], ", ".join(GENERATORS)))
    if "-DCMAKE_INSTALL_PREFIX=/app" not in recipe["config-opts"]:
        raise StackError("the recipe does not install into /app: %s" % recipe["config-opts"])
    if recipe["env"].get("QT_PLUGIN_PATH") != sb.APP_PLUGIN_DIR:
        raise StackError("the recipe's QT_PLUGIN_PATH is %r, the sandboxes' %s"
                         % (recipe["env"].get("QT_PLUGIN_PATH"), sb.APP_PLUGIN_DIR))
    return recipe


def build_by_recipe(folder, recipe, cmake, extra_args):
    """Configures, builds and installs this source tree as the recipe's module does, into
    FOLDER/install; returns the folder that holds what went to /app."""
    build, staging = os.path.join(folder, "build"), os.path.join(folder, "install")
    sb.run([cmake, "-S", SOURCE, "-B", build] + GENERATORS[recipe["buildsystem"]]
           + recipe["config-opts"] + list(extra_args), timeout=240)
    sb.run([cmake, "--build", build, "-j2"], timeout=600)
    sb.run([cmake, "--install", build], timeout=120, env=dict(os.environ, DESTDIR=staging))
    return os.path.join(staging, "app")


def elf_closure(files):
    """Every shared library the files need, as {path as the loader finds it: real file}."""
    libraries = {}
    for path in files:
        result = subprocess.run(["ldd", path], capture_output=True, timeout=60)
        if result.returncode != 0:
            raise StackError("ldd %s: %s" % (path, result.stderr.decode(errors="replace")))
        for line in result.stdout.decode().splitlines():
            match = re.match(r"\s*(\S+) => (/\S+) \(", line) or re.match(r"\s*(/\S+) \(", line)
            if match:
                found = match.groups()[-1]
                libraries[found] = os.path.realpath(found)
            elif "not found" in line:
                raise StackError("ldd %s: %s" % (path, line.strip()))
    return libraries


def usr_path(files_dir, host_path):
    """Where a host file goes in the runtime, which Flatpak mounts at /usr (and links /lib,
    /lib64 and /bin to)."""
    path = os.path.realpath(os.path.dirname(host_path))
    path = os.path.join(path, os.path.basename(host_path))
    for prefix in ("/usr/", "/"):
        if path.startswith(prefix):
            return os.path.join(files_dir, path[len(prefix):])
    raise StackError("cannot place %s" % host_path)


def copy_file(source, target):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copy2(os.path.realpath(source), target)


def decoy_path(qt_platform_plugin):
    """Where the runtime's Qt looks for theme plugins after QT_PLUGIN_PATH: its own plugin
    folder, the one that holds platforms/."""
    qt_plugins = os.path.dirname(os.path.dirname(qt_platform_plugin))
    return os.path.join(qt_plugins, "platformthemes", sb.PLUGIN_NAME)


def make_runtime(folder, config):
    files = os.path.join(folder, "files")
    shell = os.path.realpath("/bin/sh")
    wanted = [config.client, config.plugin, config.qt_platform_plugin, config.decoy, shell]
    # The closure holds the dynamic loader too, where the programs ask for it (ldd names it by
    # that path), and Flatpak links /lib and /lib64 into the runtime's /usr.
    for path, real in elf_closure(wanted).items():
        copy_file(real, usr_path(files, path))
    copy_file(config.qt_platform_plugin, usr_path(files, config.qt_platform_plugin))
    copy_file(config.decoy, usr_path(files, decoy_path(config.qt_platform_plugin)))
    copy_file(shell, os.path.join(files, "bin", "sh"))
    for font in FONT_FILES:
        if os.path.exists(font):
            copy_file(font, usr_path(files, font))
    if os.path.isdir("/etc/fonts"):
        shutil.copytree("/etc/fonts", os.path.join(files, "etc", "fonts"), symlinks=False,
                        ignore_dangling_symlinks=True)
    themes = []
    for root, _, names in os.walk(files):
        if os.path.basename(root) == "platformthemes":
            themes += [os.path.join(root, name) for name in names]
    if themes != [usr_path(files, decoy_path(config.qt_platform_plugin))]:
        raise StackError("the runtime's theme plugins are %s, not the decoy alone" % themes)
    with open(os.path.join(folder, "metadata"), "w") as f:
        f.write("[Runtime]\nname=%s\nruntime=%s/%s/%s\nsdk=%s/%s/%s\n"
                % (sb.RUNTIME_ID, sb.RUNTIME_ID, sb.ARCH, sb.BRANCH,
                   sb.RUNTIME_ID, sb.ARCH, sb.BRANCH))


def make_app(folder, client, installed, env):
    """installed: what the recipe put into /app; env: the recipe's environment."""
    files = os.path.join(folder, "files")
    shutil.copytree(installed, files, symlinks=True)
    plugin = os.path.join(files, sb.APP_PLUGIN[len("/app/"):])
    if not os.path.isfile(plugin):
        raise StackError("the recipe installed no %s" % sb.APP_PLUGIN)
    copy_file(client, os.path.join(files, "bin", "sandbox-client"))
    # A sanitized build's suppression files, where the cases point the options at.
    folder_of_suppressions = os.path.join(files, sb.APP_SANITIZER_DIR[len("/app/"):])
    for name, content in sb.sandbox_suppressions(os.environ).items():
        os.makedirs(folder_of_suppressions, exist_ok=True)
        with open(os.path.join(folder_of_suppressions, name), "wb") as f:
            f.write(content)
    # What `flatpak build-finish` would leave: the folder of exported files, empty here.
    os.makedirs(os.path.join(folder, "export"))
    with open(os.path.join(folder, "metadata"), "w") as f:
        # No [Context]: no network, no host files, no sockets; the bus only through the proxy.
        # The runtime is its own development runtime too (for `flatpak run --devel`).
        runtime = "%s/%s/%s" % (sb.RUNTIME_ID, sb.ARCH, sb.BRANCH)
        f.write("[Application]\nname=%s\nruntime=%s\nsdk=%s\ncommand=sandbox-client\n\n"
                "[Environment]\n%s"
                % (sb.APP_ID, runtime, runtime,
                   "".join("%s=%s\n" % item for item in sorted(env.items()))))
    return plugin


def prepare(config):
    folder = config.flatpak_dir
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    runtime, app = os.path.join(folder, "runtime"), os.path.join(folder, "app")
    repo, user = os.path.join(folder, "repo"), os.path.join(folder, "user")
    recipe_dir = os.path.join(folder, "recipe")
    try:
        recipe = read_recipe()
        installed = build_by_recipe(recipe_dir, recipe, config.cmake, config.recipe_arg or [])
        make_runtime(runtime, config)
        plugin = make_app(app, config.client, installed, recipe["env"])
        with open(plugin, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(folder, PLUGIN_SHA256_FILE), "w") as f:
            f.write(digest + "\n")
    except (StackError, subprocess.SubprocessError, OSError) as e:
        print("FAIL flatpak set-up: %s" % e)
        return 1
    shutil.rmtree(recipe_dir)

    # flatpak install asks the system bus for a parental-controls check; on a private bus
    # where nobody answers it is skipped.
    stack = Stack("flatpak-setup")

    def export_and_install():
        stack.start_bus()
        env = dict(stack.env, FLATPAK_USER_DIR=user,
                   DBUS_SYSTEM_BUS_ADDRESS=stack.env["DBUS_SESSION_BUS_ADDRESS"])
        commands = [
            ["flatpak", "build-export", "--runtime", "--files=files", "--arch=" + sb.ARCH,
             repo, runtime, sb.BRANCH],
            ["flatpak", "build-export", "--arch=" + sb.ARCH, repo, app, sb.BRANCH],
            ["flatpak", "build-update-repo", repo],
            ["flatpak", "--user", "remote-add", "--no-gpg-verify", REMOTE, "file://" + repo],
            ["flatpak", "--user", "install", "--noninteractive", "-y", REMOTE, sb.APP_ID],
        ]
        for argv in commands:
            sb.run(argv, timeout=240, env=env)
        # The cases run flatpak as the unprivileged user, on the installation alone.
        sb.run(["chown", "-R", "%d:%d" % (sb.USER_ID, sb.USER_ID), user])
        for made in (runtime, app, repo):
            shutil.rmtree(made)

    return run_on(stack, export_and_install, "FAIL flatpak set-up",
                  expected=(subprocess.SubprocessError, OSError))
