// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALREQUEST_H
#define QXDGDESKTOPPORTALREQUEST_H

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtCore/QVector>
#include <QtDBus/QDBusMessage>

QT_BEGIN_NAMESPACE

class QDBusPendingCallWatcher;

// One OpenFile or SaveFile call and the wait for its Response.
//
// The portal may answer before its reply to the call has been read (it does so when its
// backend fails or answers at once), so the Response is subscribed before the call goes out.
// The subscription names no service: QtDBus would otherwise look the service's owner up with
// a blocking call inside connect(), and lose every signal of that owner for good if the bus
// stalled during the look-up. Instead each Response is checked here: it is taken only from
// the connection that answered the call, on the path its reply named. One that comes before
// the reply has been handled waits (on the path the portal derives from our unique name and
// the handle token) until the reply shows who sent it. The portal leaving the bus, or being
// replaced, ends the wait. Whatever happens, finished() is emitted at most once, and every
// subscription is gone by then.
//
// A request abandoned while its dialog may be open asks the portal to close that dialog, and
// asks again a few times when the portal could not pass the Close on yet (its backend may not
// have set the dialog up). It lives on its own until then, without subscriptions.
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
        return m_state == State::Idle || m_state == State::Failing || isWaiting();
    }

    // The owner goes away, or stops asking, while the dialog may still be open: nothing is
    // emitted any more, and the portal is asked to close its dialog, now or once its reply
    // names the request.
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
    //                         no reply in time                         Closing (predicted
    //                                                                  path), finished(2)
    //                         Response, the reply not yet in           (kept for the reply)
    //                         Response, the reply in but not handled   the reply first
    //                         the portal's owner leaves or is replaced (remembered)
    //                         abandon()                                AbandonedBeforeReply
    //   WaitingForResponse    Response from the owner that replied,
    //                         on the path it named (also one kept)     Ended, finished()
    //                         the owner that replied leaves or is
    //                         replaced                                 Ended, finished(2)
    //                         abandon()                                Closing
    //   AbandonedBeforeReply  reply naming a path                      Closing
    //                         no reply in time                         Closing (predicted path)
    //                         error reply                              gone
    //   Closing               Close answered, or refused by the bus,
    //                         or the last attempt refused              gone
    //                         Close refused by the portal              Close again, later
    //   Ended                 nothing
    //
    // Both subscriptions are held exactly in the two waiting states.
    enum class State {
        Idle,
        Failing,
        WaitingForReply,
        WaitingForResponse,
        AbandonedBeforeReply, // no parent any more: it deletes itself once the reply is in
        Closing, // no parent any more: it deletes itself once the portal took the Close
        Ended, // deleted later, or with its parent once abandoned
    };

    // The two states that hold the subscriptions.
    bool isWaiting() const
    {
        return m_state == State::WaitingForReply || m_state == State::WaitingForResponse;
    }
    void handleReply(QDBusPendingCallWatcher *watcher);
    void handleCloseReply(QDBusPendingCallWatcher *watcher);
    void takeResponse(const QDBusMessage &message);
    bool subscribe(const QString &path);
    void unsubscribe();
    void close(const QString &path);
    void sendClose();
    void end(uint response, const QVariantMap &results = QVariantMap());
    void endLater();
    // Every change of state goes through here, with what entering the state entails.
    void enter(State state);

    State m_state = State::Idle;
    QString m_path; // the request's path, whose Response is taken (or which is closed)
    QString m_portalOwner; // the connection that answered the call
    QString m_lostOwner; // an owner of the portal's name that left before the reply was read
    QVector<QDBusMessage> m_earlyResponses; // on the predicted path, before the reply
    QDBusPendingCallWatcher *m_watcher = nullptr; // the call's, until its reply is handled
    int m_closeAttempts = 0;
};

QT_END_NAMESPACE

#endif // QXDGDESKTOPPORTALREQUEST_H
