// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "portaldialog.h"
#include "responsefixture.h"
#include "testmain.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <memory>

using namespace Answers;
using Dialog = PortalDialog;

// Which answer ends a dialog, and with which files: every dialog ends once, with the files the
// portal named, whatever the portal sends and in whichever order, and only the portal's owner
// can end it.
class tst_ResponseOutcome : public ResponseFixture
{
    Q_OBJECT

private Q_SLOTS:
    void outcome_data();
    void outcome();
    void answeredWhileShowing_data();
    void answeredWhileShowing();
    void earlyResponse_data();
    void earlyResponse();
    void portalReplaced_data();
    void portalReplaced();
    void noPortal();
    void concurrentShowings();
    void twoRequestsOnOnePath();
    void earlierShowingAnsweredAgain_data();
    void earlierShowingAnsweredAgain();
    void exec_data();
    void exec();
    void execWithNothingPending();
};

void tst_ResponseOutcome::outcome_data()
{
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<QList<QUrl>>("preselected");
    QTest::addColumn<int>("accepts");
    QTest::addColumn<int>("rejects");
    QTest::addColumn<QList<QUrl>>("selection");

    const QList<QUrl> none;
    const QList<QUrl> pre { QUrl::fromLocalFile(QStringLiteral("/tmp/pre.txt")) };
    FakePortal::Behaviour b;

    QTest::newRow("0 with one URI") << accepting() << pre << 1 << 0 << urls({ fileA });
    QTest::newRow("0 with URIs, in order")
        << accepting({ fileB, fileA }) << none << 1 << 0 << urls({ fileB, fileA });
    b = accepting();
    b.replyDelayMs = 30;
    QTest::newRow("reply later") << b << none << 1 << 0 << urls({ fileA });
    b = accepting();
    b.responseDelayMs = 30;
    QTest::newRow("response later") << b << none << 1 << 0 << urls({ fileA });
    b = accepting();
    b.responseTiming = FakePortal::ResponseTiming::BeforeReply;
    QTest::newRow("response before the reply") << b << none << 1 << 0 << urls({ fileA });
    b = accepting();
    b.responseAddress = FakePortal::ResponseAddress::Broadcast;
    QTest::newRow("response broadcast by the portal") << b << none << 1 << 0 << urls({ fileA });
    b = accepting();
    b.responseCount = 2;
    QTest::newRow("response twice") << b << none << 1 << 0 << urls({ fileA });
    b = FakePortal::answering(1);
    b.responseCount = 2;
    QTest::newRow("cancel twice") << b << pre << 0 << 1 << unchanged;

    b = accepting();
    b.reply = FakePortal::Reply::Error;
    QTest::newRow("error, then a response all the same") << b << pre << 0 << 1 << unchanged;
    b.reply = FakePortal::Reply::WrongSignature;
    QTest::newRow("reply with a string") << b << pre << 0 << 1 << unchanged;
    b.wrongReplyArguments = { 7u };
    QTest::newRow("reply with a number") << b << pre << 0 << 1 << unchanged;
    b.reply = FakePortal::Reply::ExtraArguments;
    b.extraReplyArguments = { 7u };
    QTest::newRow("reply with the path and more") << b << none << 1 << 0 << urls({ fileA });

    // What the selection held (a suggested name, an earlier showing's files) is no choice the
    // user made.
    QTest::newRow("0 without uris") << FakePortal::answering(0) << pre << 0 << 1 << unchanged;
    QTest::newRow("0 without uris and nothing selected")
        << FakePortal::answering(0) << none << 0 << 1 << none;
    QTest::newRow("0 with an empty list of URIs") << accepting({}) << pre << 0 << 1 << unchanged;
    QTest::newRow("0 with other entries") << FakePortal::answering(0,
        { { QStringLiteral("uris"), QStringList { fileA } }, { QStringLiteral("writable"), true },
            { QStringLiteral("choices"), QVariant::fromValue(QDBusVariant(1u)) } })
                                          << none << 1 << 0 << urls({ fileA });
    QTest::newRow("0 with uris as one string")
        << FakePortal::answering(0, { { QStringLiteral("uris"), fileA } }) << pre << 0 << 1
        << unchanged;
    QTest::newRow("0 with uris as a number")
        << FakePortal::answering(0, { { QStringLiteral("uris"), 7u } }) << pre << 0 << 1
        << unchanged;
    QTest::newRow("0 with Uris in another case")
        << FakePortal::answering(0, { { QStringLiteral("URIS"), QStringList { fileA } } }) << pre
        << 0 << 1 << unchanged;
    QTest::newRow("1 keeps the selection")
        << FakePortal::answering(1, FakePortal::urisResult({ fileA })) << pre << 0 << 1
        << unchanged;
    QTest::newRow("2") << FakePortal::answering(2) << pre << 0 << 1 << unchanged;
    QTest::newRow("unknown response") << FakePortal::answering(77) << pre << 0 << 1 << unchanged;
    // Only 0 is a choice, whatever files come with another answer.
    QTest::newRow("2 with uris") << FakePortal::answering(2, FakePortal::urisResult({ fileA }))
                                 << pre << 0 << 1 << unchanged;
    QTest::newRow("unknown response with uris")
        << FakePortal::answering(77, FakePortal::urisResult({ fileA })) << pre << 0 << 1
        << unchanged;

    // A Response that cannot be read ends the dialog as a failure instead of leaving it open.
    b = accepting();
    b.responseArguments = { QStringLiteral("0"), FakePortal::urisResult({ fileA }) };
    QTest::newRow("response code as a string") << b << pre << 0 << 1 << unchanged;
    b.responseArguments = { 0u };
    QTest::newRow("response without results") << b << pre << 0 << 1 << unchanged;
    b.responseArguments = { 0u, QStringList { fileA } };
    QTest::newRow("response results as a list") << b << pre << 0 << 1 << unchanged;
    b.responseArguments = { 0u, FakePortal::urisResult({ fileA }), 5u };
    QTest::newRow("response with more arguments") << b << pre << 1 << 0 << urls({ fileA });

    // Nobody but the portal may answer; the portal's own answer still counts afterwards.
    b = accepting({ QStringLiteral("file:///etc/shadow") });
    b.responseSender = FakePortal::ResponseSender::Intruder;
    QTest::newRow("stranger's response to us") << b << pre << 0 << 0 << unchanged;
    b.responseAddress = FakePortal::ResponseAddress::Broadcast;
    QTest::newRow("stranger's broadcast response") << b << pre << 0 << 0 << unchanged;
    b = accepting();
    b.requestPath = otherPath;
    QTest::newRow("reply names another path") << b << none << 1 << 0 << urls({ fileA });
    b.responseOnPredictedPath = true;
    QTest::newRow("reply names another path, response on ours") << b << pre << 0 << 0 << unchanged;

    b = accepting();
    b.responseTiming = FakePortal::ResponseTiming::None;
    b.leaveBus = FakePortal::LeaveBus::AfterReply;
    QTest::newRow("portal leaves while we wait") << b << pre << 0 << 1 << unchanged;
    b.leaveBus = FakePortal::LeaveBus::InsteadOfReply;
    QTest::newRow("portal leaves instead of replying") << b << pre << 0 << 1 << unchanged;
    // The owner is seen to go before its reply arrives: that reply names a dialog nobody
    // will ever answer.
    b.leaveBus = FakePortal::LeaveBus::NameGivenUpBeforeReply;
    QTest::newRow("portal gives its name up, then replies") << b << pre << 0 << 1 << unchanged;
    b = accepting();
    b.leaveBus = FakePortal::LeaveBus::AfterResponse;
    QTest::newRow("portal leaves after its response") << b << none << 1 << 0 << urls({ fileA });
}

