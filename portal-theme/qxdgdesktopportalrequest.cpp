// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "qxdgdesktopportalrequest.h"
#include "qxdgdesktopportallogging.h"

#include <QtCore/QPointer>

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
    if (m_state == State::WaitingForReply || m_state == State::WaitingForResponse)
        unsubscribe();
}

void QXdgDesktopPortalRequest::start(const QDBusMessage &call, const QString &handleToken)
{
    if (m_state != State::Idle)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !subscribe(predictedPath(bus.baseService(), handleToken))) {
        enter(State::Failing);
        return;
    }
    enter(State::WaitingForReply);

    m_watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, -1), this);
    connect(m_watcher, &QDBusPendingCallWatcher::finished, this,
        &QXdgDesktopPortalRequest::handleReply);
}

void QXdgDesktopPortalRequest::abandon()
{
    switch (m_state) {
    case State::Idle:
    case State::Failing:
        // No call is out, so no reply will come to close anything: it goes with its parent.
        enter(State::Ended);
        break;
    case State::WaitingForReply:
        // The reply has yet to name the request: wait for it on our own, so the portal's
        // dialog can still be closed, then go.
        enter(State::AbandonedBeforeReply);
        break;
    case State::WaitingForResponse: {
        const QString path = m_path;
        enter(State::Ended);
        sendClose(path);
        break;
    }
    case State::AbandonedBeforeReply:
    case State::Ended:
        return;
    }
    disconnect(this, &QXdgDesktopPortalRequest::finished, nullptr, nullptr);
}

void QXdgDesktopPortalRequest::handleReply(QDBusPendingCallWatcher *watcher)
{
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    // Handled once: it may be taken before its queued finished() (see handleResponse()).
    disconnect(watcher, nullptr, this, nullptr);
    watcher->deleteLater();
    if (watcher == m_watcher)
        m_watcher = nullptr;

    switch (m_state) {
    case State::AbandonedBeforeReply:
        if (!reply.isError())
            sendClose(reply.value().path());
        deleteLater();
        return;
    case State::WaitingForReply:
        break;
    default:
        // A Response has already ended it.
        return;
    }
    if (reply.isError()) {
        qCInfo(lcXdgDesktopPortal, "The call failed (refused, no portal, or no reply): %s: %s",
            qUtf8Printable(reply.error().name()), qUtf8Printable(reply.error().message()));
        end(responseFailed);
        return;
    }
    m_portalOwner = reply.reply().service();
    if (!m_lostOwner.isEmpty() && m_portalOwner == m_lostOwner) {
        qCInfo(lcXdgDesktopPortal, "The portal left the bus before its dialog was answered");
        end(responseFailed);
        return;
    }
    // The portal may have chosen another path (ours was taken); a Response on it may already
    // be queued behind this reply, and the subscription lets it through from now on.
    m_path = reply.value().path();
    enter(State::WaitingForResponse);
}

void QXdgDesktopPortalRequest::handleResponse(const QDBusMessage &message)
{
    // The bus layer queues a Response as soon as it arrives, but a reply read just before it
    // only once the watcher exists, which may be later (the call had just gone out when it
    // came). Take what the portal sent in the order it sent it.
    if (m_state == State::WaitingForReply && m_watcher && m_watcher->isFinished()) {
        const QPointer<QXdgDesktopPortalRequest> self(this);
        handleReply(m_watcher);
        // Ending may have taken our parent, and us with it.
        if (!self)
            return;
    }
    // A second Response can already be queued when the first one unsubscribes.
    if ((m_state != State::WaitingForReply && m_state != State::WaitingForResponse)
        || message.path() != m_path)
        return;
    // Taken as it comes, whatever its arguments: a Response of the wrong form would otherwise
    // never reach us, and the dialog would stay open for good.
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).userType() != QMetaType::UInt
        || arguments.at(1).userType() != qMetaTypeId<QDBusArgument>()
        || arguments.at(1).value<QDBusArgument>().currentSignature() != QLatin1String("a{sv}")) {
        qCInfo(lcXdgDesktopPortal, "The portal's Response has the wrong form: %s",
            qUtf8Printable(message.signature()));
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
    // An owner that goes, whether or not another one takes over, takes its dialog with it.
    if (oldOwner.isEmpty())
        return;
    switch (m_state) {
    case State::WaitingForReply:
        // The reply, if that owner sent one, is still on its way.
        m_lostOwner = oldOwner;
        return;
    case State::WaitingForResponse:
        if (oldOwner == m_portalOwner) {
            qCInfo(lcXdgDesktopPortal, "The portal left the bus before its dialog was answered");
            end(responseFailed);
        }
        return;
    default:
        return;
    }
}

bool QXdgDesktopPortalRequest::subscribe(const QString &path)
{
    // Naming the portal's service makes the bus layer deliver only what its current owner
    // sends; anybody else can emit a Response on our path. No path in the match: see above.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.connect(portalService(), QString(), requestInterface(), responseSignal(), this,
            SLOT(handleResponse(QDBusMessage))))
        return false;
    if (!bus.connect(busService(), busPath(), busService(), nameOwnerChanged(),
            QStringList(portalService()), QString(), this,
            SLOT(handlePortalOwnerChanged(QString, QString, QString)))) {
        bus.disconnect(portalService(), QString(), requestInterface(), responseSignal(), this,
            SLOT(handleResponse(QDBusMessage)));
        return false;
    }
    m_path = path;
    return true;
}

void QXdgDesktopPortalRequest::unsubscribe()
{
    m_path.clear();
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(portalService(), QString(), requestInterface(), responseSignal(), this,
        SLOT(handleResponse(QDBusMessage)));
    bus.disconnect(busService(), busPath(), busService(), nameOwnerChanged(),
        QStringList(portalService()), QString(), this,
        SLOT(handlePortalOwnerChanged(QString, QString, QString)));
}

void QXdgDesktopPortalRequest::sendClose(const QString &path) const
{
    if (path.isEmpty())
        return;
    QDBusMessage close = QDBusMessage::createMethodCall(
        portalService(), path, requestInterface(), QStringLiteral("Close"));
    close.setAutoStartService(false);
    if (!QDBusConnection::sessionBus().send(close))
        qCInfo(lcXdgDesktopPortal, "Could not ask the portal to close %s", qUtf8Printable(path));
}

void QXdgDesktopPortalRequest::enter(State state)
{
    const bool subscribed
        = m_state == State::WaitingForReply || m_state == State::WaitingForResponse;
    m_state = state;
    switch (state) {
    case State::Idle:
    case State::WaitingForReply:
    case State::WaitingForResponse:
        return;
    case State::Failing:
        endLater();
        return;
    case State::AbandonedBeforeReply:
        if (subscribed)
            unsubscribe();
        setParent(nullptr);
        return;
    case State::Ended:
        if (subscribed)
            unsubscribe();
        return;
    }
}

void QXdgDesktopPortalRequest::end(uint response, const QVariantMap &results)
{
    if (m_state == State::AbandonedBeforeReply || m_state == State::Ended)
        return;
    enter(State::Ended);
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
