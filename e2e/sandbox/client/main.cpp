// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// A Qt application as a sandboxed one is written: it asks QFileDialog for a file and then reads
// or writes that file itself, through whatever path the dialog handed back. It reports, as one
// JSON object on standard output, what it was given, what it read or wrote, and every
// platform-theme library mapped into it with a digest of that file's bytes.
//
//   sandbox-client open [--dialog-title TEXT] [--dir FOLDER] [--probe PATH]
//   sandbox-client save [--dialog-title TEXT] --file-name NAME --content TEXT [--save-file]
//
// Exit status: 0 accepted and the file read or written, 1 rejected, 2 bad command line,
// 4 accepted but the file could not be read or written.

#include "mappedthemeplugins.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

#include <cstdio>

namespace {

enum ExitStatus { Accepted = 0, Rejected = 1, UsageError = 2, FileError = 4 };

QString sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// The platform-theme libraries as this process sees them: their paths inside the sandbox, and
// what their bytes are, for the caller outside to compare with the file it built.
QJsonArray themePluginsWithDigests()
{
    QJsonArray plugins;
    const QStringList files = mappedThemePlugins();
    for (const QString &file : files)
        plugins.append(QJsonObject {
            { QStringLiteral("file"), file }, { QStringLiteral("sha256"), sha256Of(file) } });
    return plugins;
}

QString writeFile(const QString &path, const QByteArray &content, bool throughSaveFile)
{
    if (throughSaveFile) {
        // A temporary file beside the target, renamed over it on commit().
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()
            || !file.commit())
            return file.errorString();
        return QString();
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size())
        return file.errorString();
    file.close();
    return QString();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sandbox-client"));

    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("open or save"));
    // Not --title: the xcb platform takes that for itself.
    const QCommandLineOption titleOption(
        QStringLiteral("dialog-title"), QStringLiteral("Dialog title."), QStringLiteral("text"));
    const QCommandLineOption dirOption(QStringLiteral("dir"),
        QStringLiteral("Folder the dialog starts in."), QStringLiteral("folder"));
    const QCommandLineOption nameOption(QStringLiteral("file-name"),
        QStringLiteral("Name the save dialog suggests."), QStringLiteral("name"));
    const QCommandLineOption contentOption(QStringLiteral("content"),
        QStringLiteral("Text to write into the chosen file."), QStringLiteral("text"));
    const QCommandLineOption saveFileOption(QStringLiteral("save-file"),
        QStringLiteral("Write through QSaveFile (a temporary file, then a rename)."));
    const QCommandLineOption probeOption(QStringLiteral("probe"),
        QStringLiteral("Report whether PATH exists here, without any dialog's help."),
        QStringLiteral("path"));
    parser.addOptions(
        { probeOption, titleOption, dirOption, nameOption, contentOption, saveFileOption });
    if (!parser.parse(QApplication::arguments()) || parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "sandbox-client: open or save, see the source\n");
        return UsageError;
    }
    const QString action = parser.positionalArguments().first();
    const bool save = action == QLatin1String("save");
    if (!save && action != QLatin1String("open")) {
        std::fprintf(stderr, "sandbox-client: unknown action\n");
        return UsageError;
    }

    // No parent: the client has no window of its own on the dialog's display.
    QFileDialog dialog;
    if (parser.isSet(titleOption))
        dialog.setWindowTitle(parser.value(titleOption));
    if (parser.isSet(dirOption))
        dialog.setDirectory(parser.value(dirOption));
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(parser.value(nameOption));
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;

    QJsonObject report { { QStringLiteral("accepted"), accepted } };
    if (parser.isSet(probeOption))
        report.insert(QStringLiteral("probe"), QFileInfo::exists(parser.value(probeOption)));
    int status = accepted ? Accepted : Rejected;
    const QStringList files = accepted ? dialog.selectedFiles() : QStringList();
    report.insert(QStringLiteral("files"), QJsonArray::fromStringList(files));
    if (accepted && !files.isEmpty()) {
        const QString path = files.first();
        if (save) {
            const QString error = writeFile(
                path, parser.value(contentOption).toUtf8(), parser.isSet(saveFileOption));
            if (!error.isEmpty()) {
                report.insert(QStringLiteral("error"), error);
                status = FileError;
            }
        } else {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                report.insert(QStringLiteral("content"), QString::fromUtf8(file.readAll()));
            } else {
                report.insert(QStringLiteral("error"), file.errorString());
                status = FileError;
            }
        }
    }
    report.insert(QStringLiteral("plugins"), themePluginsWithDigests());

    const QByteArray out = QJsonDocument(report).toJson(QJsonDocument::Compact);
    std::fwrite(out.constData(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return status;
}
