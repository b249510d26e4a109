// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// The dialog's strings into the portal request: titles, accept labels, name and MIME type
// filters, folders and selected files, any characters, through the helper's public interface,
// the request assembly and QtDBus's marshalling, as the portal reads them off the bus.

#include "fuzzharness.h"
#include "portalsink.h"
#include "qxdgdesktopportalfiledialog.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <dbus/dbus.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

using FuzzHarness::fail;

namespace {

// Turns up to 200 fuzz bytes into a QString in one of three ways. The form is drawn before the
// bytes, so the same input always gives the same string and a failure can be replayed.
QString takeString(FuzzedDataProvider &data)
{
    const int form = data.ConsumeIntegralInRange(0, 2);
    const std::string bytes = data.ConsumeRandomLengthString(200);
    switch (form) {
    case 0:
        return QString::fromUtf8(bytes.data(), int(bytes.size()));
    case 1:
        return QString::fromLocal8Bit(bytes.data(), int(bytes.size()));
    default: {
        // Any UTF-16 at all: lone surrogates, NULs, non-characters.
        QString text(int(bytes.size() / 2), Qt::Uninitialized);
        for (int i = 0; i < text.size(); ++i)
            text[i] = QChar(ushort(uchar(bytes[2 * i]) | uchar(bytes[2 * i + 1]) << 8));
        return text;
    }
    }
}

// Covers a local path, loosely parsed text, percent-encoded bytes and, in the last case, an empty
// QUrl, so callers must expect invalid URLs as well as odd ones.
QUrl takeUrl(FuzzedDataProvider &data)
{
    switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return QUrl::fromLocalFile(takeString(data));
    case 1:
        return QUrl(takeString(data), QUrl::TolerantMode);
    case 2:
        return QUrl::fromEncoded(QByteArray::fromStdString(data.ConsumeRandomLengthString(200)));
    default:
        return QUrl();
    }
}

QString takeNameFilter(FuzzedDataProvider &data)
{
    // About half the filters are free text, with or without parentheses.
    if (data.ConsumeBool())
        return takeString(data);
    // Mostly in Qt's own form, "name (pattern pattern)", so that the parsing behind
    // the match is reached as often as the match itself.
    QStringList patterns;
    // Zero patterns is a case of its own: it gives "name ()", a filter with nothing to match. With
    // the name "X" and the patterns "*.a" and "*.b" the result is "X (*.a *.b)".
    const int count = data.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i)
        patterns.append(takeString(data));
    return takeString(data) + QLatin1String(" (") + patterns.join(QLatin1Char(' '))
        + QLatin1Char(')');
}

QString takeMimeType(FuzzedDataProvider &data)
{
    // Real types let the MIME database find something, which random text would hardly ever do; the
    // empty string at the end is a deliberate edge case.
    static const char *const known[] = { "text/plain", "image/png", "application/pdf",
        "inode/directory", "application/octet-stream", "image/svg+xml", "text/x-c++src", "" };
    if (data.ConsumeBool())
        return QString::fromLatin1(
            known[data.ConsumeIntegralInRange<size_t>(0, std::size(known) - 1)]);
    return takeString(data);
}

// What a QString becomes on the wire: UTF-8, cut at the first NUL, as libdbus takes C strings.
QByteArray onWire(const QString &text)
{
    // The cut matters for comparison: a title of "ab", NUL, "cd" is expected back as "ab". Without
    // it checkCall() would report a mismatch for every string with a NUL inside.
    const QByteArray utf8 = text.toUtf8();
    const int nul = utf8.indexOf('\0');
    return nul < 0 ? utf8 : utf8.left(nul);
}

QByteArray signatureOf(DBusMessageIter *it)
{
    // libdbus allocates this string for the caller, so it is copied into the QByteArray first and
    // then released with dbus_free().
    char *signature = dbus_message_iter_get_signature(it);
    const QByteArray result(signature);
    dbus_free(signature);
    return result;
}

