// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "qxdgdesktopportalrequest.h"
#include "qxdgdesktopportallogging.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include <utility>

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

// No reply in time, as opposed to one refused by the portal or by the bus: the portal may
// only be slow, and still open its dialog for the call once it gets to it.
bool isTimeOut(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ErrorMessage
        && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        && reply.service() != busService();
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
    if (isWaiting())
        unsubscribe();
}

void QXdgDesktopPortalRequest::start(const QDBusMessage &call, const QString &handleToken)
{
    if (m_state != State::Idle)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !subscribe(predictedPath(bus.baseService(), handleToken))) {
        qCInfo(lcXdgDesktopPortal, "Cannot listen for the portal's answer (%s): %s",
            bus.isConnected() ? "subscription refused" : "no session bus",
            qUtf8Printable(bus.lastError().message()));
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
    case State::WaitingForResponse:
        close(m_path);
        break;
    case State::AbandonedBeforeReply:
    case State::Closing:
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

    const bool timedOut = reply.isError() && isTimeOut(reply.reply());
    switch (m_state) {
    case State::AbandonedBeforeReply:
        if (!reply.isError())
            close(reply.value().path());
        else if (timedOut)
            close(m_path);
        else {
            enter(State::Ended);
            deleteLater();
        }
        return;
    case State::WaitingForReply:
        break;
    default:
        // A Response has already ended it.
        return;
    }
    if (timedOut) {
        // The dialog ends here, as for any failed call; the request goes on by itself to
        // close the chooser the portal may open late, on the path it would have made.
        const QString path = m_path;
        qCInfo(lcXdgDesktopPortal, "No reply from the portal in time; it is asked to close %s",
            qUtf8Printable(path));
        enter(State::Closing);
        Q_EMIT finished(responseFailed, QVariantMap());
        disconnect(this, &QXdgDesktopPortalRequest::finished, nullptr, nullptr);
        close(path);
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
    // be queued behind this reply, and it is let through from now on.
    m_path = reply.value().path();
    const QVector<QDBusMessage> early = std::exchange(m_earlyResponses, {});
    enter(State::WaitingForResponse);
    for (const QDBusMessage &message : early) {
        if (message.service() == m_portalOwner && message.path() == m_path) {
            // Last: ending may take our parent, and us with it.
            takeResponse(message);
            return;
        }
    }
}

void QXdgDesktopPortalRequest::handleResponse(const QDBusMessage &message)
{
    // QtDBus queues a Response as soon as it arrives, but a reply read just before it only
    // once the watcher exists, which may be later (the call had just gone out when it came).
    // Take what the portal sent in the order it sent it.
    if (m_state == State::WaitingForReply && m_watcher && m_watcher->isFinished()) {
        const QPointer<QXdgDesktopPortalRequest> self(this);
        handleReply(m_watcher);
        // Ending may have taken our parent, and us with it.
        if (!self)
            return;
    }
    // A second Response can already be queued when the first one unsubscribes.
    if (!isWaiting() || message.path() != m_path)
        return;
    if (m_state == State::WaitingForReply) {
        // Nobody can tell yet whether the portal sent it: keep it, once per sender, for the
        // reply to decide. A bounded number of senders, against a flood.
        constexpr int maxEarlyResponses = 16;
        if (m_earlyResponses.size() >= maxEarlyResponses)
            return;
        for (const QDBusMessage &kept : qAsConst(m_earlyResponses)) {
            if (kept.service() == message.service())
                return;
        }
        m_earlyResponses.append(message);
        return;
    }
    // Anybody on the bus can send one on our path.
    if (message.service() != m_portalOwner)
        return;
    takeResponse(message);
}

void QXdgDesktopPortalRequest::takeResponse(const QDBusMessage &message)
{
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
    // No service and no path in the Response's match: see the class comment. The owner
    // watch names the bus itself, which QtDBus does not look up.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.connect(QString(), QString(), requestInterface(), responseSignal(), this,
            SLOT(handleResponse(QDBusMessage))))
        return false;
    if (!bus.connect(busService(), busPath(), busService(), nameOwnerChanged(),
            QStringList(portalService()), QString(), this,
            SLOT(handlePortalOwnerChanged(QString, QString, QString)))) {
        bus.disconnect(QString(), QString(), requestInterface(), responseSignal(), this,
            SLOT(handleResponse(QDBusMessage)));
        return false;
    }
    m_path = path;
    return true;
}

void QXdgDesktopPortalRequest::unsubscribe()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(QString(), QString(), requestInterface(), responseSignal(), this,
        SLOT(handleResponse(QDBusMessage)));
    bus.disconnect(busService(), busPath(), busService(), nameOwnerChanged(),
        QStringList(portalService()), QString(), this,
        SLOT(handlePortalOwnerChanged(QString, QString, QString)));
}

void QXdgDesktopPortalRequest::close(const QString &path)
{
    enter(State::Closing);
    m_path = path;
    m_closeAttempts = 0;
    sendClose();
}

void QXdgDesktopPortalRequest::sendClose()
{
    QDBusMessage close = QDBusMessage::createMethodCall(
        portalService(), m_path, requestInterface(), QStringLiteral("Close"));
    close.setAutoStartService(false);
    ++m_closeAttempts;
    auto *watcher
        = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(close), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        &QXdgDesktopPortalRequest::handleCloseReply);
}

void QXdgDesktopPortalRequest::handleCloseReply(QDBusPendingCallWatcher *watcher)
{
    const QDBusMessage reply = watcher->reply();
    watcher->deleteLater();
    // The portal refuses a Close that comes before its backend has set the dialog up; the
    // bus refuses it when there is no portal any more, and then nothing is left to close.
    constexpr int maxCloseAttempts = 6;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCInfo(lcXdgDesktopPortal, "The portal did not close %s (attempt %d): %s: %s",
            qUtf8Printable(m_path), m_closeAttempts, qUtf8Printable(reply.errorName()),
            qUtf8Printable(reply.errorMessage()));
    }
    if (reply.type() == QDBusMessage::ErrorMessage && reply.service() != busService()
        && m_closeAttempts < maxCloseAttempts) {
        // 100 ms, then twice as long each time: about three seconds in all.
        QTimer::singleShot(100 << (m_closeAttempts - 1), this, [this] { sendClose(); });
        return;
    }
    enter(State::Ended);
    deleteLater();
}

void QXdgDesktopPortalRequest::enter(State state)
{
    const bool subscribed = isWaiting();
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
    case State::Closing:
        if (subscribed)
            unsubscribe();
        m_earlyResponses.clear();
        setParent(nullptr);
        return;
    case State::Ended:
        if (subscribed)
            unsubscribe();
        m_earlyResponses.clear();
        return;
    }
}

void QXdgDesktopPortalRequest::end(uint response, const QVariantMap &results)
{
    if (m_state != State::Failing && !isWaiting())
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
