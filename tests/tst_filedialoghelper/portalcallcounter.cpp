// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "portalcallcounter.h"

#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtTest/QTest>

namespace {

const char connectionName[] = "portal-call-counter";

QString portalService()
{
    return QStringLiteral("org.freedesktop.portal.Desktop");
}

QString portalPath()
{
    return QStringLiteral("/org/freedesktop/portal/desktop");
}

} // namespace

// A connection with its own name is separate from sessionBus(), so the application's calls travel
// over the bus like those to a real portal.
PortalCallCounter::PortalCallCounter()
    : m_connection(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QLatin1String(connectionName)))
{
    // The object is exported before the name is taken, so whoever sees the name finds the object
    // behind it. The first step to fail stops the rest.
    m_registered = m_connection.isConnected()
        && m_connection.registerObject(portalPath(), this, QDBusConnection::ExportAllSlots)
        && m_connection.registerService(portalService());
}

PortalCallCounter::~PortalCallCounter()
{
    m_connection.unregisterService(portalService());
    m_connection.unregisterObject(portalPath());
    QDBusConnection::disconnectFromBus(QLatin1String(connectionName));
}

// The marker is sent without blocking because its slot runs in this same thread; a blocking call
// would wait for itself. The result is false on a timeout or an error reply.
bool PortalCallCounter::sync()
{
    const QDBusMessage marker = QDBusMessage::createMethodCall(portalService(), portalPath(),
        QStringLiteral("org.freedesktop.portal.FileChooser"), QStringLiteral("Marker"));
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(marker));
    return QTest::qWaitFor([&watcher]() { return watcher.isFinished(); }) && !watcher.isError();
}

QDBusObjectPath PortalCallCounter::OpenFile(const QString &, const QString &, const QVariantMap &)
{
    return count();
}

QDBusObjectPath PortalCallCounter::SaveFile(const QString &, const QString &, const QVariantMap &)
{
    return count();
}

void PortalCallCounter::Marker() { }

QDBusObjectPath PortalCallCounter::count()
{
    // Counted before the path is built, so the first request ends in "/1".
    ++m_calls;
    return QDBusObjectPath(
        QStringLiteral("/org/freedesktop/portal/desktop/request/counted/%1").arg(m_calls));
}
