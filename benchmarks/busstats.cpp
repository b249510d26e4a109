// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "busstats.h"

#include "fakeportal.h"

#include <QtDBus/QDBusMessage>

namespace {

// Queries the private bus through a separately named QtDBus connection, keeping the observer's
// traffic off the connection being observed. QtDBus looks connections up by this name, so the
// constructor and destructor must share it and only one BusStats may exist at a time.
const QString observerName = QStringLiteral("bench-bus-observer");

} // namespace

BusStats::BusStats(const QString &address)
    : m_connection(QDBusConnection::connectToBus(address, observerName))
{ }

BusStats::~BusStats()
{
    QDBusConnection::disconnectFromBus(observerName);
}

int BusStats::matchRules(const QString &uniqueName) const
{
    return FakePortal::matchRuleCount(m_connection, uniqueName);
}

void BusStats::flush(const QDBusConnection &observed)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetId"));
    observed.call(call);
}
