#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
# SPDX-License-Identifier: MIT

"""One virtual keyboard on a Wayland compositor (zwp_virtual_keyboard_v1), kept for the whole
run with one full "us" keymap that never changes. GTK 3 maps its key bindings (Return, Escape,
mnemonics) to key codes once, from the first keymap it sees, and keeps that map when the keymap
changes: a keyboard whose keymap changes with the keys it types (as wtype's does) reaches GTK 3
with text but without its bindings.

    virtualkeyboard.py SOCKET REPORT_FD

Connects to WAYLAND_DISPLAY, listens on the Unix socket SOCKET, writes "ready" to REPORT_FD
once the compositor has the keyboard, then types what each client sends: one JSON line, a list
of strokes, each a key name (an xkb keysym name: "Return"), ["ctrl", "l"] for a key with
modifiers, or {"text": "..."}; it answers "ok N" once the compositor has taken every key, N
being the number of key events (presses and releases) sent since the start, or "error: ..."
for a stroke it cannot type. Ends on SIGTERM."""

import ctypes
import json
import os
import signal
import socket
import struct
import sys
import time

XKB = ctypes.CDLL("libxkbcommon.so.0")
XKB.xkb_context_new.restype = ctypes.c_void_p
XKB.xkb_context_new.argtypes = [ctypes.c_int]
XKB.xkb_keymap_new_from_names.restype = ctypes.c_void_p
XKB.xkb_keymap_new_from_names.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
XKB.xkb_keymap_get_as_string.restype = ctypes.c_void_p
XKB.xkb_keymap_get_as_string.argtypes = [ctypes.c_void_p, ctypes.c_int]
XKB.xkb_keymap_min_keycode.argtypes = [ctypes.c_void_p]
XKB.xkb_keymap_max_keycode.argtypes = [ctypes.c_void_p]
XKB.xkb_keymap_num_levels_for_key.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32]
XKB.xkb_keymap_key_get_syms_by_level.argtypes = [
    ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
    ctypes.POINTER(ctypes.POINTER(ctypes.c_uint32))]
XKB.xkb_keymap_mod_get_index.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
XKB.xkb_keymap_mod_get_index.restype = ctypes.c_uint32
XKB.xkb_keysym_from_name.argtypes = [ctypes.c_char_p, ctypes.c_int]
XKB.xkb_keysym_from_name.restype = ctypes.c_uint32
XKB.xkb_utf32_to_keysym.argtypes = [ctypes.c_uint32]
XKB.xkb_utf32_to_keysym.restype = ctypes.c_uint32
LIBC = ctypes.CDLL(None)
LIBC.free.argtypes = [ctypes.c_void_p]


class RuleNames(ctypes.Structure):
    _fields_ = [(n, ctypes.c_char_p) for n in ("rules", "model", "layout", "variant", "options")]


# Evdev key codes are xkb's less 8.
EVDEV_OFFSET = 8
MODIFIER_KEYS = {"shift": ("Shift", "Shift_L"), "ctrl": ("Control", "Control_L"),
                 "alt": ("Mod1", "Alt_L")}


class Keymap:
    """The "us" keymap as text, and how to reach a keysym on it: key code and shift level."""

    def __init__(self):
        context = XKB.xkb_context_new(0)
        names = RuleNames(b"evdev", b"pc105", b"us", b"", b"")
        self.keymap = XKB.xkb_keymap_new_from_names(context, ctypes.byref(names), 0)
        if not self.keymap:
            raise RuntimeError("libxkbcommon cannot compile the us keymap")
        text = XKB.xkb_keymap_get_as_string(self.keymap, 1)
        self.text = ctypes.string_at(text)
        LIBC.free(text)
        self.keys = {}
        for keycode in range(XKB.xkb_keymap_max_keycode(self.keymap),
                             XKB.xkb_keymap_min_keycode(self.keymap) - 1, -1):
            # The lowest key code and level that give a keysym win: the main block, unshifted.
            levels = min(2, XKB.xkb_keymap_num_levels_for_key(self.keymap, keycode, 0))
            for level in range(levels - 1, -1, -1):
                syms = ctypes.POINTER(ctypes.c_uint32)()
                count = XKB.xkb_keymap_key_get_syms_by_level(self.keymap, keycode, 0, level,
                                                             ctypes.byref(syms))
                for i in range(count):
                    self.keys[syms[i]] = (keycode - EVDEV_OFFSET, level)

    def mask(self, name):
        return 1 << XKB.xkb_keymap_mod_get_index(self.keymap, MODIFIER_KEYS[name][0].encode())

    def key_for_name(self, name):
        sym = XKB.xkb_keysym_from_name(name.encode(), 0)
        if not sym or sym not in self.keys:
            raise ValueError("no key %r on the us keymap" % name)
        return self.keys[sym]

    def key_for_char(self, char):
        sym = XKB.xkb_utf32_to_keysym(ord(char))
        if not sym or sym not in self.keys:
            raise ValueError("no key for %r on the us keymap" % char)
        return self.keys[sym]


