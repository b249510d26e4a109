// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "qxdgdesktopportalrequest.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

QT_BEGIN_NAMESPACE

namespace {

// Every failure of the exchange ends the dialog as the portal's "other" answer would.
constexpr uint responseFailed = 2;

QString busService()
{
    return QStringLiteral("org.freedesktop.DBus");
}

QString busPath()
{
    return QStringLiteral("/org/freedesktop/DBus");
}

QString nameOwnerChanged()
{
    return QStringLiteral("NameOwnerChanged");
}

QString responseSignal()
{
    return QStringLiteral("Response");
}

} // namespace

QString QXdgDesktopPortalRequest::portalService()
{
    return QStringLiteral("org.freedesktop.portal.Desktop");
}

QString QXdgDesktopPortalRequest::portalObjectPath()
{
    return QStringLiteral("/org/freedesktop/portal/desktop");
}

QString QXdgDesktopPortalRequest::fileChooserInterface()
{
    return QStringLiteral("org.freedesktop.portal.FileChooser");
}

QString QXdgDesktopPortalRequest::requestInterface()
{
    return QStringLiteral("org.freedesktop.portal.Request");
}

QString QXdgDesktopPortalRequest::predictedPath(
    const QString &uniqueName, const QString &handleToken)
{
    QString sender = uniqueName;
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QLatin1String("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/')
        + handleToken;
}

QXdgDesktopPortalRequest::QXdgDesktopPortalRequest(QObject *parent) : QObject(parent) { }

QXdgDesktopPortalRequest::~QXdgDesktopPortalRequest()
{
    unsubscribe();
}

void QXdgDesktopPortalRequest::start(const QDBusMessage &call, const QString &handleToken)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !subscribe(predictedPath(bus.baseService(), handleToken))) {
        endLater();
        return;
    }
    m_watchingOwner = bus.connect(busService(), busPath(), busService(), nameOwnerChanged(),
        QStringList(portalService()), QString(), this,
        SLOT(handlePortalOwnerChanged(QString, QString, QString)));
    if (!m_watchingOwner) {
        unsubscribe();
        endLater();
        return;
    }

    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, -1), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, &QXdgDesktopPortalRequest::handleReply);
}

void QXdgDesktopPortalRequest::abandon()
{
    if (m_ended)
        return;
    m_abandoned = true;
    m_ended = true;
    disconnect(this, &QXdgDesktopPortalRequest::finished, nullptr, nullptr);
    const QString path = m_path;
    unsubscribe();
    if (m_replied) {
        sendClose(path);
        return;
    }
    // The reply has yet to name the request: wait for it on our own, so the portal's dialog
    // can still be closed, then go.
    setParent(nullptr);
}

void QXdgDesktopPortalRequest::handleReply(QDBusPendingCallWatcher *watcher)
{
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    watcher->deleteLater();

    if (m_abandoned) {
        if (!reply.isError())
            sendClose(reply.value().path());
        deleteLater();
        return;
    }
    if (m_ended)
        return;
    if (reply.isError()) {
        end(responseFailed);
        return;
    }

    m_replied = true;
    m_portalOwner = reply.reply().service();
    const QString path = reply.value().path();
    if (!m_lostOwner.isEmpty() && m_portalOwner == m_lostOwner) {
        end(responseFailed);
        return;
    }
    // The portal may have chosen another path (ours was taken); a Response on it may already
    // be queued behind this reply, and the subscription lets it through from now on.
    m_path = path;
}

void QXdgDesktopPortalRequest::handleResponse(const QDBusMessage &message)
{
    // A second Response can already be queued when the first one unsubscribes.
    if (m_ended || message.path() != m_path)
        return;
    // Taken as it comes, whatever its arguments: a Response of the wrong form would otherwise
    // never reach us, and the dialog would stay open for good.
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).userType() != QMetaType::UInt
        || arguments.at(1).userType() != qMetaTypeId<QDBusArgument>()
        || arguments.at(1).value<QDBusArgument>().currentSignature() != QLatin1String("a{sv}")) {
        end(responseFailed);
        return;
    }
    end(arguments.at(0).toUInt(), qdbus_cast<QVariantMap>(arguments.at(1)));
}

void QXdgDesktopPortalRequest::handlePortalOwnerChanged(
    const QString &name, const QString &oldOwner, const QString &newOwner)
{
    Q_UNUSED(name)
    Q_UNUSED(newOwner)
    if (m_ended || oldOwner.isEmpty())
        return;
    if (!m_replied) {
        // The reply, if that owner sent one, is still on its way.
        m_lostOwner = oldOwner;
        return;
    }
    if (oldOwner == m_portalOwner)
        end(responseFailed);
}

bool QXdgDesktopPortalRequest::subscribe(const QString &path)
{
    // Naming the portal's service makes the bus layer deliver only what its current owner
    // sends; anybody else can emit a Response on our path. No path in the match: see above.
    if (!QDBusConnection::sessionBus().connect(portalService(), QString(), requestInterface(),
            responseSignal(), this, SLOT(handleResponse(QDBusMessage))))
        return false;
    m_subscribed = true;
    m_path = path;
    return true;
}

void QXdgDesktopPortalRequest::unsubscribe()
{
    m_path.clear();
    if (!m_subscribed && !m_watchingOwner)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (m_subscribed) {
        bus.disconnect(portalService(), QString(), requestInterface(), responseSignal(), this,
            SLOT(handleResponse(QDBusMessage)));
        m_subscribed = false;
    }
    if (m_watchingOwner) {
        bus.disconnect(busService(), busPath(), busService(), nameOwnerChanged(),
            QStringList(portalService()), QString(), this,
            SLOT(handlePortalOwnerChanged(QString, QString, QString)));
        m_watchingOwner = false;
    }
}

void QXdgDesktopPortalRequest::sendClose(const QString &path) const
{
    if (path.isEmpty())
        return;
    QDBusMessage close = QDBusMessage::createMethodCall(
        portalService(), path, requestInterface(), QStringLiteral("Close"));
    close.setAutoStartService(false);
    QDBusConnection::sessionBus().send(close);
}

void QXdgDesktopPortalRequest::end(uint response, const QVariantMap &results)
{
    if (m_ended)
        return;
    m_ended = true;
    unsubscribe();
    deleteLater();
    // Last: whoever listens may delete our parent, and us with it.
    Q_EMIT finished(response, results);
}

void QXdgDesktopPortalRequest::endLater()
{
    QMetaObject::invokeMethod(
        this, [this] { end(responseFailed); }, Qt::QueuedConnection);
}

QT_END_NAMESPACE
