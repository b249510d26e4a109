// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "rawportalclient.h"

#include <QtCore/QEventLoop>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>

namespace {

// Runs file-chooser exchanges with the portal over the session bus, one blocking openFile() at a
// time. openFile() resets the reply state it shares with the slots, subscribes to Response, sends
// the call and spins a local event loop; handleResponse() stores the result and emits responded(),
// which ends that loop. The extras given at construction decide whether the call's own reply is
// awaited too and whether owner changes are watched.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString responseSignal = QStringLiteral("Response");
const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
const QString ownerChanged = QStringLiteral("NameOwnerChanged");

// Works out the request object's path before the portal creates it: ":1.42" with token "raw1" ends
// in "1_42/raw1". The colon goes and dots become underscores because an object path allows
// neither.
QString requestPath(const QString &uniqueName, const QString &token)
{
    QString sender = uniqueName.mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QLatin1String("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/')
        + token;
}

} // namespace

RawPortalClient::RawPortalClient(Extras extras, QObject *parent) : QObject(parent), m_extras(extras)
{ }

QList<QUrl> RawPortalClient::openFile()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A new token per call gives each exchange its own path, so a late Response to an earlier one
    // does not match.
    const QString token = QStringLiteral("raw%1").arg(++m_serial);
    const QString path = requestPath(bus.baseService(), token);
    // Any non-zero value makes openFile() return no files.
    m_response = 2;
    m_results.clear();
    // Without WaitForReply this starts true and Response alone ends the wait; with it, reply and
    // Response must both arrive, in either order.
    m_replied = !(m_extras & WaitForReply);
    m_responded = false;

    // Subscribed before the call goes out, since a quick portal could otherwise answer before
    // anyone listens.
    bus.connect(portalService, path, requestInterface, responseSignal, this,
        SLOT(handleResponse(uint, QVariantMap)));
    const QString ownerPath = (m_extras & WatchOwnerSharedRule) ? QString() : busPath;
    if (m_extras & (WatchOwner | WatchOwnerSharedRule)) {
        bus.connect(busService, ownerPath, busService, ownerChanged, QStringList(portalService),
            QString(), this, SLOT(handleOwnerChanged(QString, QString, QString)));
    }

    // The same message the plugin sends for a plain open dialog.
    QDBusMessage call = QDBusMessage::createMethodCall(portalService,
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.FileChooser"), QStringLiteral("OpenFile"));
    QVariantMap options;
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("multiple"), false);
    options.insert(QStringLiteral("handle_token"), token);
    call << QStringLiteral("x11:0") << QString() << options;
    const QDBusPendingCall pending = bus.asyncCall(call, -1);
    QEventLoop loop;
    connect(this, &RawPortalClient::responded, &loop, &QEventLoop::quit);
    if (m_extras & WaitForReply) {
        QDBusPendingCallWatcher watcher(pending);
        connect(&watcher, &QDBusPendingCallWatcher::finished, this, [this] {
            m_replied = true;
            if (m_responded)
                Q_EMIT responded();
        });
        loop.exec();
    } else {
        loop.exec();
    }

    // The arguments must repeat those of connect(), or the subscription would outlive the
    // exchange.
    bus.disconnect(portalService, path, requestInterface, responseSignal, this,
        SLOT(handleResponse(uint, QVariantMap)));
    if (m_extras & (WatchOwner | WatchOwnerSharedRule)) {
        bus.disconnect(busService, ownerPath, busService, ownerChanged, QStringList(portalService),
            QString(), this, SLOT(handleOwnerChanged(QString, QString, QString)));
    }

    QList<QUrl> files;
    if (m_response != 0)
        return files;
    const QStringList uris = m_results.value(QStringLiteral("uris")).toStringList();
    files.reserve(uris.size());
    for (const QString &uri : uris)
        files.append(QUrl(uri, QUrl::TolerantMode));
    return files;
}

void RawPortalClient::handleResponse(uint response, const QVariantMap &results)
{
    m_response = response;
    m_results = results;
    m_responded = true;
    if (m_replied)
        Q_EMIT responded();
}

// Ignores the signal: watching adds just the cost of subscription and delivery.
void RawPortalClient::handleOwnerChanged(
    const QString &name, const QString &oldOwner, const QString &newOwner)
{
    Q_UNUSED(name)
    Q_UNUSED(oldOwner)
    Q_UNUSED(newOwner)
}
