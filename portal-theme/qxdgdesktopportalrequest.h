// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALREQUEST_H
#define QXDGDESKTOPPORTALREQUEST_H

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtCore/QVector>
#include <QtDBus/QDBusMessage>

#include <functional>

QT_BEGIN_NAMESPACE

class QDBusPendingCallWatcher;
class QTimer;
class QXdgDesktopPortalSubscription;
class QXdgDesktopPortalWindowExport;

// One OpenFile or SaveFile call and the wait for its Response.
//
// The portal may answer before its reply to the call has been read (it does so when its
// backend fails or answers at once), so the request waits on the path the portal derives from
// our unique name and the handle token before the call goes out, and on the path the reply
// names once it is in. The application's one subscription (QXdgDesktopPortalSubscription)
// hands it the Response signals of that path; their sender is checked here. A Response is
// taken only from the connection that owns the portal's name: before the reply, the owner the
// bus named (it names it before it passes the call on), after it, the connection that
// answered the call, on the path its reply named. Every owner seen leaving while the call is
// out is remembered: a reply or a Response from any of them is not taken. When the bus has
// not named the owner (it stalled when asked), one Response that comes before the reply is
// kept, and taken once the reply shows it came from the portal. The portal leaving the bus,
// or being replaced, ends the wait. Whatever happens, the request's end is told at most once
// (finished(), the function its owner gave), and the request waits on no path any more by
// then.
//
// A request abandoned while its dialog may be open asks the portal to close that dialog, and
// asks again a few times when the portal could not pass the Close on yet (its backend may not
// have set the dialog up). It then belongs to the application object until it is done.
class QXdgDesktopPortalRequest : public QObject
{
    Q_OBJECT

public:
    // Told the request's end: response as in the portal's Response, 2 for every failure of the
    // exchange. A function rather than a signal: a connection made and taken down again for
    // every dialog costs more than the rest of telling it.
    using Finished = std::function<void(uint response, const QVariantMap &results)>;

    QXdgDesktopPortalRequest(QObject *parent, Finished finished);
    ~QXdgDesktopPortalRequest() override;

    // Waits on the predicted path and sends; the outcome, failures included, arrives through
    // finished().
    void start(const QDBusMessage &call, const QString &handleToken);
    // As start(), for a request that has ended once its call was answered (nothing of that
    // call can come any more), with the next call: a request made and deleted for every dialog
    // costs more than the rest of it. False, and nothing done, for any other request.
    bool restart(const QDBusMessage &call, const QString &handleToken, Finished finished);
    // As start(), once the compositor has named the parent window (the call's first argument
    // is then "wayland:HANDLE"), or with "" if it has not within about a second. The request
    // takes the export, and releases it when it ends.
    void start(const QDBusMessage &call, const QString &handleToken,
        QXdgDesktopPortalWindowExport *parentExport);

    bool isPending() const
    {
        return m_state == State::Idle || m_state == State::WaitingForParent
            || m_state == State::Failing || isWaiting();
    }

    // Has told its end: its owner restarts or deletes it, from its finished() too.
    bool isEnded() const { return m_state == State::Ended; }

    // The owner goes away, or stops asking, while the dialog may still be open: nothing is
    // told any more, and the portal is asked to close its dialog, now or once its reply
    // names the request.
    void abandon();

