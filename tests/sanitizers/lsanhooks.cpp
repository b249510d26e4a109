// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// Compiled into each program of a sanitizer build that can make a QGuiApplication.
//
// Qt 5's offscreen platform never deletes the screen it makes (the screen and its QScreen keep
// each other), so LeakSanitizer would blame every test program for it. Once the application
// has its platform, exactly the platform's screens, and what only they hold, are marked as not
// leaked. Nothing the theme plugin makes hangs off a screen, so none of its leaks can hide here.
//
// Under X11 the xcb platform probes OpenGL through Mesa, whose software driver leaks a block
// and is unloaded again at once, so that no suppression can name it. Nothing here draws with
// OpenGL: the probe is switched off before the application starts, unless asked for.
//
// Qt unloads its plugins while the process exits, before LeakSanitizer's own check, which then
// cannot name a single frame inside a plugin, this build's theme plugin included. The check is
// run earlier instead, once the application is gone but the plugins are still mapped.

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <sanitizer/lsan_interface.h>

#include <cstdlib>

namespace {

void checkLeaksWhilePluginsAreMapped()
{
    __lsan_do_leak_check();
}

void prepareLeakCheck()
{
    // Registered after the plugin loaders were made, so it runs before they unload anything.
    atexit(checkLeaksWhilePluginsAreMapped);
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        __lsan_ignore_object(screen);
        if (const void *platformScreen = screen->handle())
            __lsan_ignore_object(platformScreen);
    }
}

const bool noOpenGLProbe = setenv("QT_XCB_GL_INTEGRATION", "none", 0) == 0;

} // namespace

Q_COREAPP_STARTUP_FUNCTION(prepareLeakCheck)
