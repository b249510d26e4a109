// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportal.h"
#include "portaldialog.h"
#include "stoppedbus.h"
#include "testmain.h"

#include <QtCore/QEvent>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>

#include <chrono>
#include <memory>

namespace {

const QString fileA = QStringLiteral("file:///tmp/a.txt");
const QString fileB = QStringLiteral("file:///tmp/b.txt");
const QString fileC = QStringLiteral("file:///tmp/c.txt");

FakePortal::Behaviour heldCall()
{
    FakePortal::Behaviour held;
    held.reply = FakePortal::Reply::Never;
    held.responseTiming = FakePortal::ResponseTiming::None;
    held.results = FakePortal::urisResult({ fileA });
    return held;
}

// Holds back the queued calls of the object it filters (a watcher's finished()).
class HeldBack : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::MetaCall;
    }
};

// The watcher of the application's question for the portal's owner, while it is out.
QObject *ownerQuestion()
{
    const auto children = QCoreApplication::instance()->findChildren<QObject *>(
        QString(), Qt::FindDirectChildrenOnly);
    for (QObject *child : children) {
        if (qstrcmp(child->metaObject()->className(), "QXdgDesktopPortalSubscription") != 0)
            continue;
        const auto watchers = child->findChildren<QDBusPendingCallWatcher *>();
        return watchers.size() == 1 ? watchers.first() : nullptr;
    }
    return nullptr;
}

// What the portal that lost the name sends for the call it has.
enum class Answer { ReplyThenResponse, ReplyOnly, ResponseThenReply };

} // namespace

Q_DECLARE_METATYPE(Answer)

// Only the owner of the portal's name can answer a dialog, and the name may change hands
// while a call is out: the reply and the Response are judged by every owner the application
// saw during the call, and by the reply's sender when the bus had not named one.
class tst_PortalOwner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // First: it needs the application's first dialog, before the owner is known.
    void earlyResponseWhileTheOwnerIsNotKnown();
    void replacedTwiceWhileTheCallIsOut_data();
    void replacedTwiceWhileTheCallIsOut();
};

void tst_PortalOwner::earlyResponseWhileTheOwnerIsNotKnown()
{
    // The bus stalls through the application's first question for the portal's owner, which
    // goes unanswered, and Responses come before their replies while the owner is asked
    // again: each is kept until its reply names who the portal is, then taken or dropped.
    // Connected before the stall: Qt makes a process's first connection synchronously.
    const pid_t busPid = sessionBusDaemonPid();
    QVERIFY(busPid > 0);
    FakePortal portal;
    QVERIFY(portal.start());
    FakePortal::Behaviour refused;
    refused.reply = FakePortal::Reply::Error;
    portal.enqueueBehaviour(refused);
    portal.enqueueBehaviour(heldCall());
    portal.enqueueBehaviour(heldCall());
    portal.enqueueBehaviour(heldCall());

    PortalDialog first;
    PortalDialog answered; // by the portal, before its reply
    PortalDialog intruded; // by a stranger, before the portal's reply
    PortalDialog crowded; // by a stranger, then by the portal, before the portal's reply
    HeldBack heldBack;
    {
        StoppedBus stopped(busPid, std::chrono::seconds(60));
        QVERIFY(stopped.waitUntilStopped());
        QVERIFY(first.show());
        // The question's time-out is handled only with the next signal (QtDBus may deliver a
        // watcher's finished() that late), so that the owner is asked again behind the calls.
        QObject *question = ownerQuestion();
        QVERIFY(question);
        question->installEventFilter(&heldBack);
        QTRY_COMPARE_WITH_TIMEOUT(first.rejected->count(), 1, 40000);
        QVERIFY(stopped.stillStopped());
        QVERIFY(answered.show());
        QVERIFY(intruded.show());
        QVERIFY(crowded.show());
    }
    QVERIFY(portal.waitForHandledCalls(4, 20000));
    portal.sendResponse(2, 0, FakePortal::urisResult({ fileB }),
        FakePortal::ResponseSender::Intruder, FakePortal::ResponseAddress::Caller,
        portal.calls().at(2).predictedPath);
    portal.sendResponse(3, 0, FakePortal::urisResult({ fileC }),
        FakePortal::ResponseSender::Intruder, FakePortal::ResponseAddress::Caller,
        portal.calls().at(3).predictedPath);
    portal.sendResponse(3, 0, FakePortal::urisResult({ fileB }), FakePortal::ResponseSender::Portal,
        FakePortal::ResponseAddress::Caller, portal.calls().at(3).predictedPath);
    portal.sendResponse(1, 0, FakePortal::urisResult({ fileA }), FakePortal::ResponseSender::Portal,
        FakePortal::ResponseAddress::Caller, portal.calls().at(1).predictedPath);
    // Both are queued for the application's thread by then; it handles them while the bus,
    // stopped again, cannot answer the owner asked again.
    QVERIFY(portal.syncHeld(QDBusConnection::sessionBus()));
    {
        StoppedBus stopped(busPid, std::chrono::seconds(30));
        QVERIFY(stopped.waitUntilStopped());
        QCoreApplication::sendPostedEvents();
        QVERIFY(stopped.stillStopped());
    }
    QCOMPARE(answered.ends(), 0);
    QCOMPARE(intruded.ends(), 0);
    QCOMPARE(crowded.ends(), 0);

    QVERIFY(portal.releaseReply(1));
    QTRY_COMPARE(answered.accepted->count(), 1);
    QCOMPARE(answered.helper->selectedFiles(), urls({ fileA }));

    QVERIFY(portal.releaseReply(2));
    QVERIFY(roundTrip(portal));
    QCOMPARE(intruded.ends(), 0);
    portal.sendResponse(2, 0, FakePortal::urisResult({ fileC }));
    QTRY_COMPARE(intruded.accepted->count(), 1);
    QCOMPARE(intruded.helper->selectedFiles(), urls({ fileC }));

    // The stranger's answer came first and is dropped; the portal's, kept beside it, is taken.
    QVERIFY(portal.releaseReply(3));
    QTRY_COMPARE(crowded.accepted->count(), 1);
    QCOMPARE(crowded.helper->selectedFiles(), urls({ fileB }));

    QVERIFY(roundTrip(portal));
    QCOMPARE(answered.ends(), 1);
    QCOMPARE(intruded.ends(), 1);
    QCOMPARE(crowded.ends(), 1);
}

