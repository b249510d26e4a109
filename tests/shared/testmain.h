// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef TESTMAIN_H
#define TESTMAIN_H

#include "loadedplugin.h"
#include "privatebus.h"

#include <QtCore/QByteArray>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

// The environment every test program that loads the plugin runs in: a private session bus,
// the build's plugin folder first on the plugin path, and a platform that needs no display.
// QT_QPA_PLATFORM and QT_QPA_PLATFORMTHEME may be preset by the test's own ctest entry.
namespace TestMain {

inline void prepareEnvironment(const char *defaultPlatform)
{
    const QByteArray pluginPath = QByteArray(PORTAL_BUILD_DIR) + ':' + QByteArray(TEST_PLUGIN_DIR);
    setenv("QT_PLUGIN_PATH", pluginPath.constData(), 1);
    setenv("QT_QPA_PLATFORM", defaultPlatform, 0);
    setenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal", 0);
    unsetenv("QT_STYLE_OVERRIDE");
}

// Runs TestObject in an application of AppType, with a runtime folder of its own, on the bus
// the environment names. A program with a QGuiApplication must have the plugin loaded, and
// the one built here, or no test runs.
template <typename TestObject, typename AppType> int runInApplication(int argc, char **argv)
{
    QTemporaryDir runtimeDir;
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()).constData(), 1);

    AppType app(argc, argv);
    if constexpr (std::is_base_of<QGuiApplication, AppType>::value) {
        const QString wrong = LoadedPlugin::verifyBuiltThemeLoaded();
        if (!wrong.isEmpty()) {
            fprintf(stderr, "FAIL: %s\n", qPrintable(wrong));
            return 1;
        }
    }
    TestObject tc;
    return QTest::qExec(&tc, argc, argv);
}

// As runInApplication(), on a private bus. With a null platform the plugin environment is
// left as it is.
template <typename TestObject, typename AppType>
int run(int argc, char **argv, const char *platform)
{
    PrivateBus bus;
    if (!bus.startAsSessionBus()) {
        fprintf(stderr, "FAIL: could not start a private dbus-daemon\n");
        return 1;
    }
    if (platform)
        prepareEnvironment(platform);
    return runInApplication<TestObject, AppType>(argc, argv);
}

// Runs TestObject on a private bus, in the plugin environment, with no application object of
// the program's own: each case makes its own (CaseApplication). busPid, when given, gets the
// process id of the bus daemon.
template <typename TestObject>
int runWithoutApplication(int argc, char **argv, pid_t *busPid = nullptr)
{
    PrivateBus bus;
    if (!bus.startAsSessionBus()) {
        fprintf(stderr, "FAIL: could not start a private dbus-daemon\n");
        return 1;
    }
    if (busPid)
        *busPid = bus.pid();
    prepareEnvironment("offscreen");
    QTemporaryDir runtimeDir;
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()).constData(), 1);
    TestObject tc;
    return QTest::qExec(&tc, argc, argv);
}

} // namespace TestMain

#define PORTAL_TEST_MAIN_IMPL(TestObject, AppType, platform)                                       \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return TestMain::run<TestObject, AppType>(argc, argv, platform);                           \
    }

#define PORTAL_TEST_MAIN(TestObject) PORTAL_TEST_MAIN_IMPL(TestObject, QGuiApplication, "offscreen")

#endif // TESTMAIN_H
