// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef THEMEPROBE_H
#define THEMEPROBE_H

#include <QtCore/QMap>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

// The theme is chosen once, when the application starts, so each choice needs a process of
// its own: the test program runs itself again in probe mode with the environment under test.
namespace ThemeProbe {

// True when this process was started as a probe.
bool isProbe(int argc, char **argv);

// The probe: starts a QGuiApplication and writes what theme it got as "key=value" lines:
// "theme" (the file that defines the theme's class), "mapped" (every platformthemes/ library
// the process has mapped, joined by ';'), "nativeFileDialog" (0 or 1), "buttonText" (the
// theme's text for the OK button, which names a stand-in base theme).
int runProbe(int argc, char **argv);

struct Result
{
    bool finished = false; // ran to its end and exited with 0
    QString errors; // what the probe wrote to stderr, or why it did not finish
    QMap<QString, QString> values;
};

// Runs this program as a probe in env and waits for it. A probe that has not ended after
// a minute is killed by its id.
Result run(const QProcessEnvironment &env);

// The environment a probe starts from: this process's own with the variables that choose a
// platform, a theme or plugins removed.
QProcessEnvironment baseEnvironment();

} // namespace ThemeProbe

#endif // THEMEPROBE_H
