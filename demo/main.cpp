// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "demooptions.h"
#include "demowindow.h"
#include "mappedthemeplugins.h"

#include <QtCore/QSocketNotifier>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

enum ExitStatus { Accepted = 0, Rejected = 1, UsageError = 2, AcceptedWithoutFile = 3 };

// Every platform-theme library mapped into this process, so a caller can tell which one Qt
// loaded (and that no other came along).
void printThemePlugins()
{
    const QStringList files = mappedThemePlugins();
    if (files.isEmpty())
        std::fprintf(stderr, "platformtheme: none\n");
    for (const QString &file : files)
        std::fprintf(stderr, "platformtheme: %s\n", qPrintable(file));
    std::fflush(stderr);
}

int signalPipe[2] = { -1, -1 };

void writeSignalByte(int)
{
    const char byte = 1;
    const ssize_t written = ::write(signalPipe[0], &byte, 1);
    (void)written;
}

// Answers --help without the GUI application, which needs a display to exist at all. Only
// help is taken from this reading: Qt's own options (-platform, -display...) are still on the
// command line here, so anything else is read once QApplication has taken them out.
bool printedHelp(int argc, char *argv[])
{
    const auto isHelp = [](const char *word) {
        return std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0;
    };
    if (std::none_of(argv + 1, argv + argc, isHelp))
        return false;
    std::vector<char *> words(argv, argv + argc);
    int count = argc;
    const QCoreApplication app(count, words.data());
    DemoOptions options;
    if (!options.parse(QCoreApplication::arguments()).isEmpty() || !options.helpRequested)
        return false;
    std::fputs(qPrintable(options.helpText), stdout);
    return true;
}

QtMessageHandler previousHandler = nullptr;

// Qt aborts when its platform plugin cannot start (no display, or none it can reach): end with
// the documented status instead. Qt's warnings before this message have said why.
void exitWithoutPlatform(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        if (previousHandler)
            previousHandler(type, context, message);
        return;
    }
    std::fputs("portal-demo: cannot connect to a display: run it in a desktop session, or "
               "through scripts/run-demo\n",
        stderr);
    std::fflush(stderr);
    std::_Exit(UsageError);
}

} // namespace

int main(int argc, char *argv[])
{
    if (printedHelp(argc, argv))
        return Accepted;

    previousHandler = qInstallMessageHandler(exitWithoutPlatform);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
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
        [&options](bool accepted, const QStringList &files, bool more) {
            QTextStream out(stdout);
            for (const QString &file : files)
                out << file << '\n';
            out.flush();
            // Destroyed at once, it stays on the bus until told to go (see below).
            if (options.action == DemoOptions::Interactive || more || options.destroyAtOnce
                || options.rejectOnSignal)
                return;
            if (!accepted)
                QApplication::exit(Rejected);
            else
                QApplication::exit(files.isEmpty() ? AcceptedWithoutFile : Accepted);
        });

    if (options.destroyOnSignal || options.destroyAtOnce || options.rejectOnSignal
        || options.hideOnSignal) {
        // The handler only writes a byte; the window hears it from the event loop.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
            std::perror("portal-demo: socketpair");
            return UsageError;
        }
        auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &window);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, &options] {
            char byte = 0;
            if (::read(signalPipe[1], &byte, 1) != 1)
                return;
            if (options.hideOnSignal) {
                window.hide();
            } else if (options.rejectOnSignal) {
                if (!window.rejectDialog())
                    QApplication::exit(Rejected);
            } else if (options.destroyAtOnce) {
                QApplication::exit(Rejected);
            } else {
                window.destroyDialog();
            }
        });
        struct sigaction action = {};
        action.sa_handler = writeSignalByte;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGUSR1, &action, nullptr);
    }

    if (options.action != DemoOptions::Interactive) {
        // Once the window is on screen, so the dialog has a parent to sit on.
        QTimer::singleShot(0, &window, [&window, &options] {
            window.runDialog(options.action, options.thenActions);
            // Before the portal's backend has set up its own dialog.
            if (options.destroyAtOnce)
                QTimer::singleShot(0, &window, [&window] { window.destroyDialog(); });
        });
    }

    const int status = app.exec();
    if (options.printThemePlugin)
        printThemePlugins();
    return status;
}
