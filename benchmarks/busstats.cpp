// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "busstats.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>

namespace {

// Asks the daemon for a connection's statistics and picks the match rule count out of the reply.
// The connection is registered with QtDBus under this one name, which the destructor releases
// again. Call flush() on the observed connection before matchRules(), or the count may miss recent
// changes.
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
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Debug.Stats"),
        QStringLiteral("GetConnectionStats"));
    call << uniqueName;
    const QDBusMessage reply = m_connection.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    const QVariantMap stats = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    const auto rules = stats.constFind(QStringLiteral("MatchRules"));
    // A reply without this entry also gives -1, so 0 remains a real count.
    return rules == stats.constEnd() ? -1 : int(rules->toUInt());
}

void BusStats::flush(const QDBusConnection &observed)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetId"));
    // The reply itself is unused: the daemon handles one connection's messages in order, so its
    // arrival means earlier ones were handled.
    observed.call(call);
}
