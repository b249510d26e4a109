// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "gdbusmarker.h"

// Makes a blocking NameHasOwner call on the given connection and returns whether a reply came
// within ten seconds; the boolean in the reply is dropped, so false means a failed call.
bool askBusOverGDBus(GDBusConnection *bus, const QString &name)
{
    GVariant *reply
        = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.toUtf8().constData()),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}