class Connection:
    """The few requests and events of the Wayland wire protocol a virtual keyboard needs."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        self.buffer = b""
        self.done = set()

    def new_id(self):
        ident = self.next_id
        self.next_id += 1
        return ident

    def send(self, obj, opcode, payload=b"", fds=()):
        header = struct.pack("=II", obj, ((8 + len(payload)) << 16) | opcode)
        ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack("=%di" % len(fds), *fds))]
        self.sock.sendmsg([header + payload], ancillary if fds else [])

    @staticmethod
    def string(text):
        data = text.encode() + b"\0"
        return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)

    def events(self):
        """Reads one batch of events: (object, opcode, payload) each."""
        data, ancillary, _, _ = self.sock.recvmsg(65536, socket.CMSG_SPACE(16 * 4))
        if not data:
            raise RuntimeError("the compositor closed the connection")
        for level, kind, fds in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                for fd in struct.unpack("=%di" % (len(fds) // 4), fds[:len(fds) - len(fds) % 4]):
                    os.close(fd)
        self.buffer += data
        found = []
        while len(self.buffer) >= 8:
            obj, size_opcode = struct.unpack_from("=II", self.buffer)
            size = size_opcode >> 16
            if len(self.buffer) < size:
                break
            found.append((obj, size_opcode & 0xffff, self.buffer[8:size]))
            self.buffer = self.buffer[size:]
        return found

    def roundtrip(self, on_event=None):
        """Waits until the compositor has handled every request sent so far."""
        callback = self.new_id()
        self.send(1, 0, struct.pack("=I", callback))  # wl_display.sync
        while True:
            for obj, opcode, payload in self.events():
                if obj == 1 and opcode == 0:  # wl_display.error
                    _, code = struct.unpack_from("=II", payload)
                    length = struct.unpack_from("=I", payload, 8)[0]
                    raise RuntimeError("protocol error %d: %s" % (
                        code, payload[12:12 + length - 1].decode(errors="replace")))
                if obj == callback and opcode == 0:
                    return
                if on_event is not None:
                    on_event(obj, opcode, payload)


class VirtualKeyboard:
    def __init__(self, display, keymap):
        self.keymap = keymap
        self.wl = Connection(display)
        registry = self.wl.new_id()
        self.wl.send(1, 1, struct.pack("=I", registry))  # wl_display.get_registry
        globals_ = {}

        def on_global(obj, opcode, payload):
            if obj == registry and opcode == 0:
                name, length = struct.unpack_from("=II", payload)
                interface = payload[8:8 + length - 1].decode()
                globals_.setdefault(interface, name)
        self.wl.roundtrip(on_global)
        for needed in ("wl_seat", "zwp_virtual_keyboard_manager_v1"):
            if needed not in globals_:
                raise RuntimeError("the compositor offers no %s" % needed)
        seat = self.bind(registry, globals_["wl_seat"], "wl_seat", 1)
        manager = self.bind(registry, globals_["zwp_virtual_keyboard_manager_v1"],
                            "zwp_virtual_keyboard_manager_v1", 1)
        self.keyboard = self.wl.new_id()
        self.wl.send(manager, 0, struct.pack("=II", seat, self.keyboard))
        fd = os.memfd_create("keymap")
        os.write(fd, keymap.text + b"\0")
        self.wl.send(self.keyboard, 0, struct.pack("=II", 1, len(keymap.text) + 1), fds=(fd,))
        os.close(fd)
        self.wl.roundtrip()
        self.start = time.monotonic()
        self.sent = 0

    def bind(self, registry, name, interface, version):
        ident = self.wl.new_id()
        self.wl.send(registry, 0, struct.pack("=I", name) + Connection.string(interface)
                     + struct.pack("=II", version, ident))
        return ident

    def now(self):
        return int((time.monotonic() - self.start) * 1000) & 0xffffffff

    def key(self, code, pressed):
        self.sent += 1
        self.wl.send(self.keyboard, 1, struct.pack("=III", self.now(), code, int(pressed)))

    def modifiers(self, mask):
        self.wl.send(self.keyboard, 2, struct.pack("=IIII", mask, 0, 0, 0))

    def press(self, code, modifiers=()):
        """One key, with the modifier keys held around it as a person holds them."""
        mask = 0
        for name in modifiers:
            self.key(self.keymap.key_for_name(MODIFIER_KEYS[name][1])[0], True)
            mask |= self.keymap.mask(name)
            self.modifiers(mask)
        self.key(code, True)
        self.key(code, False)
        for name in reversed(modifiers):
            self.key(self.keymap.key_for_name(MODIFIER_KEYS[name][1])[0], False)
            mask &= ~self.keymap.mask(name)
            self.modifiers(mask)
        # One key at a time: a client reads each before the next comes.
        self.wl.roundtrip()

    def type(self, strokes):
        # Every stroke is looked up before the first is typed: nothing is half typed.
        planned = []
        for stroke in strokes:
            if isinstance(stroke, dict):
                for char in stroke["text"]:
                    code, level = self.keymap.key_for_char(char)
                    planned.append((code, ("shift",) if level else ()))
            elif isinstance(stroke, list):
                for name in stroke[:-1]:
                    if name not in MODIFIER_KEYS:
                        raise ValueError("no modifier %r" % name)
                planned.append((self.keymap.key_for_name(stroke[-1])[0], tuple(stroke[:-1])))
            else:
                planned.append((self.keymap.key_for_name(stroke)[0], ()))
        for code, modifiers in planned:
            self.press(code, modifiers)


def serve(keyboard, listener):
    while True:
        client, _ = listener.accept()
        with client, client.makefile("rwb") as stream:
            try:
                keyboard.type(json.loads(stream.readline()))
                answer = "ok %d" % keyboard.sent
            except ValueError as error:
                answer = "error: %s" % error
            stream.write(answer.encode() + b"\n")
            stream.flush()


def main():
    path, report = sys.argv[1], int(sys.argv[2])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    keyboard = VirtualKeyboard(os.environ["WAYLAND_DISPLAY"], Keymap())
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(4)
    os.write(report, b"ready\n")
    os.close(report)
    serve(keyboard, listener)


if __name__ == "__main__":
    main()
