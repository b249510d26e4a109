// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALSUBSCRIPTION_H
#define QXDGDESKTOPPORTALSUBSCRIPTION_H

#include <QtCore/QMultiHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtDBus/QDBusMessage>

QT_BEGIN_NAMESPACE

class QDBusPendingCallWatcher;
class QXdgDesktopPortalRequest;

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
// portal): whenever the portal's answer arrives, its sender can be judged at once.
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
    // empty when the name has none. An answer of the bus already read is taken in first.
    bool portalOwner(QString *owner);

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
    void takeOwnerReply();

    QMultiHash<QString, QXdgDesktopPortalRequest *> m_requests; // by the path each waits on
    QDBusPendingCallWatcher *m_ownerWatcher = nullptr; // GetNameOwner, until it is handled
    QString m_portalOwner;
    bool m_ownerKnown = false;
};

QT_END_NAMESPACE

#endif // QXDGDESKTOPPORTALSUBSCRIPTION_H
