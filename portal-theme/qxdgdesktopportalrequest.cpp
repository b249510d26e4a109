// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "qxdgdesktopportalrequest.h"
#include "qxdgdesktopportallogging.h"
#include "qxdgdesktopportalstrings.h"
#include "qxdgdesktopportalsubscription.h"
#include "qxdgdesktopportalwindowexport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>

QT_BEGIN_NAMESPACE

namespace Strings = QXdgDesktopPortal::Strings;

namespace {

// Every failure of the exchange ends the dialog as the portal's "other" answer would.
constexpr uint responseFailed = 2;

// Owners of the portal's name remembered as gone while one call is out; past that, the name
// changes hands too often to tell who has the call, and no answer to it is taken.
constexpr int maxDepartedOwners = 16;
// The Responses a request keeps before its reply, one per sender: a few strangers cannot
// crowd out the portal's own, and no sender can make the request hold more.
constexpr int maxEarlyResponses = 4;

// A reply that names the request: an object path first (as QDBusPendingReply<QDBusObjectPath>
// takes it, further arguments are let be).
bool isRequestPathReply(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage
        && reply.signature().startsWith(QLatin1Char('o'));
}

QString requestPathOf(const QDBusMessage &reply)
{
    return qvariant_cast<QDBusObjectPath>(reply.arguments().at(0)).path();
}

// No reply in time, as opposed to one refused by the portal or by the bus: the portal may
// only be slow, and still open its dialog for the call once it gets to it.
bool isTimeOut(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ErrorMessage
        && reply.errorName() == Strings::noReplyError() && reply.service() != Strings::busService();
}

} // namespace

QXdgDesktopPortalRequest::QXdgDesktopPortalRequest(QObject *parent, Finished finished)
    : QObject(parent), m_finished(std::move(finished))
{ }

QXdgDesktopPortalRequest::~QXdgDesktopPortalRequest()
{
    if (isWaiting())
        stopWaiting();
}

void QXdgDesktopPortalRequest::start(const QDBusMessage &call, const QString &handleToken)
{
    if (m_state != State::Idle)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_subscription = QXdgDesktopPortalSubscription::forApplication();
    if (!m_subscription) {
        qCInfo(lcXdgDesktopPortal, "Cannot listen for the portal's answer (%s): %s",
            bus.isConnected() ? "subscription refused" : "no session bus",
            qUtf8Printable(bus.lastError().message()));
        enter(State::Failing);
        return;
    }
    waitOn(m_subscription->predictedPath(handleToken));
    enter(State::WaitingForReply);

    m_watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, -1), this);
    connect(m_watcher, &QDBusPendingCallWatcher::finished, this,
        &QXdgDesktopPortalRequest::handleReply);
}

bool QXdgDesktopPortalRequest::restart(
    const QDBusMessage &call, const QString &handleToken, Finished finished)
{
    if (m_state != State::Ended || !m_restartable)
        return false;
    m_restartable = false;
    delete m_answeredWatcher;
    m_answeredWatcher = nullptr;
    m_portalOwner.clear();
    m_finished = std::move(finished);
    enter(State::Idle);
    start(call, handleToken);
    return true;
}

void QXdgDesktopPortalRequest::start(const QDBusMessage &call, const QString &handleToken,
    QXdgDesktopPortalWindowExport *parentExport)
{
    if (m_state != State::Idle)
        return;
    m_parentExport = parentExport;
    m_parentExport->setParent(this);
    m_call = call;
    m_handleToken = handleToken;
    connect(m_parentExport, &QXdgDesktopPortalWindowExport::parentWindowKnown, this,
        &QXdgDesktopPortalRequest::parentWindowKnown);
    // A compositor that never answers must not keep the dialog from opening.
    constexpr int parentWindowBound = 1000;
    m_parentTimer = new QTimer(this);
    m_parentTimer->setSingleShot(true);
    connect(m_parentTimer, &QTimer::timeout, this, [this] {
        qCInfo(lcXdgDesktopPortal, "The compositor did not name the parent window in time");
        releaseParentExport();
        parentWindowKnown(QString());
    });
    m_parentTimer->start(parentWindowBound);
    enter(State::WaitingForParent);
}

void QXdgDesktopPortalRequest::parentWindowKnown(const QString &parentWindow)
{
    if (m_state != State::WaitingForParent)
        return;
    // Stopped, not deleted: this may be its timeout.
    m_parentTimer->stop();
    QDBusMessage call = m_call;
    QVariantList arguments = call.arguments();
    if (!arguments.isEmpty())
        arguments[0] = parentWindow;
    call.setArguments(arguments);
    m_call = QDBusMessage();
    qCInfo(lcXdgDesktopPortal, "%s sent with parent \"%s\"", qUtf8Printable(call.member()),
        qUtf8Printable(parentWindow));
    enter(State::Idle);
    start(call, m_handleToken);
}