void tst_ResponseOutcome::outcome()
{
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(QList<QUrl>, preselected);
    QFETCH(int, accepts);
    QFETCH(int, rejects);
    QFETCH(QList<QUrl>, selection);

    m_portal->enqueueBehaviour(behaviour);
    Dialog dialog;
    for (const QUrl &file : qAsConst(preselected))
        dialog.helper->selectFile(file);
    const QList<QUrl> before = dialog.helper->selectedFiles();
    QVERIFY(dialog.show());
    QTRY_COMPARE(m_portal->callCount(), 1);
    QTRY_COMPARE(dialog.ends(), accepts + rejects);
    QVERIFY(roundTrip());
    QCOMPARE(dialog.accepted->count(), accepts);
    QCOMPARE(dialog.rejected->count(), rejects);
    QCOMPARE(dialog.helper->selectedFiles(), selection == unchanged ? before : selection);

    if (accepts + rejects == 0) {
        // Still waiting, on the right path, for the portal itself.
        const FakePortal::Call call = m_portal->calls().first();
        m_portal->sendResponse(0, 0, FakePortal::urisResult({ fileB }));
        QTRY_COMPARE(dialog.accepted->count(), 1);
        QCOMPARE(dialog.rejected->count(), 0);
        QCOMPARE(dialog.helper->selectedFiles(), urls({ fileB }));
    }
}

