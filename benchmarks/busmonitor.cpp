// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "busmonitor.h"

#include <dbus/dbus.h>

#include <chrono>

namespace {

// Opens a private libdbus connection, turns it into a monitor, and later drains its queue to list
// what one client sent and received. On failure the constructor leaves m_connection null and puts
// the reason in m_error; the reader and the destructor test that pointer first. A name from
// nextMarker() has to be asked about by the client before or while readUntilMarker() runs, since
// the daemon's answer to that call is what ends the reading.
const char busService[] = "org.freedesktop.DBus";

// Replies and errors carry no member on the bus, so the message type names them; calls and signals
// fall through to their member.
QString messageName(DBusMessage *message)
{
    switch (dbus_message_get_type(message)) {
    case DBUS_MESSAGE_TYPE_METHOD_RETURN:
        return QStringLiteral("reply");
    case DBUS_MESSAGE_TYPE_ERROR:
        return QStringLiteral("error");
    default:
        return QString::fromLatin1(dbus_message_get_member(message));
    }
}

QString firstString(DBusMessage *message)
{
    const char *value = nullptr;
    DBusMessageIter args;
    if (!dbus_message_iter_init(message, &args)
        || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING)
        return QString();
    // The pointer obtained here belongs to the message, so the text is copied into a QString
    // before the caller drops its reference.
    dbus_message_iter_get_basic(&args, &value);
    return QString::fromUtf8(value);
}

} // namespace

BusMonitor::BusMonitor(const QByteArray &address)
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *connection = dbus_connection_open_private(address.constData(), &error);
    // Registering sends Hello, which the daemon requires before anything else. A private
    // connection must be closed before its last reference goes.
    if (connection && !dbus_bus_register(connection, &error)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        connection = nullptr;
    }
    if (!connection) {
        m_error = QString::fromUtf8(error.message);
        dbus_error_free(&error);
        return;
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);

    // No rules: every message on the bus; the client's are picked out by name below.
    DBusMessage *call = dbus_message_new_method_call(
        busService, "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    DBusMessageIter args;
    DBusMessageIter rules;
    // BecomeMonitor takes an array of rule strings and a flags word, so the empty array still has
    // to be opened and closed.
    const dbus_uint32_t flags = 0;
    dbus_message_iter_init_append(call, &args);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &rules);
    dbus_message_iter_close_container(&args, &rules);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &flags);
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(connection, call, 10000, &error);
    dbus_message_unref(call);
    if (!reply) {
        m_error = QString::fromUtf8(error.message);
        dbus_error_free(&error);
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return;
    }
    dbus_message_unref(reply);
    // Set only after the daemon accepted the request, so isValid() implies monitoring.
    m_connection = connection;
}

BusMonitor::~BusMonitor()
{
    if (!m_connection)
        return;
    dbus_connection_close(m_connection);
    dbus_connection_unref(m_connection);
}

QString BusMonitor::nextMarker()
{
    return QStringLiteral("org.qxdgdesktopportal.bench.Marker%1").arg(++m_markers);
}

bool BusMonitor::readUntilMarker(
    const QString &uniqueName, const QString &marker, QStringList *messages)
{
    if (!m_connection)
        return false;
    const QByteArray name = uniqueName.toLatin1();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    dbus_uint32_t markerSerial = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        while (DBusMessage *message = dbus_connection_pop_message(m_connection)) {
            const char *sender = dbus_message_get_sender(message);
            const char *destination = dbus_message_get_destination(message);
            const bool sent = qstrcmp(sender, name.constData()) == 0;
            // qstrcmp() accepts null, so a broadcast signal, which has no destination, does not
            // count as received.
            const bool received = qstrcmp(destination, name.constData()) == 0;
            bool counted = sent || received;
            // Zero is not a valid serial, so it stands for "marker not seen yet". If the marker
            // call has serial 42, the read ends at the daemon's message to the client whose reply
            // serial is 42.
            if (sent && markerSerial == 0
                && dbus_message_is_method_call(message, busService, "NameHasOwner")
                && firstString(message) == marker) {
                markerSerial = dbus_message_get_serial(message);
                counted = false;
            } else if (received && markerSerial != 0 && qstrcmp(sender, busService) == 0
                && dbus_message_get_reply_serial(message) == markerSerial) {
                // Messages queued behind the answer stay there for the next call.
                dbus_message_unref(message);
                return true;
            }
            if (counted)
                messages->append(messageName(message));
            dbus_message_unref(message);
        }
        if (!dbus_connection_read_write(m_connection, 100))
            return false;
    }
    return false;
}
