// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// The least a client of the file chooser can do, written with libdbus by hand on a connection
// of its own: add a match rule for Response on the request path it predicts, send OpenFile
// without asking for a reply, read until Response comes, remove the rule. It neither checks
// who sent Response nor notices a portal that leaves the bus.
#include "roundtripclient.h"

#include <dbus/dbus.h>

#include <chrono>

namespace {

// Builds the OpenFile call, waits for its Response and unpacks the URIs, using libdbus message
// iterators throughout. makeLibdbusClient() opens the private connection and hands it to
// LibdbusClient, which closes it in its destructor. openFile() depends on order: the match rule is
// sent before the call, and both use the same token, so that the Response path is known in
// advance. A timeout, a lost connection and a refused dialog all end in an empty list.
const char portalService[] = "org.freedesktop.portal.Desktop";
const char busService[] = "org.freedesktop.DBus";
const char busPath[] = "/org/freedesktop/DBus";
const std::chrono::seconds dialogTimeout(10);

// Appends one {sv} entry. `value` is the address of the value, so for a string it is the address
// of a char pointer. The variant's signature is the type code alone, for example "b" for a
// boolean, so this works for basic types but not containers. The inner container has to be closed
// before the outer one.
void appendEntry(DBusMessageIter *dict, const char *key, int type, const void *value)
{
    const char signature[] = { char(type), '\0' };
    DBusMessageIter entry;
    DBusMessageIter variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// The URIs of a Response (u, a{sv}) that answered 0.
QList<QUrl> chosenFiles(DBusMessage *response)
{
    QList<QUrl> files;
    DBusMessageIter args;
    if (!dbus_message_iter_init(response, &args)
        || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_UINT32)
        return files;
    dbus_uint32_t code = 2;
    dbus_message_iter_get_basic(&args, &code);
    // A non-zero code gives an empty list without looking at the results.
    if (code != 0 || !dbus_message_iter_next(&args)
        || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY)
        return files;
    DBusMessageIter dict;
    for (dbus_message_iter_recurse(&args, &dict);
         dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&dict)) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&dict, &entry);
        const char *key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        // The iterator starts on the key; the step to the next element puts it on the variant.
        if (qstrcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry))
            continue;
        DBusMessageIter variant;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY)
            continue;
        DBusMessageIter uris;
        // At the end of an array the argument type is no longer a string, so an empty array ends
        // the loop at once.
        for (dbus_message_iter_recurse(&variant, &uris);
             dbus_message_iter_get_arg_type(&uris) == DBUS_TYPE_STRING;
             dbus_message_iter_next(&uris)) {
            const char *uri = nullptr;
            dbus_message_iter_get_basic(&uris, &uri);
            files.append(QUrl(QString::fromUtf8(uri), QUrl::TolerantMode));
        }
    }
    return files;
}

class LibdbusClient : public RoundTripClient
{
public:
    explicit LibdbusClient(DBusConnection *connection) : m_connection(connection) { }
    ~LibdbusClient() override
    {
        // libdbus requires a private connection to be closed explicitly before the last reference
        // is dropped.
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
    }

    QList<QUrl> openFile() override
    {
        // The serial gives each dialog its own request path. With the unique name ":1.42", the
        // first call drops the colon, turns the dot into an underscore, and gets
        // "/org/freedesktop/portal/desktop/request/1_42/libdbus1".
        const QByteArray token = "libdbus" + QByteArray::number(++m_serial);
        QByteArray sender = QByteArray(dbus_bus_get_unique_name(m_connection)).mid(1);
        sender.replace('.', '_');
        const QByteArray path = "/org/freedesktop/portal/desktop/request/" + sender + '/' + token;
        const QByteArray rule = "type='signal',sender='" + QByteArray(portalService)
            + "',interface='org.freedesktop.portal.Request',member='Response',path='" + path + '\'';
        // With no error argument libdbus does not wait for the daemon's answer. The rule still
        // takes effect before OpenFile is handled, because the daemon reads one connection's
        // messages in order.
        dbus_bus_add_match(m_connection, rule.constData(), nullptr);

        DBusMessage *call = dbus_message_new_method_call(portalService,
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser", "OpenFile");
        const char *parent = "x11:0";
        const char *title = "";
        const char *tokenValue = token.constData();
        // libdbus reads a boolean as a 32-bit dbus_bool_t, so the address of a C++ bool would not
        // do here.
        const dbus_bool_t yes = TRUE;
        const dbus_bool_t no = FALSE;
        DBusMessageIter args;
        DBusMessageIter options;
        dbus_message_iter_init_append(call, &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options);
        appendEntry(&options, "modal", DBUS_TYPE_BOOLEAN, &yes);
        appendEntry(&options, "multiple", DBUS_TYPE_BOOLEAN, &no);
        appendEntry(&options, "handle_token", DBUS_TYPE_STRING, &tokenValue);
        dbus_message_iter_close_container(&args, &options);
        // With no reply requested, a call the portal rejects shows up only as a timeout.
        dbus_message_set_no_reply(call, TRUE);
        // This queues the message; the read_write call in the loop below does the remaining
        // sending.
        dbus_connection_send(m_connection, call, nullptr);
        dbus_message_unref(call);

        QList<QUrl> files;
        bool responded = false;
        const auto deadline = std::chrono::steady_clock::now() + dialogTimeout;
        // Waiting in slices of 100 ms lets the deadline be checked while the bus is silent; a
        // closed connection ends the loop early.
        while (!responded && std::chrono::steady_clock::now() < deadline
            && dbus_connection_read_write(m_connection, 100)) {
            while (DBusMessage *message = dbus_connection_pop_message(m_connection)) {
                // Other messages arrive on this connection too, such as the daemon's own signals,
                // so both the signal and its path must match. The rest are released unread.
                if (dbus_message_is_signal(message, "org.freedesktop.portal.Request", "Response")
                    && qstrcmp(dbus_message_get_path(message), path.constData()) == 0) {
                    files = chosenFiles(message);
                    responded = true;
                }
                dbus_message_unref(message);
            }
        }
        // Removing the rule does not wait for an answer either, so the flush is what makes sure it
        // is written out before returning.
        dbus_bus_remove_match(m_connection, rule.constData(), nullptr);
        dbus_connection_flush(m_connection);
        return files;
    }

    QString uniqueName() const override
    {
        return QString::fromLatin1(dbus_bus_get_unique_name(m_connection));
    }

    bool askBus(const QString &name) override
    {
        DBusMessage *call
            = dbus_message_new_method_call(busService, busPath, busService, "NameHasOwner");
        const QByteArray utf8 = name.toUtf8();
        const char *value = utf8.constData();
        dbus_message_append_args(call, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID);
        DBusError error;
        dbus_error_init(&error);
        DBusMessage *reply
            = dbus_connection_send_with_reply_and_block(m_connection, call, 10000, &error);
        dbus_message_unref(call);
        // Freeing an error that was never set is allowed, so both outcomes share this line.
        dbus_error_free(&error);
        if (!reply)
            return false;
        dbus_message_unref(reply);
        return true;
    }

private:
    DBusConnection *m_connection;
    quint64 m_serial = 0;
};

} // namespace

RoundTripClientPtr makeLibdbusClient(QString *why)
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!connection) {
        *why = QStringLiteral("libdbus could not connect to the session bus: %1")
                   .arg(QString::fromUtf8(error.message));
        dbus_error_free(&error);
        return nullptr;
    }
    // dbus_bus_get_private() makes libdbus exit the process when the bus goes away; with that off,
    // the loss shows as a failed read or call.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return RoundTripClientPtr(new LibdbusClient(connection));
}
