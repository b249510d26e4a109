// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// The portal's answer into the selection: the input is the body of a Response signal
// (ua{sv}, little-endian wire format), sent raw on the request's path once the helper's call
// has been answered. Whatever the results hold, the dialog ends exactly once, accepts only a
// non-empty list of strings under "uris" and then selects exactly those, and otherwise keeps
// its selection.

#include "fuzzharness.h"
#include "portalsink.h"
#include "qxdgdesktopportalfiledialog.h"

#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <dbus/dbus.h>

#include <cstring>

using FuzzHarness::fail;

namespace {

const char requestInterface[] = "org.freedesktop.portal.Request";

QString textOf(const QList<QUrl> &urls)
{
    QStringList texts;
    for (const QUrl &url : urls)
        texts.append(url.toString());
    return QLatin1Char('[') + texts.join(QLatin1String(", ")) + QLatin1Char(']');
}

// A signal message to destination on path, whose body is exactly the given bytes, as a
// well-formed message; null when the bytes are not a valid ua{sv} body.
DBusMessage *responseWithBody(
    const char *destination, const char *path, const uint8_t *body, size_t size)
{
    DBusMessage *templ = dbus_message_new_signal(path, requestInterface, "Response");
    dbus_message_set_destination(templ, destination);
    dbus_message_set_serial(templ, 1);
    DBusMessageIter args;
    dbus_message_iter_init_append(templ, &args);
    const dbus_uint32_t response = 0;
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &response);
    DBusMessageIter results;
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &results);
    dbus_message_iter_close_container(&args, &results);

    char *wire = nullptr;
    int wireSize = 0;
    const bool marshalled = dbus_message_marshal(templ, &wire, &wireSize);
    dbus_message_unref(templ);
    if (!marshalled)
        fail(QStringLiteral("could not marshal the template message"));
    if (wire[0] != 'l')
        fail(QStringLiteral("the template is not little-endian"));
    quint32 templateBody = 0;
    memcpy(&templateBody, wire + 4, 4);
    const int headerSize = wireSize - int(templateBody);

    QByteArray message(wire, headerSize);
    dbus_free(wire);
    message.append(reinterpret_cast<const char *>(body), int(size));
    const quint32 bodySize = quint32(size);
    memcpy(message.data() + 4, &bodySize, 4);

    DBusError error;
    dbus_error_init(&error);
    DBusMessage *result = dbus_message_demarshal(message.constData(), message.size(), &error);
    dbus_error_free(&error);
    return result;
}

// What the results say, read with libdbus and not with the code under test.
struct Answer
{
    dbus_uint32_t response = 0;
    bool hasUris = false;
    bool urisAreStrings = false;
    QStringList uris;
};

Answer readAnswer(DBusMessage *message)
{
    Answer answer;
    DBusMessageIter args;
    dbus_message_iter_init(message, &args);
    dbus_message_iter_get_basic(&args, &answer.response);
    dbus_message_iter_next(&args);
    DBusMessageIter results;
    dbus_message_iter_recurse(&args, &results);
    while (dbus_message_iter_get_arg_type(&results) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&results, &entry);
        const char *key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        // The same key twice: the later entry is the one the map keeps in front.
        if (qstrcmp(key, "uris") == 0) {
            DBusMessageIter value;
            dbus_message_iter_recurse(&entry, &value);
            char *signature = dbus_message_iter_get_signature(&value);
            answer.hasUris = true;
            answer.urisAreStrings = qstrcmp(signature, "as") == 0;
            dbus_free(signature);
            answer.uris.clear();
            if (answer.urisAreStrings) {
                DBusMessageIter strings;
                dbus_message_iter_recurse(&value, &strings);
                while (dbus_message_iter_get_arg_type(&strings) == DBUS_TYPE_STRING) {
                    const char *uri = nullptr;
                    dbus_message_iter_get_basic(&strings, &uri);
                    answer.uris.append(QString::fromUtf8(uri));
                    dbus_message_iter_next(&strings);
                }
            }
        }
        dbus_message_iter_next(&results);
    }
    return answer;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzHarness::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    // Bodies that libdbus would not send are of no use; find them before any dialog runs, and
    // keep them out of the corpus.
    DBusMessage *probe = responseWithBody(":1.0", "/probe", bytes, size);
    if (!probe)
        return -1;
    if (qstrcmp(dbus_message_get_signature(probe), "ua{sv}") != 0)
        fail(QStringLiteral("the probe lost its signature"));
    const Answer answer = readAnswer(probe);
    dbus_message_unref(probe);

    auto *dialog = new QXdgDesktopPortalFileDialog;
    dialog->setOptions(QFileDialogOptions::create());
    dialog->selectFile(QUrl::fromLocalFile(QStringLiteral("/tmp/chosen before.txt")));
    const QList<QUrl> before = dialog->selectedFiles();
    FuzzHarness::Ends ends;
    DBusMessage *call = FuzzHarness::showAndTakeCall(dialog, Qt::ApplicationModal, ends);
    PortalSink &portal = FuzzHarness::sink();

    // The path the portal itself would answer with.
    const char *token = nullptr;
    DBusMessageIter args;
    dbus_message_iter_init(call, &args);
    dbus_message_iter_next(&args);
    dbus_message_iter_next(&args);
    DBusMessageIter options;
    dbus_message_iter_recurse(&args, &options);
    while (dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&options, &entry);
        const char *key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (qstrcmp(key, "handle_token") == 0) {
            dbus_message_iter_next(&entry);
            DBusMessageIter value;
            dbus_message_iter_recurse(&entry, &value);
            dbus_message_iter_get_basic(&value, &token);
        }
        dbus_message_iter_next(&options);
    }
    if (!token)
        fail(QStringLiteral("the call has no handle token"));
    const QByteArray caller = dbus_message_get_sender(call);
    const QByteArray path = "/org/freedesktop/portal/desktop/request/"
        + caller.mid(1).replace('.', '_') + '/' + token;
    portal.replyPath(call, path.constData());
    dbus_message_unref(call);

    DBusMessage *response = responseWithBody(caller.constData(), path.constData(), bytes, size);
    if (!response)
        fail(QStringLiteral("a valid body became invalid on another path"));
    if (!portal.send(response))
        fail(QStringLiteral("libdbus refused to send a valid message"));
    dbus_message_unref(response);

    FuzzHarness::waitUntil([&] { return ends.total() > 0; }, "the answered dialog to end");
    FuzzHarness::settle();
    if (ends.total() != 1)
        fail(QStringLiteral("one answer ended the dialog %1 times").arg(ends.total()));

    const QList<QUrl> selected = dialog->selectedFiles();
    QList<QUrl> expected = before;
    bool accept = true;
    if (answer.response != 0) {
        accept = false;
    } else if (!answer.hasUris || !answer.urisAreStrings || answer.uris.isEmpty()) {
        // No file chosen: rejected like any other failure, with the selection kept.
        accept = false;
    } else {
        expected.clear();
        for (const QString &uri : answer.uris)
            expected.append(QUrl(uri, QUrl::TolerantMode));
    }
    if ((ends.accepted == 1) != accept)
        fail(QStringLiteral("the dialog was %1 for response %2")
                 .arg(ends.accepted ? QLatin1String("accepted") : QLatin1String("rejected"))
                 .arg(answer.response));
    if (selected != expected)
        fail(QStringLiteral("selected %1 instead of %2").arg(textOf(selected), textOf(expected)));

    delete dialog;
    FuzzHarness::settle();
    return 0;
}
