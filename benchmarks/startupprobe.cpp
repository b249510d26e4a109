// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// A minimal application start: the platform, its theme, one pass of the event loop.
// With --verify it says whether the theme it got is the one expected (exit code 0) instead.
#include "loadedplugin.h"
#include "mappedthemeplugins.h"

#include <QtCore/QByteArray>
#include <QtGui/QGuiApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    bool verify = false;
    bool expectPlugin = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verify=plugin") == 0)
            verify = expectPlugin = true;
        else if (std::strcmp(argv[i], "--verify=none") == 0)
            verify = true;
    }

    QGuiApplication app(argc, argv);
    QCoreApplication::processEvents();
    if (!verify)
        return 0;

    if (expectPlugin) {
        const QString wrong = LoadedPlugin::verifyBuiltThemeLoaded();
        if (!wrong.isEmpty()) {
            std::fprintf(stderr, "startup probe: %s\n", qPrintable(wrong));
            return 1;
        }
        return 0;
    }
    const QStringList mapped = mappedThemePlugins();
    if (!mapped.isEmpty()) {
        std::fprintf(stderr, "startup probe: a theme plugin is loaded: %s\n",
            qPrintable(mapped.join(QLatin1Char(' '))));
        return 1;
    }
    return 0;
}
