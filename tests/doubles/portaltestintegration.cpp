// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "portaltestintegration.h"
#include "portaltestbackingstore.h"
#include "portaltesteventdispatcher.h"
#include "portaltestscreen.h"
#include "portaltestwindow.h"
#include "recorder.h"
#include "recordingtheme.h"

#include <QtCore/QAtomicInteger>
#include <QtCore/QVariant>
#include <QtFontDatabaseSupport/private/qgenericunixfontdatabase_p.h>
#include <QtGui/QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace {

// Native ids of windows that were given none; far from the small ids tests choose.
QAtomicInteger<quint64> nextWindowId(0x7000000);

} // namespace

PortalTestIntegration::PortalTestIntegration() : m_fontDatabase(new QGenericUnixFontDatabase) { }

// m_screen is null if initialize() never ran. Otherwise Qt deletes the platform screen during its
// removal, so there is no delete here.
PortalTestIntegration::~PortalTestIntegration()
{
    if (m_screen)
        QWindowSystemInterface::handleScreenRemoved(m_screen);
}

void PortalTestIntegration::initialize()
{
    m_screen = new PortalTestScreen;
    QWindowSystemInterface::handleScreenAdded(m_screen);
}

// Whatever is not listed, OpenGL included, is refused, which leaves raster painting into the
// backing store.
bool PortalTestIntegration::hasCapability(Capability cap) const
{
    switch (cap) {
    case ThreadedPixmaps:
    case MultipleWindows:
    case NonFullScreenWindows:
        return true;
    default:
        break;
    }
    return false;
}

QPlatformWindow *PortalTestIntegration::createPlatformWindow(QWindow *window) const
{
    // Read once, as the native window is made, so a test must set the property before that.
    const QVariant chosen = window->property("portaltestWinId");
    // What counts is whether the property exists, not its value: a chosen 0 stays 0. Windows
    // without it get 0x7000000, 0x7000001 and so on.
    const WId id
        = chosen.isValid() ? WId(chosen.toULongLong()) : WId(nextWindowId.fetchAndAddRelaxed(1));
    return new PortalTestWindow(window, id);
}

QPlatformBackingStore *PortalTestIntegration::createPlatformBackingStore(QWindow *window) const
{
    return new PortalTestBackingStore(window);
}

QAbstractEventDispatcher *PortalTestIntegration::createEventDispatcher() const
{
    return new PortalTestEventDispatcher;
}

QPlatformFontDatabase *PortalTestIntegration::fontDatabase() const
{
    return m_fontDatabase.data();
}

QStringList PortalTestIntegration::themeNames() const
{
    const QString names = qEnvironmentVariable("PORTALTEST_THEME_NAMES");
    // Splitting an empty string would give a list with one empty name, not an empty list.
    if (names.isEmpty())
        return QStringList();
    // Empty parts are kept and spaces are not trimmed: "a,,b" gives three names, the middle one
    // empty.
    return names.split(QLatin1Char(','));
}

QPlatformTheme *PortalTestIntegration::createPlatformTheme(const QString &name) const
{
    // Recorded before the prefix check, so that the log also shows the names that are refused.
    Recorder::record(QStringLiteral("portaltest.createPlatformTheme(%1)").arg(name));
    if (!name.startsWith(QLatin1String("integration-")))
        return nullptr;
    return new RecordingTheme(name);
}
