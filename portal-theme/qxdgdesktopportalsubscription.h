// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALSUBSCRIPTION_H
#define QXDGDESKTOPPORTALSUBSCRIPTION_H

#include <QtCore/QMultiHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCall>

QT_BEGIN_NAMESPACE

class QDBusPendingCallWatcher;
class QXdgDesktopPortalRequest;

namespace QXdgDesktopPortal {

// What becomes of a watcher once its call is handled.
enum class WatcherRelease {
    DeleteLater,
    // It is the receiver's child and goes with it: no deferred deletion, which would wake the
    // event loop once more.
    WithReceiver,
};

// The first step of every handler of a finished call: the watcher's finished() reaches
// receiver no more (the reply may be handled before it is delivered), the watcher is released
// as said and pending, which pointed at it, is cleared. Returns the finished call.
QDBusPendingCall releaseWatcher(QDBusPendingCallWatcher *watcher, QDBusPendingCallWatcher *&pending,
    QObject *receiver, WatcherRelease release = WatcherRelease::DeleteLater);

} // namespace QXdgDesktopPortal

// The application's one subscription to the portal's Response signal and its one watch on the
// owner of the portal's name, made at its first dialog and kept until the application object
// goes (it is a child of it). Each request registers the path it waits on; a Response is
// handed to the requests of its path only.
//
// Subscribing and unsubscribing per dialog cost more than the rest of the dialog: QtDBus hands
// each connect() and disconnect() to its own thread and waits for it. Held for the
// application's life, the two match rules cost nothing per dialog.
//
// The owner is asked for (GetNameOwner, never a blocking call) as the watch is made. The bus
// daemon handles our messages in order, so it answers that before it passes our first call
// on, and the watch reports every change after it (also the one when our call starts the
// portal): whenever the portal's answer arrives, its sender can be judged at once. Only when
// the bus did not answer in time is the owner not known; a request then keeps the first early
// Response of each of a few senders for its reply to judge.
//
// QtDBus queues a signal as soon as it arrives, but a reply read just before it only once its
// watcher exists, which may be later. So before it hands on a signal, the subscription handles
// every reply already read, its own and those of the requests: what the bus sent is taken in
// the order it came, in this one place.
//
// The request and the subscription know each other: a request registers the path it waits on
// here, and the subscription hands it what the bus says about that path and the portal's owner.
//
// GUI thread only.
class QXdgDesktopPortalSubscription : public QObject
{
    Q_OBJECT

public:
    // The current application's subscription, made on first use; null when there is no
    // application object or no session bus, or the bus refuses the subscription.
    static QXdgDesktopPortalSubscription *forApplication();

    // Whether the owner of the portal's name is known; if so, owner is its unique name, or
    // empty when the name has none.
    bool portalOwner(QString *owner) const;

    // The path the portal gives the request of a call made with handleToken over our
    // connection: /org/freedesktop/portal/desktop/request/SENDER/TOKEN.
    QString predictedPath(const QString &handleToken) const
    {
        return m_requestPathPrefix + handleToken;
    }

    void add(const QString &path, QXdgDesktopPortalRequest *request);
    void remove(const QString &path, QXdgDesktopPortalRequest *request);

private Q_SLOTS:
    void handleResponse(const QDBusMessage &message);
    void handlePortalOwnerChanged(
        const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    explicit QXdgDesktopPortalSubscription(QObject *parent);
    bool subscribe();
    void askForOwner();
    void handleOwnerReply(QDBusPendingCallWatcher *watcher);
    // Handles the replies that QtDBus has read but not delivered yet.
    void handleRepliesAlreadyRead();

    QMultiHash<QString, QXdgDesktopPortalRequest *> m_requests; // by the path each waits on
    QDBusPendingCallWatcher *m_ownerWatcher = nullptr; // GetNameOwner, until it is handled
    QString m_portalOwner;
    bool m_ownerKnown = false;
    // All of a predicted path but the token: the same for every call over the connection.
    QString m_requestPathPrefix;
};

QT_END_NAMESPACE

#endif // QXDGDESKTOPPORTALSUBSCRIPTION_H