void tst_ResponseOutcome::answeredWhileShowing_data()
{
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<bool>("accepted");

    FakePortal::Behaviour b = accepting();
    QTest::newRow("reply, then the response") << b << true;
    b.responseTiming = FakePortal::ResponseTiming::BeforeReply;
    QTest::newRow("response before the reply") << b << true;
    b = FakePortal::answering(1);
    b.responseTiming = FakePortal::ResponseTiming::BeforeReply;
    QTest::newRow("cancelled before the reply") << b << false;
    // Both are in before the application goes on: the reply came first and ends it.
    b = accepting();
    b.reply = FakePortal::Reply::Error;
    QTest::newRow("error, then a response all the same") << b << false;
    b.reply = FakePortal::Reply::WrongSignature;
    QTest::newRow("reply with a string, then a response") << b << false;
}

void tst_ResponseOutcome::answeredWhileShowing()
{
    // The application's thread may lose the processor right after it has sent the call; the
    // portal's answer is in by the time it goes on, and must not be lost.
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(bool, accepted);

    Dialog dialog;
    showHeldUntilAnswered(dialog.helper.get(), behaviour);
    QTRY_COMPARE(dialog.ends(), 1);
    QVERIFY(roundTrip());
    QCOMPARE(dialog.ends(), 1);
    QCOMPARE(dialog.accepted->count(), accepted ? 1 : 0);
    QCOMPARE(dialog.helper->selectedFiles(), accepted ? urls({ fileA }) : QList<QUrl>());
}

void tst_ResponseOutcome::earlyResponse_data()
{
    QTest::addColumn<int>("strangers"); // other connections that answer first
    QTest::addColumn<bool>("fromPortal");
    QTest::addColumn<QString>("replyPath"); // empty: the predicted path
    QTest::addColumn<bool>("onReplyPath"); // false: on the predicted path
    QTest::addColumn<bool>("taken");

    QTest::newRow("the portal's") << 0 << true << QString() << false << true;
    QTest::newRow("a stranger's") << 1 << false << QString() << false << false;
    QTest::newRow("a stranger's, then the portal's") << 1 << true << QString() << false << true;
    // Nothing is kept for later, so nothing can fill up before the portal's own.
    QTest::newRow("a hundred strangers', then the portal's")
        << 100 << true << QString() << false << true;
    QTest::newRow("the portal's, on a path the reply does not name")
        << 0 << true << otherPath << false << true;
    // Nobody could tell that path was ours yet.
    QTest::newRow("the portal's, on the path its reply names later")
        << 0 << true << otherPath << true << false;
}