// The iterator must stand on a string. libdbus hands out a pointer into the message itself, so the
// text is copied and stays valid after the message is released.
QByteArray stringOf(DBusMessageIter *it)
{
    const char *text = nullptr;
    dbus_message_iter_get_basic(it, &text);
    return QByteArray(text);
}

bool boolOf(DBusMessageIter *it)
{
    // libdbus writes a 32-bit dbus_bool_t here; reading straight into a one-byte bool would
    // overwrite the memory beside it.
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(it, &value);
    return value;
}

// Steps into the array first, as dbus_message_iter_get_fixed_array() needs an iterator on an
// element. The explicit length keeps a trailing NUL in the result, which checkCall() looks for.
QByteArray bytesOf(DBusMessageIter *it)
{
    DBusMessageIter array;
    dbus_message_iter_recurse(it, &array);
    const char *bytes = nullptr;
    int length = 0;
    dbus_message_iter_get_fixed_array(&array, &bytes, &length);
    return QByteArray(bytes, length);
}

// The portal refuses the whole call for a filter without a name, without rules, with a rule
// of another kind or with an empty pattern.
void checkFilters(DBusMessageIter *value)
{
    DBusMessageIter filters;
    dbus_message_iter_recurse(value, &filters);
    // The argument type stops being a struct after the last element, which ends the loop; an empty
    // array skips it altogether.
    while (dbus_message_iter_get_arg_type(&filters) == DBUS_TYPE_STRUCT) {
        DBusMessageIter filter;
        dbus_message_iter_recurse(&filters, &filter);
        const QByteArray name = stringOf(&filter);
        if (name.isEmpty())
            fail(QStringLiteral("a filter without a name was sent"));
        dbus_message_iter_next(&filter);
        DBusMessageIter rules;
        dbus_message_iter_recurse(&filter, &rules);
        int count = 0;
        while (dbus_message_iter_get_arg_type(&rules) == DBUS_TYPE_STRUCT) {
            DBusMessageIter rule;
            dbus_message_iter_recurse(&rules, &rule);
            dbus_uint32_t kind = 0;
            dbus_message_iter_get_basic(&rule, &kind);
            dbus_message_iter_next(&rule);
            if (kind > 1)
                fail(QStringLiteral("a filter rule of kind %1 was sent").arg(kind));
            if (stringOf(&rule).isEmpty())
                fail(QStringLiteral("a filter rule with an empty pattern was sent"));
            ++count;
            dbus_message_iter_next(&rules);
        }
        if (count == 0)
            fail(QStringLiteral("filter '%1' was sent without rules").arg(QString::fromUtf8(name)));
        dbus_message_iter_next(&filters);
    }
}

// What the request must contain, filled in by LLVMFuzzerTestOneInput() as it sets the dialog up
// and compared by checkCall(). The strings are kept in the form onWire() gives them.
struct Expected
{
    bool save = false;
    bool modal = false;
    bool multiple = false;
    bool directory = false;
    QByteArray title;
    // Kept apart from the text, because a label that starts with a NUL is not empty as a QString
    // but arrives as an empty string: the option must then be sent, with "" as its value.
    bool hasAcceptLabel = false;
    QByteArray acceptLabel;
};

