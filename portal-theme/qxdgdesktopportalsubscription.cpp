// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "qxdgdesktopportalsubscription.h"
#include "qxdgdesktopportallogging.h"
#include "qxdgdesktopportalrequest.h"
#include "qxdgdesktopportalstrings.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

QT_BEGIN_NAMESPACE

namespace Strings = QXdgDesktopPortal::Strings;

namespace {

// Each may be deleted by what an earlier one does (a dialog that ends may take its helper).
QVector<QPointer<QXdgDesktopPortalRequest>> guarded(const QList<QXdgDesktopPortalRequest *> &list)
{
    QVector<QPointer<QXdgDesktopPortalRequest>> requests;
    requests.reserve(list.size());
    for (QXdgDesktopPortalRequest *request : list)
        requests.append(request);
    return requests;
}

} // namespace

QDBusPendingCall QXdgDesktopPortal::releaseWatcher(QDBusPendingCallWatcher *watcher,
    QDBusPendingCallWatcher *&pending, QObject *receiver, WatcherRelease release)
{
    QObject::disconnect(watcher, nullptr, receiver, nullptr);
    if (release == WatcherRelease::DeleteLater)
        watcher->deleteLater();
    if (watcher == pending)
        pending = nullptr;
    return *watcher;
}

QXdgDesktopPortalSubscription *QXdgDesktopPortalSubscription::forApplication()
{
    // Goes with the application object; a later one gets a subscription of its own.
    static QPointer<QXdgDesktopPortalSubscription> current;
    if (current)
        return current;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || !QDBusConnection::sessionBus().isConnected())
        return nullptr;
    auto *subscription = new QXdgDesktopPortalSubscription(application);
    if (!subscription->subscribe()) {
        delete subscription;
        return nullptr;
    }
    // After the watch is made, so that no change of owner falls between the two.
    subscription->askForOwner();
    current = subscription;
    return subscription;
}

QXdgDesktopPortalSubscription::QXdgDesktopPortalSubscription(QObject *parent) : QObject(parent)
{
    QString sender = QDBusConnection::sessionBus().baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    m_requestPathPrefix = Strings::requestPathPrefix() + sender + QLatin1Char('/');
}

bool QXdgDesktopPortalSubscription::portalOwner(QString *owner) const
{
    *owner = m_portalOwner;
    return m_ownerKnown;
}

void QXdgDesktopPortalSubscription::add(const QString &path, QXdgDesktopPortalRequest *request)
{
    m_requests.insert(path, request);
}

void QXdgDesktopPortalSubscription::remove(const QString &path, QXdgDesktopPortalRequest *request)
{
    m_requests.remove(path, request);
}

bool QXdgDesktopPortalSubscription::subscribe()
{
    // No service in the Response's match: QtDBus would look the service's owner up with a
    // blocking call inside connect(), and lose every signal of that owner for good if the bus
    // stalled during the look-up. Each request checks the sender instead. No path either: one
    // match for every request. The owner watch names the bus itself, which QtDBus does not
    // look up.
    // The owner watch is a connect() of our own rather than a QDBusServiceWatcher, which does
    // not tell whether the bus took its match rule: without a watch no dialog may be shown.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.connect(QString(), QString(), Strings::requestInterface(), Strings::responseSignal(),
            this, SLOT(handleResponse(QDBusMessage))))
        return false;
    if (!bus.connect(Strings::busService(), Strings::busPath(), Strings::busInterface(),
            Strings::nameOwnerChanged(), QStringList(Strings::portalService()), QString(), this,
            SLOT(handlePortalOwnerChanged(QString, QString, QString)))) {
        bus.disconnect(QString(), QString(), Strings::requestInterface(), Strings::responseSignal(),
            this, SLOT(handleResponse(QDBusMessage)));
        return false;
    }
    return true;
}

void QXdgDesktopPortalSubscription::askForOwner()
{
    QDBusMessage getNameOwner = QDBusMessage::createMethodCall(Strings::busService(),
        Strings::busPath(), Strings::busInterface(), Strings::getNameOwner());
    getNameOwner << Strings::portalService();
    m_ownerWatcher
        = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(getNameOwner), this);
    connect(m_ownerWatcher, &QDBusPendingCallWatcher::finished, this,
        &QXdgDesktopPortalSubscription::handleOwnerReply);
}

void QXdgDesktopPortalSubscription::handleOwnerReply(QDBusPendingCallWatcher *watcher)
{
    const QDBusPendingReply<QString> reply
        = QXdgDesktopPortal::releaseWatcher(watcher, m_ownerWatcher, this);

    if (!reply.isError()) {
        m_portalOwner = reply.value();
        m_ownerKnown = true;
        return;
    }
    const QString error = reply.error().name();
    if (error == Strings::nameHasNoOwnerError()) {
        // A call starts the portal; the watch announces its owner before it can send anything.
        m_portalOwner.clear();
        m_ownerKnown = true;
        return;
    }
    qCInfo(lcXdgDesktopPortal, "The bus did not name the portal's owner: %s: %s",
        qUtf8Printable(error), qUtf8Printable(reply.error().message()));
    // Not answered in time (a stalled bus): until the owner is known, a Response that comes
    // before its call's reply cannot be told from a stranger's. Each question waits for the
    // call's time-out, so asking again does not spin.
    if (error == Strings::noReplyError() && !m_ownerKnown)
        askForOwner();
}

void QXdgDesktopPortalSubscription::handleRepliesAlreadyRead()
{
    if (m_ownerWatcher && m_ownerWatcher->isFinished())
        handleOwnerReply(m_ownerWatcher);
    bool anyRead = false;
    for (auto it = m_requests.cbegin(); it != m_requests.cend() && !anyRead; ++it)
        anyRead = it.value()->hasReplyReadButUnhandled();
    if (!anyRead)
        return;
    for (const QPointer<QXdgDesktopPortalRequest> &request : guarded(m_requests.values())) {
        if (request)
            request->handleReplyAlreadyRead();
    }
}

void QXdgDesktopPortalSubscription::handleResponse(const QDBusMessage &message)
{
    // A reply read just before it may name its path, or end a request waiting on it.
    handleRepliesAlreadyRead();
    // Anybody on the bus can send a Response, on any path: only the requests that wait on
    // its path hear of it, and each one checks who sent it.
    const QString path = message.path();
    const auto first = m_requests.constFind(path);
    if (first == m_requests.cend())
        return;
    // One request per path, as a rule: nothing to guard after it, and no list to make.
    auto second = first;
    ++second;
    if (second == m_requests.cend() || second.key() != path) {
        first.value()->handleResponse(message);
        return;
    }
    for (const QPointer<QXdgDesktopPortalRequest> &request : guarded(m_requests.values(path))) {
        if (request)
            request->handleResponse(message);
    }
}

void QXdgDesktopPortalSubscription::handlePortalOwnerChanged(
    const QString &name, const QString &oldOwner, const QString &newOwner)
{
    if (name != Strings::portalService())
        return;
    // An answer of the bus still to come is later than this change; one already read is not.
    handleRepliesAlreadyRead();
    m_portalOwner = newOwner;
    m_ownerKnown = true;
    if (oldOwner.isEmpty())
        return;
    // An owner that goes, whether or not another one takes over, takes its dialogs with it.
    for (const QPointer<QXdgDesktopPortalRequest> &request : guarded(m_requests.values())) {
        if (request)
            request->portalOwnerLeft(oldOwner);
    }
}

QT_END_NAMESPACE