void tst_ResponseOutcome::earlyResponse()
{
    // A Response read before the reply is judged at once by its sender: the bus named the
    // portal's owner before it passed the call on.
    QFETCH(int, strangers);
    QFETCH(bool, fromPortal);
    QFETCH(QString, replyPath);
    QFETCH(bool, onReplyPath);
    QFETCH(bool, taken);

    FakePortal::Behaviour late = leftOpen(false);
    late.requestPath = replyPath;
    m_portal->enqueueBehaviour(late);
    Dialog dialog;
    QVERIFY(dialog.show());
    QTRY_COMPARE(m_portal->callCount(), 1);
    const QString path = onReplyPath ? replyPath : m_portal->calls().first().predictedPath;
    const QString address = QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    for (int i = 0; i < strangers; ++i) {
        const QString name = QStringLiteral("stranger-%1").arg(i);
        {
            QDBusConnection stranger = QDBusConnection::connectToBus(address, name);
            QDBusMessage response = QDBusMessage::createTargetedSignal(
                QDBusConnection::sessionBus().baseService(), path,
                QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            response.setArguments(
                { 0u, FakePortal::urisResult({ QStringLiteral("file:///etc/shadow%1").arg(i) }) });
            QVERIFY(stranger.send(response));
            // Passed on by the bus before the portal's, which is sent later.
            QVERIFY(syncWithBus(stranger));
        }
        QDBusConnection::disconnectFromBus(name);
    }
    if (fromPortal) {
        m_portal->sendResponse(0, 0, FakePortal::urisResult({ fileA }),
            FakePortal::ResponseSender::Portal, FakePortal::ResponseAddress::Caller, path);
    }
    QVERIFY(roundTrip());
    QCOMPARE(dialog.ends(), taken ? 1 : 0);
    QCOMPARE(dialog.accepted->count(), taken ? 1 : 0);

    QVERIFY(m_portal->releaseReply(0));
    QVERIFY(roundTrip());
    if (taken) {
        QCOMPARE(dialog.helper->selectedFiles(), urls({ fileA }));
    } else {
        QCOMPARE(dialog.ends(), 0);
        m_portal->sendResponse(0, 0, FakePortal::urisResult({ fileB }));
        QTRY_COMPARE(dialog.accepted->count(), 1);
        QCOMPARE(dialog.helper->selectedFiles(), urls({ fileB }));
    }
    QVERIFY(roundTrip());
    QCOMPARE(dialog.ends(), 1);
}

void tst_ResponseOutcome::portalReplaced_data()
{
    QTest::addColumn<bool>("replied");
    QTest::addColumn<bool>("strangerLeaves");

    QTest::newRow("while we wait for the response") << true << false;
    QTest::newRow("before its reply") << false << false;
    // Only the portal's own owner counts, not whoever else leaves the bus meanwhile.
    QTest::newRow("before its reply, and a stranger leaves") << false << true;
}

void tst_ResponseOutcome::portalReplaced()
{
    // A portal that another one replaces (one NameOwnerChanged naming both) takes its dialogs
    // with it, as one that leaves the bus does; its answers reach nobody afterwards.
    QFETCH(bool, replied);
    QFETCH(bool, strangerLeaves);

    m_portal->enqueueBehaviour(leftOpen(replied));
    Dialog dialog;
    QVERIFY(dialog.show());
    QTRY_COMPARE(m_portal->callCount(), 1);
    if (replied)
        QVERIFY(roundTrip());

    auto replaced = std::make_unique<FakePortal>();
    QVERIFY(replaced->start(FakePortal::Takeover::Replace));
    m_portal.swap(replaced);
    QVERIFY(!replaced->ownsName());
    if (strangerLeaves) {
        const QString name = QStringLiteral("stranger");
        QVERIFY(QDBusConnection::connectToBus(
            QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), name)
                    .isConnected());
        QDBusConnection::disconnectFromBus(name);
    }
    if (!replied) {
        QVERIFY(roundTrip());
        QCOMPARE(dialog.ends(), 0);
        QVERIFY(replaced->releaseReply(0));
    }
    QTRY_COMPARE(dialog.rejected->count(), 1);

    replaced->sendResponse(0, 0, FakePortal::urisResult({ fileB }));
    QVERIFY(roundTrip());
    QCOMPARE(dialog.ends(), 1);
    QCOMPARE(dialog.helper->selectedFiles(), QList<QUrl>());
}

