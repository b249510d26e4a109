// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "portalsink.h"

#include <QtCore/QSocketNotifier>

#include <dbus/dbus.h>

#include <cstring>

namespace {

// Plays the portal's side of the conversation over libdbus: start() connects, claims the name and
// hooks the socket into Qt's event loop, and pump() then sorts whatever arrives. File chooser
// calls wait in a queue, oldest first, until takeCall() hands them out; the reply methods answer
// them through send(). Nothing but the destructor may follow a failed start().
const char portalService[] = "org.freedesktop.portal.Desktop";
const char fileChooser[] = "org.freedesktop.portal.FileChooser";
const char requestInterface[] = "org.freedesktop.portal.Request";

} // namespace

PortalSink::~PortalSink()
{
    // The notifier watches the connection's socket, so it goes before that is closed. Calls nobody
    // took still hold a reference, and a private connection must be closed before its last unref.
    delete m_notifier;
    for (DBusMessage *call : m_calls)
        dbus_message_unref(call);
    if (m_connection) {
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
    }
}

bool PortalSink::start(const QByteArray &address)
{
    DBusError error;
    dbus_error_init(&error);
    m_connection = dbus_connection_open_private(address.constData(), &error);
    if (!m_connection || !dbus_bus_register(m_connection, &error)) {
        dbus_error_free(&error);
        return false;
    }
    // Registering on the bus makes libdbus end the process on disconnect, which is switched off
    // here.
    dbus_connection_set_exit_on_disconnect(m_connection, FALSE);
    const int owned
        = dbus_bus_request_name(m_connection, portalService, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    // Without queueing, a name owned elsewhere fails at once; an error returns -1 and lands here
    // too.
    if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        dbus_error_free(&error);
        return false;
    }
    m_uniqueName = QString::fromUtf8(dbus_bus_get_unique_name(m_connection));

    int fd = -1;
    if (!dbus_connection_get_unix_fd(m_connection, &fd))
        return false;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { pump(); });
    return true;
}

DBusMessage *PortalSink::takeCall()
{
    if (m_calls.empty())
        return nullptr;
    DBusMessage *call = m_calls.front();
    m_calls.pop_front();
    return call;
}

void PortalSink::replyPath(DBusMessage *call, const char *path)
{
    DBusMessage *reply = dbus_message_new_method_return(call);
    // libdbus takes the address of the string pointer, not the string itself.
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
    send(reply);
    dbus_message_unref(reply);
}

void PortalSink::replyError(DBusMessage *call)
{
    DBusMessage *reply = dbus_message_new_error(
        call, "org.freedesktop.portal.Error.Failed", "refused by the fuzzers' portal");
    send(reply);
    dbus_message_unref(reply);
}

bool PortalSink::send(DBusMessage *message)
{
    if (!dbus_connection_send(m_connection, message, nullptr))
        return false;
    dbus_connection_flush(m_connection);
    return true;
}

void PortalSink::pump()
{
    do {
        // A zero timeout keeps this from blocking; the outer loop goes round again while read data
        // is still undispatched.
        dbus_connection_read_write(m_connection, 0);
        while (DBusMessage *message = dbus_connection_pop_message(m_connection)) {
            if (dbus_message_is_method_call(message, fileChooser, "OpenFile")
                || dbus_message_is_method_call(message, fileChooser, "SaveFile")) {
                // The popped reference moves into the queue, so continue skips the unref below.
                m_calls.push_back(message);
                continue;
            }
            if (dbus_message_is_method_call(message, requestInterface, "Close")) {
                DBusMessage *reply = dbus_message_new_method_return(message);
                send(reply);
                dbus_message_unref(reply);
            }
            dbus_message_unref(message);
        }
    } while (dbus_connection_get_dispatch_status(m_connection) == DBUS_DISPATCH_DATA_REMAINS);
}
