// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALREQUEST_H
#define QXDGDESKTOPPORTALREQUEST_H

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusMessage>

QT_BEGIN_NAMESPACE

class QDBusPendingCallWatcher;

// One OpenFile or SaveFile call and the wait for its Response.
//
// The portal may answer before its reply to the call has been read (it does so when its
// backend fails or answers at once), so the Response is subscribed before the call goes out.
// The bus layer matches signals as they arrive, before the reply has been handled here, so
// the subscription takes the portal's Response on any path and only the request's path is
// let through: first the one the portal derives from our unique name and the handle token,
// then the one its reply names. Only the owner of the portal's name is listened to, and a
// portal that leaves the bus ends the wait. Whatever happens, finished() is emitted at most
// once, and every subscription is gone by then.
class QXdgDesktopPortalRequest : public QObject
{
    Q_OBJECT

public:
    static QString portalService();
    static QString portalObjectPath();
    static QString fileChooserInterface();
    static QString requestInterface();

    // The path the portal gives the request of a call made with handleToken over connection
    // uniqueName: /org/freedesktop/portal/desktop/request/SENDER/TOKEN.
    static QString predictedPath(const QString &uniqueName, const QString &handleToken);

    explicit QXdgDesktopPortalRequest(QObject *parent);
    ~QXdgDesktopPortalRequest() override;

    // Subscribes and sends; the outcome, failures included, arrives through finished().
    void start(const QDBusMessage &call, const QString &handleToken);

    bool isPending() const
    {
        return m_state != State::AbandonedBeforeReply && m_state != State::Ended;
    }

    // The owner goes away while the dialog may still be open: nothing is emitted any more,
    // and the portal is asked to close its dialog, now or once its reply names the request.
    void abandon();

Q_SIGNALS:
    // response as in the portal's Response; 2 for every failure of the exchange.
    void finished(uint response, const QVariantMap &results);

private Q_SLOTS:
    void handleResponse(const QDBusMessage &message);
    void handlePortalOwnerChanged(
        const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    // The life of one request. Each event is taken only in the states listed beside it:
    //
    //   state                 event                                    next state
    //   Idle                  start(): subscribed, call sent           WaitingForReply
    //                         start(): cannot subscribe                Failing (end queued)
    //                         abandon()                                Ended
    //   Failing               the queued end                           Ended, finished(2)
    //                         abandon()                                Ended
    //   WaitingForReply       reply naming a path                      WaitingForResponse
    //                         error reply, or a reply from an owner
    //                         that has left                            Ended, finished(2)
    //                         Response on the predicted path           Ended, finished()
    //                         the portal's owner leaves or is replaced (remembered)
    //                         abandon()                                AbandonedBeforeReply
    //   WaitingForResponse    Response on the path the reply named     Ended, finished()
    //                         the owner that replied leaves or is
    //                         replaced                                 Ended, finished(2)
    //                         abandon()                                Ended, Request.Close
    //   AbandonedBeforeReply  the reply                                gone, Request.Close
    //                                                                  if it named a path
    //   Ended                 nothing
    //
    // Both subscriptions are held exactly in the two waiting states.
    enum class State {
        Idle,
        Failing,
        WaitingForReply,
        WaitingForResponse,
        AbandonedBeforeReply, // no parent any more: it deletes itself once the reply is in
        Ended, // deleted later, or with its parent once abandoned
    };

    void handleReply(QDBusPendingCallWatcher *watcher);
    bool subscribe(const QString &path);
    void unsubscribe();
    void sendClose(const QString &path) const;
    void end(uint response, const QVariantMap &results = QVariantMap());
    void endLater();
    // Every change of state goes through here, with what entering the state entails.
    void enter(State state);

    State m_state = State::Idle;
    QString m_path; // the request's path, whose Response is taken
    QString m_portalOwner; // the connection that answered the call
    QString m_lostOwner; // an owner of the portal's name that left before the reply was read
};

QT_END_NAMESPACE

#endif // QXDGDESKTOPPORTALREQUEST_H