void tst_PortalOwner::replacedTwiceWhileTheCallIsOut_data()
{
    QTest::addColumn<Answer>("answer");

    QTest::newRow("reply, then its response") << Answer::ReplyThenResponse;
    QTest::newRow("reply, and nothing") << Answer::ReplyOnly;
    QTest::newRow("its response, then its reply") << Answer::ResponseThenReply;
}

void tst_PortalOwner::replacedTwiceWhileTheCallIsOut()
{
    // The portal that has the call is replaced, and its successor too; the first one, still
    // on the bus, answers all the same. It owns the name no more: the dialog ends, rejected.
    QFETCH(Answer, answer);

    auto first = std::make_unique<FakePortal>();
    QVERIFY(first->start());
    FakePortal::Behaviour held = heldCall();
    if (answer == Answer::ReplyThenResponse)
        held.responseTiming = FakePortal::ResponseTiming::AfterReply;
    first->enqueueBehaviour(held);
    PortalDialog dialog;
    QVERIFY(dialog.show());
    QTRY_COMPARE(first->callCount(), 1);

    FakePortal second;
    QVERIFY(second.start(FakePortal::Takeover::Replace));
    FakePortal third;
    QVERIFY(third.start(FakePortal::Takeover::Replace));
    QVERIFY(!first->ownsName());
    // Both changes of owner have reached the application.
    QVERIFY(roundTrip(third));
    QCOMPARE(dialog.ends(), 0);

    if (answer == Answer::ResponseThenReply)
        first->sendResponse(0, 0, FakePortal::urisResult({ fileA }),
            FakePortal::ResponseSender::Portal, FakePortal::ResponseAddress::Caller,
            first->calls().at(0).predictedPath);
    QVERIFY(first->releaseReply(0));
    QTRY_COMPARE(dialog.ends(), 1);
    QCOMPARE(dialog.rejected->count(), 1);
    QCOMPARE(dialog.helper->selectedFiles(), QList<QUrl>());

    // Whatever it sends later reaches nobody.
    first->sendResponse(0, 0, FakePortal::urisResult({ fileB }));
    QVERIFY(first->sync(QDBusConnection::sessionBus()));
    QVERIFY(roundTrip(third));
    QCOMPARE(dialog.ends(), 1);
    QCOMPARE(dialog.helper->selectedFiles(), QList<QUrl>());
}

PORTAL_TEST_MAIN(tst_PortalOwner)
#include "tst_portalowner.moc"