void QXdgDesktopPortalRequest::releaseParentExport()
{
    delete m_parentExport;
    m_parentExport = nullptr;
}

void QXdgDesktopPortalRequest::abandon()
{
    switch (m_state) {
    case State::Idle:
    case State::WaitingForParent:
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
        startClosing(m_path);
        break;
    case State::AbandonedBeforeReply:
    case State::Closing:
    case State::Ended:
        return;
    }
    m_finished = nullptr;
}

void QXdgDesktopPortalRequest::handleReply(QDBusPendingCallWatcher *watcher)
{
    // Kept as our child until we go or restart: a request lives no longer than its dialog, or
    // than the Close of its abandoned dialog.
    if (watcher == m_watcher)
        m_answeredWatcher = watcher;
    const QDBusPendingCall call = QXdgDesktopPortal::releaseWatcher(
        watcher, m_watcher, this, QXdgDesktopPortal::WatcherRelease::WithReceiver);
    const QDBusMessage reply = call.reply();
    // Judged by the message itself: its signature says all a demarshalling reply would.
    const bool isError = !isRequestPathReply(reply);
    const bool timedOut = isError && isTimeOut(reply);
    switch (m_state) {
    case State::AbandonedBeforeReply:
        if (!isError)
            startClosing(requestPathOf(reply));
        else if (timedOut)
            startClosing(m_path);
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
        qCInfo(lcXdgDesktopPortal, "No reply from the portal in time; it is asked to close %s",
            qUtf8Printable(m_path));
        failAndClose();
        return;
    }
    if (isError) {
        qCInfo(lcXdgDesktopPortal, "The call failed (refused, no portal, or no reply): %s: %s",
            qUtf8Printable(reply.errorName()), qUtf8Printable(reply.errorMessage()));
        end(responseFailed);
        return;
    }
    m_portalOwner = reply.service();
    // The owner that answered may have left while its reply was on its way, and others after
    // it. The owner the subscription knows cannot tell: QtDBus may deliver a change of owner
    // that came before the reply only after it.
    if (hasLeft(m_portalOwner)) {
        qCInfo(lcXdgDesktopPortal, "The portal left the bus before its dialog was answered");
        end(responseFailed);
        return;
    }
    // The portal may have chosen another path (ours was taken); a Response on it may already
    // be queued behind this reply, and it is let through from now on.
    const QString path = requestPathOf(reply);
    if (path != m_path) {
        stopWaiting();
        waitOn(path);
    }
    QDBusMessage early;
    for (const QDBusMessage &kept : qAsConst(m_earlyResponses)) {
        if (kept.service() == m_portalOwner && kept.path() == m_path)
            early = kept;
    }
    const bool earlyResponseLost = m_earlyResponseLost;
    enter(State::WaitingForResponse);
    // Kept while nobody could tell who the portal was: now the reply has told.
    if (early.type() != QDBusMessage::InvalidMessage) {
        endWithResponse(early);
        return;
    }
    // The portal's answer may have been one of those there was no room for: rather than wait
    // for good, the dialog ends and the portal's chooser, if still open, is closed.
    if (earlyResponseLost) {
        qCInfo(lcXdgDesktopPortal, "Too many answers before the reply; %s is closed",
            qUtf8Printable(m_path));
        failAndClose();
    }
}

bool QXdgDesktopPortalRequest::hasReplyReadButUnhandled() const
{
    return m_state == State::WaitingForReply && m_watcher && m_watcher->isFinished();
}

void QXdgDesktopPortalRequest::handleReplyAlreadyRead()
{
    if (hasReplyReadButUnhandled())
        handleReply(m_watcher);
}

void QXdgDesktopPortalRequest::handleResponse(const QDBusMessage &message)
{
    // The subscription has handled our reply first if it was read before this Response.
    // A second Response can already be queued when the first one has ended the request.
    if (!isWaiting() || message.path() != m_path)
        return;
    // Anybody on the bus can send one on our path.
    const QString sender = message.service();
    if (m_state == State::WaitingForResponse) {
        if (sender == m_portalOwner)
            endWithResponse(message);
        return;
    }
    // Before the reply. An owner that has left since the call went out answers for nobody.
    if (hasLeft(sender))
        return;
    // Every other owner during the call is the one the bus names now.
    QString owner;
    if (m_subscription && m_subscription->portalOwner(&owner)) {
        if (sender == owner)
            endWithResponse(message);
        return;
    }
    // The bus has not named the owner yet (it stalled when asked): the reply will tell who the
    // portal is. The first of each sender is kept, and only a few.
    for (const QDBusMessage &kept : qAsConst(m_earlyResponses)) {
        if (kept.service() == sender)
            return;
    }
    if (m_earlyResponses.size() < maxEarlyResponses)
        m_earlyResponses.append(message);
    else
        m_earlyResponseLost = true;
}