void tst_ResponseOutcome::noPortal()
{
    m_portal->leaveBus();
    Dialog dialog;
    dialog.helper->selectFile(QUrl::fromLocalFile(QStringLiteral("/tmp/pre.txt")));
    const QList<QUrl> before = dialog.helper->selectedFiles();
    QVERIFY(dialog.show());
    QTRY_COMPARE(dialog.rejected->count(), 1);
    QVERIFY(roundTrip());
    QCOMPARE(dialog.ends(), 1);
    QCOMPARE(dialog.helper->selectedFiles(), before);
}

void tst_ResponseOutcome::concurrentShowings()
{
    FakePortal::Behaviour held;
    held.reply = FakePortal::Reply::Never;
    held.responseTiming = FakePortal::ResponseTiming::None;
    for (int i = 0; i < 3; ++i)
        m_portal->enqueueBehaviour(held);
    Dialog dialog;
    for (int i = 0; i < 3; ++i)
        QVERIFY(dialog.show());
    QTRY_COMPARE(m_portal->callCount(), 3);
    QVERIFY(m_portal->releaseReply(1));
    QVERIFY(m_portal->releaseReply(2));

    // Answered in another order than asked; one of them before its reply, which changes
    // nothing when it comes.
    m_portal->sendResponse(1, 1);
    m_portal->sendResponse(2, 0, FakePortal::urisResult({ fileB }));
    m_portal->sendResponse(0, 2);
    QTRY_COMPARE(dialog.ends(), 3);
    QVERIFY(m_portal->releaseReply(0));
    QVERIFY(roundTrip());
    QCOMPARE(dialog.ends(), 3);
    QCOMPARE(dialog.accepted->count(), 1);
    QCOMPARE(dialog.rejected->count(), 2);
    QCOMPARE(dialog.helper->selectedFiles(), urls({ fileB }));

    // Answers again, after the end, change nothing.
    for (int i = 0; i < 3; ++i)
        m_portal->sendResponse(i, 0, FakePortal::urisResult({ fileA }));
    QVERIFY(roundTrip());
    QCOMPARE(dialog.ends(), 3);
    QCOMPARE(dialog.helper->selectedFiles(), urls({ fileB }));
    QCOMPARE(m_portal->closeCount(), 0);
}

void tst_ResponseOutcome::twoRequestsOnOnePath()
{
    // A portal that names one path for the calls of two dialogs: its Response there ends both,
    // each once.
    FakePortal::Behaviour b = FakePortal::waiting();
    b.requestPath = otherPath;
    m_portal->enqueueBehaviour(b);
    m_portal->enqueueBehaviour(b);
    Dialog first;
    Dialog second;
    QVERIFY(first.show());
    QVERIFY(second.show());
    QTRY_COMPARE(m_portal->callCount(), 2);
    QVERIFY(roundTrip());
    m_portal->sendResponse(0, 0, FakePortal::urisResult({ fileB }));
    QTRY_COMPARE(first.ends() + second.ends(), 2);
    m_portal->sendResponse(1, 0, FakePortal::urisResult({ fileA }));
    QVERIFY(roundTrip());
    QCOMPARE(first.accepted->count(), 1);
    QCOMPARE(second.accepted->count(), 1);
    QCOMPARE(first.helper->selectedFiles(), urls({ fileB }));
    QCOMPARE(second.helper->selectedFiles(), urls({ fileB }));
}

void tst_ResponseOutcome::earlierShowingAnsweredAgain_data()
{
    QTest::addColumn<bool>("fromHandler");
    // The earlier showing answered before its reply, which comes once the dialog is shown
    // again, before the reply to the later call.
    QTest::addColumn<bool>("replyLate");

    QTest::newRow("shown again later") << false << false;
    QTest::newRow("shown again from its accept() handler") << true << false;
    QTest::newRow("shown again later, the reply late") << false << true;
    QTest::newRow("shown again from its accept() handler, the reply late") << true << true;
}