    // For the subscription: a Response on the path we wait on, from anybody.
    void handleResponse(const QDBusMessage &message);
    // For the subscription: owner no longer owns the portal's name.
    void portalOwnerLeft(const QString &owner);
    // For the subscription: whether the call's reply has been read but not handled yet, and
    // handling it now (see QXdgDesktopPortalSubscription).
    bool hasReplyReadButUnhandled() const;
    void handleReplyAlreadyRead();

private:
    // The life of one request. Each event is taken only in the states listed beside it:
    //
    //   state                 event                                    next state
    //   Idle                  start(): waiting on the predicted path,
    //                         call sent                                WaitingForReply
    //                         start(): no subscription                 Failing (end queued)
    //                         start() with an export                   WaitingForParent
    //                         abandon()                                Ended
    //   WaitingForParent      the parent window named, or known to
    //                         have none, or no name in time            as start() from Idle
    //                         abandon()                                Ended, nothing sent
    //   Failing               the queued end                           Ended, finished(2)
    //                         abandon()                                Ended
    //   WaitingForReply       reply naming a path                      WaitingForResponse
    //                         (the kept Response from the replier,
    //                         on that path: Ended, finished(); none,
    //                         and one found no room: Closing,
    //                         finished(2))
    //                         error reply, or a reply from any owner
    //                         that has left since the call went out    Ended, finished(2)
    //                         no reply in time                         Closing (predicted
    //                                                                  path), finished(2)
    //                         Response from the owner the bus names,
    //                         on the predicted path                    Ended, finished()
    //                         Response, the owner not named yet        kept (the first of
    //                                                                  each sender, a few)
    //                         the owner leaves                         remembered
    //                         Response, the reply in but not handled   the reply first
    //                         abandon()                                AbandonedBeforeReply
    //   WaitingForResponse    Response from the owner that replied,
    //                         on the path it named                     Ended, finished()
    //                         the owner that replied leaves or is
    //                         replaced                                 Ended, finished(2)
    //                         abandon()                                Closing
    //   AbandonedBeforeReply  reply naming a path                      Closing
    //                         no reply in time                         Closing (predicted path)
    //                         error reply                              gone
    //   Closing               Close answered, or refused by the bus,
    //                         or the last attempt refused              gone
    //                         Close refused by the portal              Close again, later
    //   Ended                 restart(), having ended in
    //                         WaitingForResponse                       as start() from Idle
    //                         anything else                            nothing
    //
    // The request waits on a path of the subscription exactly in the two waiting states. The
    // parent window's export lives until Ended (an abandoned request's: until the portal has
    // taken the Close), or until the wait for its name has timed out.
    enum class State {
        Idle,
        WaitingForParent, // nothing sent yet
        Failing,
        WaitingForReply,
        WaitingForResponse,
        AbandonedBeforeReply, // the application's: it deletes itself once the reply is in
        Closing, // the application's: it deletes itself once the portal took the Close
        Ended, // restarted or deleted by its owner, or gone with its parent once abandoned
    };

    // The two states that wait on a path.
    bool isWaiting() const
    {
        return m_state == State::WaitingForReply || m_state == State::WaitingForResponse;
    }
    void parentWindowKnown(const QString &parentWindow);
    void releaseParentExport();
    void handleReply(QDBusPendingCallWatcher *watcher);
    void handleCloseReply(QDBusPendingCallWatcher *watcher);
    void endWithResponse(const QDBusMessage &message);
    void waitOn(const QString &path);
    void stopWaiting();
    // Whether owner has left the portal's name while the call is out.
    bool hasLeft(const QString &owner) const;
    void startClosing(const QString &path);
    // The dialog ends as failed while the request goes on by itself to close m_path.
    void failAndClose();
    void sendClose();
    void end(uint response, const QVariantMap &results = QVariantMap());
    // Tells the end once; the owner may delete us from there.
    void tellFinished(uint response, const QVariantMap &results);
    void endLater();
    // Every change of state goes through here, with what entering the state entails.
    void enter(State state);

    State m_state = State::Idle;
    QPointer<QXdgDesktopPortalSubscription> m_subscription; // the application's
    QString m_path; // the request's path, whose Response is taken (or which is closed)
    QString m_portalOwner; // the connection that answered the call
    // Before the reply: the owners of the portal's name that have left since the call went
    // out (too many: m_ownerChangedTooOften), and the Responses that came while the bus had
    // not named the owner, the first of each sender, kept for the reply to judge (more than
    // there was room for: m_earlyResponseLost).
    QSet<QString> m_departedOwners;
    bool m_ownerChangedTooOften = false;
    QVector<QDBusMessage> m_earlyResponses;
    bool m_earlyResponseLost = false;
    QDBusPendingCallWatcher *m_watcher = nullptr; // the call's, until its reply is handled
    int m_closeAttempts = 0;
    Finished m_finished; // empty once told, or abandoned
    QDBusPendingCallWatcher *m_answeredWatcher = nullptr; // the call's, once its reply is handled
    bool m_restartable = false; // ended after the reply: nothing of its call is left to come
    // While the parent window is exported: the export, and the call and token it waits with.
    QXdgDesktopPortalWindowExport *m_parentExport = nullptr;
    QTimer *m_parentTimer = nullptr;
    QDBusMessage m_call;
    QString m_handleToken;
};

QT_END_NAMESPACE

#endif // QXDGDESKTOPPORTALREQUEST_H
