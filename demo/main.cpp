// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "demooptions.h"
#include "demowindow.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <cstdio>

namespace {

enum ExitStatus { Accepted = 0, Rejected = 1, UsageError = 2, AcceptedWithoutFile = 3 };

// Every platform-theme library mapped into this process, so a caller can tell which one the
// toolkit loaded (and that no other came along).
QStringList mappedThemePlugins()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const int slash = line.indexOf('/');
        if (slash < 0 || !line.contains("/platformthemes/"))
            continue;
        const QString file = QFileInfo(QFile::decodeName(line.mid(slash))).canonicalFilePath();
        if (!file.isEmpty() && !files.contains(file))
            files.append(file);
    }
    return files;
}

void printThemePlugins()
{
    const QStringList files = mappedThemePlugins();
    if (files.isEmpty())
        std::fprintf(stderr, "platformtheme: none\n");
    for (const QString &file : files)
        std::fprintf(stderr, "platformtheme: %s\n", qPrintable(file));
    std::fflush(stderr);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("portal-demo"));

    DemoOptions options;
    const QString error = options.parse(QApplication::arguments());
    if (!error.isEmpty()) {
        std::fprintf(stderr, "portal-demo: %s (see --help)\n", qPrintable(error));
        return UsageError;
    }
    if (options.helpRequested) {
        std::fputs(qPrintable(options.helpText), stdout);
        return Accepted;
    }

    DemoWindow window(options);
    window.show();
    if (options.printWindowId) {
        std::fprintf(stderr, "window: 0x%llx\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stderr);
    }

    QObject::connect(&window, &DemoWindow::dialogFinished, &app,
        [&options](bool accepted, const QStringList &files) {
            QTextStream out(stdout);
            for (const QString &file : files)
                out << file << '\n';
            out.flush();
            if (options.action == DemoOptions::Interactive)
                return;
            if (!accepted)
                QApplication::exit(Rejected);
            else
                QApplication::exit(files.isEmpty() ? AcceptedWithoutFile : Accepted);
        });

    if (options.action != DemoOptions::Interactive) {
        // Once the window is on screen, so the dialog has a parent to sit on.
        QTimer::singleShot(0, &window, [&window, &options] { window.runDialog(options.action); });
    }

    const int status = app.exec();
    if (options.printThemePlugin)
        printThemePlugins();
    return status;
}
