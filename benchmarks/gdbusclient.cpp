// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "gdbusclient.h"

namespace {

// Holds the connection shared by the GDBus clients and runs the default main context until a
// callback sets a flag. A timer bounds each wait, and its callback reports through a second flag
// on the waiting function's stack.
const guint dialogTimeoutMs = 10000;

gboolean timedOut(gpointer data)
{
    *static_cast<bool *>(data) = true;
    return G_SOURCE_REMOVE;
}

} // namespace

GDBusClient::~GDBusClient()
{
    g_object_unref(m_bus);
}

QString GDBusClient::uniqueName() const
{
    return QString::fromLatin1(g_dbus_connection_get_unique_name(m_bus));
}

bool GDBusClient::askBus(const QString &name)
{
    GVariant *reply
        = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.toUtf8().constData()),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    // Only the round trip matters, so the boolean in the reply is not read.
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

GDBusConnection *GDBusClient::sessionBus(QString *why)
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        *why = QStringLiteral("GDBus could not connect to the session bus: %1")
                   .arg(QString::fromUtf8(error->message));
        g_error_free(error);
    }
    return bus;
}

bool GDBusClient::waitUntil(const bool *done)
{
    bool late = false;
    const guint timeout = g_timeout_add(dialogTimeoutMs, timedOut, &late);
    // Each iteration may block; the timer guarantees a wake-up.
    while (!*done && !late)
        g_main_context_iteration(nullptr, TRUE);
    // A timer that fired has removed itself; one still pending must go before `late` leaves scope.
    if (!late)
        g_source_remove(timeout);
    return *done;
}