void checkCall(DBusMessage *call, const Expected &expected)
{
    const char *member = dbus_message_get_member(call);
    if (qstrcmp(member, expected.save ? "SaveFile" : "OpenFile") != 0)
        fail(QStringLiteral("the dialog went out as %1").arg(QLatin1String(member)));
    // Comes before any argument is read, since the iterator calls below rely on this layout:
    // parent window, title, then the options.
    if (qstrcmp(dbus_message_get_signature(call), "ssa{sv}") != 0)
        fail(QStringLiteral("the call has the signature %1")
                 .arg(QLatin1String(dbus_message_get_signature(call))));

    DBusMessageIter args;
    dbus_message_iter_init(call, &args);
    if (!stringOf(&args).isEmpty())
        fail(QStringLiteral("a dialog without a parent names one"));
    dbus_message_iter_next(&args);
    if (stringOf(&args) != expected.title)
        fail(QStringLiteral("the title did not arrive as it was set"));
    dbus_message_iter_next(&args);

    // Every option the dialog may send, with its D-Bus type. A new option in the request has to be
    // added here, or it is reported as unknown.
    static const QHash<QByteArray, QByteArray> known = {
        { "accept_label", "s" },
        { "modal", "b" },
        { "multiple", "b" },
        { "current_folder", "ay" },
        { "current_file", "ay" },
        { "current_name", "s" },
        { "directory", "b" },
        { "filters", "a(sa(us))" },
        { "current_filter", "(sa(us))" },
        { "handle_token", "s" },
    };
    static const QRegularExpression token(QStringLiteral("^qt[0-9]+$"));
    QSet<QByteArray> seen;
    DBusMessageIter options;
    dbus_message_iter_recurse(&args, &options);
    while (dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&options, &entry);
        const QByteArray key = stringOf(&entry);
        dbus_message_iter_next(&entry);
        DBusMessageIter value;
        // The entry's value is a variant; stepping into it makes signatureOf() report the type
        // inside instead of "v".
        dbus_message_iter_recurse(&entry, &value);
        const QString keyText = QString::fromUtf8(key);
        if (!known.contains(key))
            fail(QStringLiteral("unknown option %1").arg(keyText));
        if (seen.contains(key))
            fail(QStringLiteral("option %1 sent twice").arg(keyText));
        seen.insert(key);
        // The type is compared before the branches below, because stringOf(), boolOf() and
        // bytesOf() read the value without checking it.
        if (signatureOf(&value) != known.value(key))
            fail(QStringLiteral("option %1 has the type %2")
                     .arg(keyText, QString::fromLatin1(signatureOf(&value))));

        if (key == "accept_label") {
            if (!expected.hasAcceptLabel || stringOf(&value) != expected.acceptLabel)
                fail(QStringLiteral("the accept label did not arrive as it was set"));
        } else if (key == "modal") {
            if (boolOf(&value) != expected.modal)
                fail(QStringLiteral("modal is wrong"));
        } else if (key == "multiple") {
            if (boolOf(&value) != expected.multiple)
                fail(QStringLiteral("multiple is wrong"));
        } else if (key == "directory") {
            // This option is either true or left out: false is as wrong as sending it for a dialog
            // that picks files.
            if (!boolOf(&value) || !expected.directory)
                fail(QStringLiteral("directory is wrong"));
        } else if (key == "current_folder" || key == "current_file") {
            if (key == "current_file" && !expected.save)
                fail(QStringLiteral("an open dialog sent %1").arg(keyText));
            if (!bytesOf(&value).endsWith('\0'))
                fail(QStringLiteral("%1 is not NUL-terminated").arg(keyText));
        } else if (key == "current_name") {
            if (!expected.save || stringOf(&value).isEmpty())
                fail(QStringLiteral("current_name is wrong"));
        } else if (key == "handle_token") {
            if (!token.match(QString::fromUtf8(stringOf(&value))).hasMatch())
                fail(QStringLiteral("handle token '%1'").arg(QString::fromUtf8(stringOf(&value))));
        } else if (key == "filters") {
            checkFilters(&value);
        }
        dbus_message_iter_next(&options);
    }
    // These three belong in every request, even when modal and multiple are false.
    for (const char *always : { "modal", "multiple", "handle_token" }) {
        if (!seen.contains(always))
            fail(QStringLiteral("option %1 is missing").arg(QLatin1String(always)));
    }
    // A label sent without being expected has failed in the loop already, so a difference here
    // means one that was left out. The same holds for directory below.
    if (expected.hasAcceptLabel != seen.contains("accept_label"))
        fail(QStringLiteral("accept_label is missing"));
    if (expected.directory != seen.contains("directory"))
        fail(QStringLiteral("directory is missing"));
    // The selected filter, or else the first one, is the one the chooser starts on.
    if (seen.contains("current_filter") != seen.contains("filters"))
        fail(QStringLiteral("current_filter is not sent exactly with the filters"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzHarness::initialize(argc, argv);
    return 0;
}

// One input is one showing: draw the settings, note in Expected what they should lead to, show the
// dialog, check the call, refuse it and check how the dialog ended.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    Expected expected;

    const QSharedPointer<QFileDialogOptions> options = QFileDialogOptions::create();
    const auto fileMode = QFileDialogOptions::FileMode(data.ConsumeIntegralInRange(0, 4));
    options->setFileMode(fileMode);
    // Depends on the file mode alone, not on the accept mode: a save dialog in ExistingFiles mode
    // is expected to send multiple as true too.
    expected.multiple = fileMode == QFileDialogOptions::ExistingFiles;
    expected.directory = fileMode == QFileDialogOptions::Directory
        || fileMode == QFileDialogOptions::DirectoryOnly;
    expected.save = data.ConsumeBool();
    options->setAcceptMode(
        expected.save ? QFileDialogOptions::AcceptSave : QFileDialogOptions::AcceptOpen);
    if (data.ConsumeBool()) {
        const QString title = takeString(data);
        options->setWindowTitle(title);
        expected.title = onWire(title);
    }
    if (data.ConsumeBool()) {
        const QString label = takeString(data);
        options->setLabelText(QFileDialogOptions::Accept, label);
        // Tested on the QString before onWire() cuts it; an empty label counts as none set.
        expected.hasAcceptLabel = !label.isEmpty();
        expected.acceptLabel = onWire(label);
    }
    QStringList nameFilters;
    for (int i = data.ConsumeIntegralInRange(0, 5); i > 0; --i)
        nameFilters.append(takeNameFilter(data));
    options->setNameFilters(nameFilters);
    QStringList mimeTypeFilters;
    for (int i = data.ConsumeIntegralInRange(0, 4); i > 0; --i)
        mimeTypeFilters.append(takeMimeType(data));
    options->setMimeTypeFilters(mimeTypeFilters);
    if (data.ConsumeBool())
        options->setInitialDirectory(takeUrl(data));
    const auto modality = Qt::WindowModality(data.ConsumeIntegralInRange(0, 2));
    // Window modal and application modal both go out as modal; the request has only the one flag.
    expected.modal = modality != Qt::NonModal;

    auto *dialog = new QXdgDesktopPortalFileDialog;
    dialog->setOptions(options);
    for (int i = data.ConsumeIntegralInRange(0, 3); i > 0; --i)
        dialog->selectFile(takeUrl(data));
    if (data.ConsumeBool())
        dialog->setDirectory(takeUrl(data));
    // The emptiness test comes first because the range below would otherwise run from 0 to -1.
    if (!nameFilters.isEmpty() && data.ConsumeBool()) {
        dialog->selectNameFilter(
            nameFilters.at(data.ConsumeIntegralInRange(0, int(nameFilters.size()) - 1)));
    }

    FuzzHarness::Ends ends;
    DBusMessage *call = FuzzHarness::showAndTakeCall(dialog, modality, ends);
    PortalSink &portal = FuzzHarness::sink();
    checkCall(call, expected);
    // The reply is made from the call, so the reference is given up only afterwards.
    portal.replyError(call);
    dbus_message_unref(call);

    // The wait returns at the first end; settling before the counts are read gives a second end,
    // or a second call, the chance to show up.
    FuzzHarness::waitUntil([&] { return ends.total() > 0; }, "the refused dialog to end");
    FuzzHarness::settle();
    if (ends.accepted != 0 || ends.rejected != 1)
        fail(QStringLiteral("a refused dialog ended %1 times accepted, %2 times rejected")
                 .arg(ends.accepted)
                 .arg(ends.rejected));
    if (portal.hasCall())
        fail(QStringLiteral("one showing sent two calls"));
    // Deleted by hand, as nothing else owns it, and settled again so that leftover events do not
    // run into the next input.
    delete dialog;
    FuzzHarness::settle();
    return 0;
}