void QXdgDesktopPortalRequest::endWithResponse(const QDBusMessage &message)
{
    // Taken as it comes, whatever its arguments: a Response of the wrong form would otherwise
    // never reach us, and the dialog would stay open for good.
    // The form by the message's signature, which says as much as a demarshaller would.
    if (!message.signature().startsWith(QLatin1String("ua{sv}"))) {
        qCInfo(lcXdgDesktopPortal, "The portal's Response has the wrong form: %s",
            qUtf8Printable(message.signature()));
        end(responseFailed);
        return;
    }
    const QVariantList arguments = message.arguments();
    end(arguments.at(0).toUInt(), qdbus_cast<QVariantMap>(arguments.at(1)));
}

void QXdgDesktopPortalRequest::portalOwnerLeft(const QString &owner)
{
    // Before the reply, whether that owner has the call is not known yet: every owner that
    // goes is remembered, since the call may be with any of them.
    if (m_state == State::WaitingForReply) {
        if (m_departedOwners.size() < maxDepartedOwners)
            m_departedOwners.insert(owner);
        else
            m_ownerChangedTooOften = true;
        for (int i = m_earlyResponses.size() - 1; i >= 0; --i) {
            if (m_earlyResponses.at(i).service() == owner)
                m_earlyResponses.remove(i);
        }
        return;
    }
    if (m_state == State::WaitingForResponse && owner == m_portalOwner) {
        qCInfo(lcXdgDesktopPortal, "The portal left the bus before its dialog was answered");
        end(responseFailed);
    }
}

bool QXdgDesktopPortalRequest::hasLeft(const QString &owner) const
{
    return m_ownerChangedTooOften || m_departedOwners.contains(owner);
}

void QXdgDesktopPortalRequest::waitOn(const QString &path)
{
    m_path = path;
    m_subscription->add(m_path, this);
}

void QXdgDesktopPortalRequest::stopWaiting()
{
    if (m_subscription)
        m_subscription->remove(m_path, this);
}

void QXdgDesktopPortalRequest::startClosing(const QString &path)
{
    enter(State::Closing);
    m_path = path;
    m_closeAttempts = 0;
    sendClose();
}

void QXdgDesktopPortalRequest::failAndClose()
{
    // Closing first: the application object takes us before the owner, told of the failure,
    // may delete its dialog.
    enter(State::Closing);
    tellFinished(responseFailed, QVariantMap());
    startClosing(m_path);
}

void QXdgDesktopPortalRequest::sendClose()
{
    QDBusMessage closeCall = QDBusMessage::createMethodCall(
        Strings::portalService(), m_path, Strings::requestInterface(), Strings::closeMethod());
    closeCall.setAutoStartService(false);
    ++m_closeAttempts;
    auto *watcher
        = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(closeCall), this);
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
    if (reply.type() == QDBusMessage::ErrorMessage && reply.service() != Strings::busService()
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
    const bool waiting = isWaiting();
    m_state = state;
    if (state != State::WaitingForReply) {
        // Only a call still out needs them.
        m_departedOwners.clear();
        m_ownerChangedTooOften = false;
        m_earlyResponses.clear();
        m_earlyResponseLost = false;
    }
    switch (state) {
    case State::Idle:
    case State::WaitingForParent:
    case State::WaitingForReply:
    case State::WaitingForResponse:
        return;
    case State::Failing:
        endLater();
        return;
    case State::AbandonedBeforeReply:
    case State::Closing:
        if (waiting)
            stopWaiting();
        // Outlives its dialog: the application object takes it, so that an application that
        // ends meanwhile leaves nothing behind.
        setParent(QCoreApplication::instance());
        return;
    case State::Ended:
        if (waiting)
            stopWaiting();
        // The handle names the window only for the dialog it was made for.
        releaseParentExport();
        if (m_parentTimer)
            m_parentTimer->stop();
        return;
    }
}

void QXdgDesktopPortalRequest::end(uint response, const QVariantMap &results)
{
    if (m_state != State::Failing && !isWaiting())
        return;
    m_restartable = m_state == State::WaitingForResponse;
    enter(State::Ended);
    // Last: whoever listens may delete our parent, and us with it. Our owner restarts or
    // deletes us with its next call; a deferred deletion would wake the event loop once more.
    tellFinished(response, results);
}

void QXdgDesktopPortalRequest::tellFinished(uint response, const QVariantMap &results)
{
    // Taken out first: told once, also when the owner shows its dialog again from there.
    const Finished finished = std::move(m_finished);
    m_finished = nullptr;
    if (finished)
        finished(response, results);
}

void QXdgDesktopPortalRequest::endLater()
{
    QMetaObject::invokeMethod(
        this, [this] { end(responseFailed); }, Qt::QueuedConnection);
}

QT_END_NAMESPACE
