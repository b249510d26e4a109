// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef SAFEPORTALCLIENT_H
#define SAFEPORTALCLIENT_H

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>
#include <QtCore/QVector>
#include <QtDBus/QDBusMessage>

#include <memory>

class QDBusPendingCallWatcher;

// The least a client of the file chooser can do with QtDBus and still be safe, as the floor
// the plugin is measured against: one subscription for the application (Response for every
// sender and path, and the portal's owner watched), made at its first dialog and kept; the
// same call as the plugin sends, its reply read through a QDBusPendingCallWatcher; a Response
// taken only from the connection that answered the call, on the path its reply named; the
// dialog ended when that connection leaves the bus. Nothing more: no state table, no Close,
// the filters entry made once, the watcher deleted once the dialog has ended.
class SafePortalClient : public QObject
{
    Q_OBJECT

public:
    explicit SafePortalClient(QObject *parent = nullptr);
    ~SafePortalClient() override;

    // One dialog; returns the files chosen (empty when it did not end with Response 0).
    QList<QUrl> openFile();

private Q_SLOTS:
    void handleResponse(const QDBusMessage &message);
    void handleOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

Q_SIGNALS:
    void ended();

private:
    bool subscribe();
    void handleReply(QDBusPendingCallWatcher *watcher);
    void takeResponse(const QDBusMessage &message);
    void end(uint response, const QVariantMap &results = QVariantMap());

    bool m_subscribed = false;
    bool m_waiting = false;
    bool m_replied = false;
    QString m_path; // the path the reply named
    QString m_owner; // the connection that answered the call
    QStringList m_lostOwners; // owners that left before the reply was read
    // Responses that came before the reply was read: QtDBus queues a signal as soon as it
    // arrives, a reply only once its watcher exists. Judged once the reply is in.
    QVector<QDBusMessage> m_early;
    std::unique_ptr<QDBusPendingCallWatcher> m_watcher;
    QVariant m_filters; // the "filters" entry, made once
    QVariant m_currentFilter;
    uint m_response = 2;
    QVariantMap m_results;
};

#endif // SAFEPORTALCLIENT_H
