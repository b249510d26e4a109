// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "themeprobe.h"

#include "loadedplugin.h"
#include "mappedthemeplugins.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>

#include <cstdio>
#include <cstring>

namespace {

// Reports which platform theme Qt picks under a given environment by running the current
// executable a second time. run() starts the child with the marker argument, which isProbe()
// recognises, and runProbe() is the child's side: it prints key=value lines that run() parses back
// into a map. Output, error text and the exit code carry everything between the two processes.
const char probeArgument[] = "--theme-probe";

} // namespace

namespace ThemeProbe {

bool isProbe(int argc, char **argv)
{
    return argc > 1 && std::strcmp(argv[1], probeArgument) == 0;
}

int runProbe(int argc, char **argv)
{
    // Comes first because constructing the application is what loads the platform theme asked for
    // next.
    QGuiApplication app(argc, argv);
    QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    if (!theme) {
        std::fprintf(stderr, "no platform theme\n");
        return 1;
    }
    // One arg() call fills all markers in a single pass; with chained calls, a percent sign and
    // digit inside a path would be taken for a marker.
    const QString lines
        = QStringLiteral("theme=%1\nmapped=%2\nnativeFileDialog=%3\nbuttonText=%4\n")
              .arg(LoadedPlugin::platformThemeFile(), mappedThemePlugins().join(QLatin1Char(';')),
                  QString::number(theme->usePlatformNativeDialog(QPlatformTheme::FileDialog)),
                  theme->standardButtonText(QPlatformDialogHelper::Ok));
    std::fputs(lines.toUtf8().constData(), stdout);
    return 0;
}

Result run(const QProcessEnvironment &env)
{
    Result result;
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QCoreApplication::applicationFilePath(), { QLatin1String(probeArgument) });
    if (!probe.waitForStarted()) {
        result.errors = probe.errorString();
        return result;
    }
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished();
        result.errors = QStringLiteral("the probe did not end");
        return result;
    }
    result.errors = QString::fromLocal8Bit(probe.readAllStandardError());
    result.finished = probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    if (!result.finished && result.errors.isEmpty())
        result.errors = QStringLiteral("the probe failed (exit %1)").arg(probe.exitCode());
    const QStringList lines
        = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Only the first equals sign splits, so theme=/a=b gives the key theme and the value /a=b. The
    // empty piece after the last newline is skipped.
    for (const QString &line : lines) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            result.values.insert(line.left(equals), line.mid(equals + 1));
    }
    return result;
}

QProcessEnvironment baseEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "QT_PLUGIN_PATH", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME",
             "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_STYLE_OVERRIDE", "PORTALTEST_THEME_NAMES",
             "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP", "SNAP", "QT_DEBUG_PLUGINS" })
        env.remove(QLatin1String(name));
    // Qt complains on stderr when it has no runtime folder.
    if (!env.contains(QStringLiteral("XDG_RUNTIME_DIR"))) {
        // Static, so the folder outlives this call and later calls share it; a local one would be
        // deleted before the probe starts.
        static QTemporaryDir runtimeDir;
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    }
    return env;
}

} // namespace ThemeProbe