void tst_ResponseOutcome::earlierShowingAnsweredAgain()
{
    // What the portal sends for an ended showing, after the helper has shown its dialog
    // again, reaches nobody: the second showing ends with its own answer only.
    QFETCH(bool, fromHandler);
    QFETCH(bool, replyLate);

    FakePortal::Behaviour first = accepting();
    if (replyLate) {
        first.responseTiming = FakePortal::ResponseTiming::BeforeReply;
        first.reply = FakePortal::Reply::Never;
    }
    m_portal->enqueueBehaviour(first);
    FakePortal::Behaviour second = FakePortal::waiting();
    if (replyLate)
        second.reply = FakePortal::Reply::Never;
    m_portal->enqueueBehaviour(second);
    Dialog dialog;
    if (fromHandler) {
        connect(
            dialog.helper.get(), &QPlatformFileDialogHelper::accept, this,
            [&] {
                if (dialog.ends() == 1)
                    QVERIFY(dialog.show());
            },
            Qt::DirectConnection);
    }
    QVERIFY(dialog.show());
    QTRY_COMPARE(dialog.ends(), 1);
    if (!fromHandler)
        QVERIFY(dialog.show());
    QTRY_COMPARE(m_portal->callCount(), 2);
    if (replyLate) {
        QVERIFY(m_portal->releaseReply(0));
        QVERIFY(roundTrip());
        QVERIFY(m_portal->releaseReply(1));
    }
    QVERIFY(roundTrip());
    m_portal->sendResponse(0, 0, FakePortal::urisResult({ fileB }));
    m_portal->sendResponse(0, 1);
    QVERIFY(roundTrip());
    QCOMPARE(dialog.ends(), 1);
    m_portal->sendResponse(1, 0, FakePortal::urisResult({ fileA, fileB }));
    QTRY_COMPARE(dialog.ends(), 2);
    QVERIFY(roundTrip());
    QCOMPARE(dialog.accepted->count(), 2);
    QCOMPARE(dialog.helper->selectedFiles(), urls({ fileA, fileB }));
}

void tst_ResponseOutcome::exec_data()
{
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("accepted") << accepting() << true;
    FakePortal::Behaviour b = accepting();
    b.responseDelayMs = 20;
    QTest::newRow("accepted later") << b << true;
    b = accepting();
    b.responseTiming = FakePortal::ResponseTiming::BeforeReply;
    b.replyDelayMs = 30;
    QTest::newRow("response before a late reply") << b << true;
    QTest::newRow("cancelled") << FakePortal::answering(1) << false;
    b = accepting();
    b.reply = FakePortal::Reply::Error;
    QTest::newRow("error") << b << false;
    b.leaveBus = FakePortal::LeaveBus::InsteadOfReply;
    QTest::newRow("portal gone") << b << false;
}

void tst_ResponseOutcome::exec()
{
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(bool, accepted);

    m_portal->enqueueBehaviour(behaviour);
    Dialog dialog;
    QVERIFY(dialog.show());
    dialog.helper->exec();
    QCOMPARE(dialog.ends(), 1);
    QCOMPARE(dialog.accepted->count(), accepted ? 1 : 0);
}

void tst_ResponseOutcome::execWithNothingPending()
{
    // Nothing could end the loop: exec must not wait.
    Dialog fresh;
    fresh.helper->exec();
    QCOMPARE(fresh.ends(), 0);

    m_portal->enqueueBehaviour(accepting());
    Dialog ended;
    QVERIFY(ended.show());
    QTRY_COMPARE(ended.accepted->count(), 1);
    ended.helper->exec();
    QCOMPARE(ended.ends(), 1);

    // Two showings: the first end returns, the other still ends by itself later.
    FakePortal::Behaviour held = accepting({ fileB });
    held.reply = FakePortal::Reply::Never;
    m_portal->enqueueBehaviour(held);
    m_portal->enqueueBehaviour(FakePortal::answering(1));
    Dialog two;
    QVERIFY(two.show());
    QVERIFY(two.show());
    two.helper->exec();
    QCOMPARE(two.rejected->count(), 1);
    QCOMPARE(two.accepted->count(), 0);
    QVERIFY(m_portal->releaseReply(1));
    QTRY_COMPARE(two.accepted->count(), 1);
    QCOMPARE(two.helper->selectedFiles(), urls({ fileB }));
}

PORTAL_TEST_MAIN_IMPL(tst_ResponseOutcome, QApplication, "portaltest")
#include "tst_responseoutcome.moc"
