// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "objectcounter.h"
#include "portaldialog.h"
#include "responsefixture.h"
#include "testmain.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <qpa/qplatformdialoghelper.h>

#include <memory>
#include <utility>

using namespace Answers;
using Dialog = PortalDialog;

// A dialog the application ends, deletes or abandons while the portal's is open: the portal's
// dialog is closed, exec() returns, and nothing the portal says afterwards reaches the
// application.
class tst_EndedByTheApplication : public ResponseFixture
{
    Q_OBJECT

private Q_SLOTS:
    void endedByTheApplication_data();
    void endedByTheApplication();
    void execEndedByTheApplication_data();
    void execEndedByTheApplication();
    void deletedDuringExec();
    void destroyedWhileOpen_data();
    void destroyedWhileOpen();
    void deletedOnItsOwnEnd_data();
    void deletedOnItsOwnEnd();
    void shownAgainOnItsOwnEnd_data();
    void shownAgainOnItsOwnEnd();
    void closeRefused_data();
    void closeRefused();
    void noCloseAfterThePortalLeft();
};

void tst_EndedByTheApplication::endedByTheApplication_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("replied");
    QTest::addColumn<int>("finishedSignals");

    for (const bool replied : { true, false }) {
        const char *when = replied ? "" : ", before the reply";
        QTest::addRow("reject()%s", when) << QStringLiteral("reject") << replied << 1;
        QTest::addRow("close()%s", when) << QStringLiteral("close") << replied << 1;
        QTest::addRow("done()%s", when) << QStringLiteral("done") << replied << 1;
        QTest::addRow("hide()%s", when) << QStringLiteral("hide") << replied << 0;
    }
}

void tst_EndedByTheApplication::endedByTheApplication()
{
    // The application ends its own dialog while the portal's is open: that one is closed, and
    // nothing the portal says afterwards ends the application's dialog a second time.
    QFETCH(QString, how);
    QFETCH(bool, replied);
    QFETCH(int, finishedSignals);

    m_portal->enqueueBehaviour(leftOpen(replied));
    QFileDialog dialog(nullptr, QStringLiteral("Open"));
    QSignalSpy finished(&dialog, &QDialog::finished);
    QSignalSpy selected(&dialog, &QFileDialog::filesSelected);
    dialog.open();
    QTRY_COMPARE(m_portal->callCount(), 1);
    QVERIFY(roundTrip());
    const FakePortal::Call call = m_portal->calls().first();

    if (how == QLatin1String("reject"))
        dialog.reject();
    else if (how == QLatin1String("close"))
        dialog.close();
    else if (how == QLatin1String("done"))
        static_cast<QDialog &>(dialog).done(QDialog::Rejected);
    else
        dialog.hide();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(finished.count(), finishedSignals);
    if (!replied) {
        QVERIFY(roundTrip());
        QCOMPARE(m_portal->closeCount(), 0);
        QVERIFY(m_portal->releaseReply(0));
    }
    QTRY_COMPARE(m_portal->closeCount(), 1);
    QCOMPARE(m_portal->closes().first().path, call.predictedPath);

    m_portal->sendResponse(0, 0, FakePortal::urisResult({ fileA }));
    QVERIFY(roundTrip());
    QCOMPARE(selected.count(), 0);
    QCOMPARE(finished.count(), finishedSignals);
    QCOMPARE(m_portal->closeCount(), 1);

    // Shown again, it starts afresh.
    m_portal->enqueueBehaviour(accepting({ fileB }));
    dialog.open();
    QTRY_COMPARE(finished.count(), finishedSignals + 1);
    QCOMPARE(finished.last().first().toInt(), int(QDialog::Accepted));
    QCOMPARE(dialog.selectedFiles(), QStringList { QStringLiteral("/tmp/b c.txt") });
    QCOMPARE(selected.count(), 1);
}

void tst_EndedByTheApplication::execEndedByTheApplication_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("replied");

    for (const bool replied : { true, false }) {
        const char *when = replied ? "" : ", before the reply";
        QTest::addRow("reject()%s", when) << QStringLiteral("reject") << replied;
        QTest::addRow("close()%s", when) << QStringLiteral("close") << replied;
        QTest::addRow("done()%s", when) << QStringLiteral("done") << replied;
    }
}

void tst_EndedByTheApplication::execEndedByTheApplication()
{
    // An application ends the dialog it runs with exec() itself (a timer, a signal, its
    // window closing): exec() returns, and the code after it runs.
    QFETCH(QString, how);
    QFETCH(bool, replied);

    m_portal->enqueueBehaviour(leftOpen(replied));
    QPointer<QFileDialog> dialog = new QFileDialog(nullptr, QStringLiteral("Open"));
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    bool ended = false;
    connect(m_portal.get(), &FakePortal::callReceived, dialog, [&, dialog] {
        if (std::exchange(ended, true))
            return;
        // Once the application has read the reply, or with the reply still to come.
        if (replied)
            QVERIFY(roundTrip());
        if (how == QLatin1String("reject"))
            dialog->reject();
        else if (how == QLatin1String("close"))
            dialog->close();
        else
            static_cast<QDialog *>(dialog.data())->done(QDialog::Rejected);
    });
    // Should exec() not return, the dialog goes after a while, which ends it all the same.
    QTimer stuck;
    stuck.setSingleShot(true);
    connect(&stuck, &QTimer::timeout, this, [dialog] { delete dialog.data(); });
    stuck.start(20000);
    QCOMPARE(dialog->exec(), int(QDialog::Rejected));
    QVERIFY2(dialog, "exec() returned only once the dialog was deleted");
    stuck.stop();
    QVERIFY(ended);
    QCOMPARE(finished.count(), 1);
    if (!replied)
        QVERIFY(m_portal->releaseReply(0));
    QTRY_COMPARE(m_portal->closeCount(), 1);
    // The portal's answer all the same reaches nobody.
    m_portal->sendResponse(0, 0, FakePortal::urisResult({ fileA }));
    QVERIFY(roundTrip());
    QCOMPARE(finished.count(), 1);

    // Run again, the same dialog is answered.
    m_portal->enqueueBehaviour(accepting({ fileB }));
    QCOMPARE(dialog->exec(), int(QDialog::Accepted));
    QCOMPARE(dialog->selectedFiles(), QStringList { QStringLiteral("/tmp/b c.txt") });
    QCOMPARE(finished.count(), 2);
    delete dialog.data();
}

void tst_EndedByTheApplication::deletedDuringExec()
{
    // Applications delete a dialog from a timer or a slot while its exec() still waits.
    m_portal->enqueueBehaviour(leftOpen(true));
    QPointer<QFileDialog> dialog = new QFileDialog(nullptr, QStringLiteral("Open"));
    connect(m_portal.get(), &FakePortal::callReceived, this,
        [dialog] { QTimer::singleShot(0, [dialog] { delete dialog.data(); }); });
    QCOMPARE(dialog->exec(), int(QDialog::Rejected));
    QVERIFY(dialog.isNull());
    QTRY_COMPARE(m_portal->closeCount(), 1);
    QVERIFY(roundTrip());
    QCOMPARE(m_portal->closeCount(), 1);
}

void tst_EndedByTheApplication::destroyedWhileOpen_data()
{
    QTest::addColumn<bool>("replied");
    QTest::addColumn<QString>("requestPath");

    QTest::newRow("waiting for the response") << true << QString();
    QTest::newRow("waiting for the reply") << false << QString();
    QTest::newRow("waiting for the response, on another path") << true << otherPath;
    QTest::newRow("waiting for the reply, on another path") << false << otherPath;
}

void tst_EndedByTheApplication::destroyedWhileOpen()
{
    QFETCH(bool, replied);
    QFETCH(QString, requestPath);

    FakePortal::Behaviour open = leftOpen(replied);
    open.requestPath = requestPath;
    m_portal->enqueueBehaviour(open);
    const int rulesBefore = appMatchRules().size();

    auto dialog = std::make_unique<Dialog>();
    QSignalSpy accepted(dialog->helper.get(), SIGNAL(accept()));
    QSignalSpy rejected(dialog->helper.get(), SIGNAL(reject()));
    QVERIFY(dialog->show());
    QTRY_COMPARE(m_portal->callCount(), 1);
    // Once this has ended, the application has read the reply to the first call too.
    QVERIFY(roundTrip());
    const FakePortal::Call call = m_portal->calls().first();
    const QString path = requestPath.isEmpty() ? call.predictedPath : requestPath;
    dialog.reset();

    if (!replied) {
        QVERIFY(roundTrip());
        QCOMPARE(m_portal->closeCount(), 0);
        QVERIFY(m_portal->releaseReply(0));
    }
    QTRY_COMPARE(m_portal->closeCount(), 1);
    QCOMPARE(m_portal->closes().first().path, path);
    QCOMPARE(m_portal->closes().first().sender, QDBusConnection::sessionBus().baseService());

    // A portal that answers all the same reaches nobody.
    m_portal->sendResponse(0, 0, FakePortal::urisResult({ fileA }));
    m_portal->sendResponse(0, 0, FakePortal::urisResult({ fileA }),
        FakePortal::ResponseSender::Portal, FakePortal::ResponseAddress::Caller,
        call.predictedPath);
    QVERIFY(roundTrip());
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(rejected.count(), 0);
    QCOMPARE(m_portal->closeCount(), 1);
    QTRY_COMPARE(appMatchRules().size(), rulesBefore);
}

void tst_EndedByTheApplication::deletedOnItsOwnEnd_data()
{
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<bool>("atOnce");

    QTest::newRow("accepted") << accepting() << false;
    FakePortal::Behaviour b = accepting();
    b.responseCount = 2;
    QTest::newRow("accepted twice") << b << false;
    QTest::newRow("cancelled") << FakePortal::answering(1) << false;
    b = accepting();
    b.reply = FakePortal::Reply::Error;
    QTest::newRow("error reply, then a response") << b << false;
    // Both are in before the application's thread goes on: the Response finds the reply
    // unhandled, and handling it deletes the request under the Response's feet. Meant for the
    // sanitized build (scripts/run-sanitized-tests): a use of the deleted request after that
    // shows only there.
    QTest::newRow("error reply and a response at once") << b << true;
    QTest::newRow("accepted at once") << accepting() << true;
    b = accepting();
    b.responseTiming = FakePortal::ResponseTiming::None;
    b.leaveBus = FakePortal::LeaveBus::AfterReply;
    QTest::newRow("portal gone") << b << false;
}

void tst_EndedByTheApplication::deletedOnItsOwnEnd()
{
    // Qt may delete the helper from a slot of its accept() or reject().
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(bool, atOnce);

    Dialog dialog;
    QPointer<QPlatformFileDialogHelper> helper = dialog.helper.release();
    int ends = 0;
    const auto end = [&ends, helper] {
        ++ends;
        delete helper.data();
    };
    connect(helper.data(), &QPlatformFileDialogHelper::accept, this, end);
    connect(helper.data(), &QPlatformFileDialogHelper::reject, this, end);
    if (atOnce) {
        showHeldUntilAnswered(helper.data(), behaviour);
    } else {
        m_portal->enqueueBehaviour(behaviour);
        QVERIFY(helper->show(Qt::Dialog, Qt::ApplicationModal, nullptr));
    }
    QTRY_VERIFY(helper.isNull());
    QVERIFY(roundTrip());
    QCOMPARE(ends, 1);
    QCOMPARE(m_portal->closeCount(), 0);
}

void tst_EndedByTheApplication::shownAgainOnItsOwnEnd_data()
{
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<bool>("atOnce");
    QTest::addColumn<bool>("exec");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("accepted") << accepting() << false << false << true;
    QTest::newRow("accepted, run blocking") << accepting() << false << true << true;
    QTest::newRow("cancelled") << FakePortal::answering(1) << false << false << false;
    FakePortal::Behaviour b = accepting();
    b.reply = FakePortal::Reply::Error;
    QTest::newRow("error reply") << b << false << false << false;
    QTest::newRow("error reply, run blocking") << b << false << true << false;
    // The Response finds the reply unhandled: the request ends inside the Response's handling.
    // Meant for the sanitized build as well.
    QTest::newRow("accepted at once") << accepting() << true << false << true;
    b = accepting();
    b.responseTiming = FakePortal::ResponseTiming::None;
    b.leaveBus = FakePortal::LeaveBus::AfterReply;
    QTest::newRow("portal gone") << b << false << false << false;
}

void tst_EndedByTheApplication::shownAgainOnItsOwnEnd()
{
    // An application may show the dialog again, and run it, from its handler of the end of
    // the last showing, while the request that told that end has not returned yet. Each
    // showing ends once, and the request of each end lives until it has returned.
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(bool, atOnce);
    QFETCH(bool, exec);
    QFETCH(bool, accepted);

    const int showings = 4;
    m_portal->setDefaultBehaviour(behaviour);
    Dialog dialog;
    QPlatformFileDialogHelper *helper = dialog.helper.get();
    int ends = 0;
    int nestedRuns = 0;
    const auto end = [&] {
        if (++ends >= showings)
            return;
        if (atOnce) {
            showHeldUntilAnswered(helper, behaviour);
            return;
        }
        QVERIFY(dialog.show());
        if (exec) {
            helper->exec();
            ++nestedRuns;
        }
    };
    connect(helper, &QPlatformFileDialogHelper::accept, this, end);
    connect(helper, &QPlatformFileDialogHelper::reject, this, end);
    if (atOnce)
        showHeldUntilAnswered(helper, behaviour);
    else
        QVERIFY(dialog.show());
    QTRY_COMPARE(ends, showings);
    QVERIFY(roundTrip());
    QCOMPARE(dialog.ends(), showings);
    QCOMPARE(accepted ? dialog.accepted->count() : dialog.rejected->count(), showings);
    QCOMPARE(nestedRuns, exec ? showings - 1 : 0);
    if (accepted)
        QCOMPARE(helper->selectedFiles(), urls({ fileA }));
}

void tst_EndedByTheApplication::closeRefused_data()
{
    QTest::addColumn<int>("refusals");
    QTest::addColumn<bool>("replied");
    QTest::addColumn<int>("closes");

    QTest::newRow("refused twice") << 2 << true << 3;
    QTest::newRow("refused twice, destroyed before the reply") << 2 << false << 3;
    // Given up after a few seconds: the request does not stay for good.
    QTest::newRow("refused every time") << 1000 << true << 6;
}

void tst_EndedByTheApplication::closeRefused()
{
    // Destroyed right after it was shown, the dialog's Close can reach the portal before its
    // backend has set the dialog up, and the portal refuses it: it is sent again until taken.
    QFETCH(int, refusals);
    QFETCH(bool, replied);
    QFETCH(int, closes);

    QVERIFY(roundTrip());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qint64 objectsBefore = ObjectCounter::liveObjects();
    const int rulesBefore = appMatchRules().size();

    m_portal->enqueueBehaviour(leftOpen(replied));
    m_portal->refuseCloses(refusals);
    {
        Dialog dialog;
        QVERIFY(dialog.show());
        QTRY_COMPARE(m_portal->callCount(), 2);
        if (replied)
            QVERIFY(roundTrip());
    }
    if (!replied)
        QVERIFY(m_portal->releaseReply(1));
    QTRY_COMPARE_WITH_TIMEOUT(m_portal->closeCount(), closes, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(ObjectCounter::liveObjects(), objectsBefore, 15000);
    QCOMPARE(appMatchRules().size(), rulesBefore);
    const QString path = m_portal->calls().at(1).predictedPath;
    const QVector<FakePortal::CloseCall> received = m_portal->closes();
    for (const FakePortal::CloseCall &close : received)
        QCOMPARE(close.path, path);
    QVERIFY(roundTrip());
    QCOMPARE(m_portal->closeCount(), closes);

    // Sent again after 100 ms, then twice as long each time. A timer fires late under load,
    // never early (a coarse one at most 5 %): each gap is at least its interval.
    for (int i = 1; i < received.size(); ++i) {
        const qint64 gap = received.at(i).receivedMs - received.at(i - 1).receivedMs;
        const qint64 interval = 100 << (i - 1);
        QVERIFY2(gap >= interval * 95 / 100 - 2,
            qPrintable(QStringLiteral("%1 ms before attempt %2").arg(gap).arg(i + 1)));
    }
    // About 3 s in all for six attempts. Twice that schedule (6.2 s) stays far above the
    // bound, however loaded the machine: it leaves the retries nearly 2 s of delays.
    if (received.size() == 6) {
        const qint64 total = received.last().receivedMs - received.first().receivedMs;
        QVERIFY2(total < 5000,
            qPrintable(QStringLiteral("%1 ms from the first Close to the last").arg(total)));
    }
}

void tst_EndedByTheApplication::noCloseAfterThePortalLeft()
{
    // The portal leaves the bus while it holds the dialog's Close, and the bus answers it:
    // there is nothing left to close, and a portal that takes the name afterwards never made
    // that request.
    // Next in the bus's queue for the portal's name: it owns it as soon as the portal has gone.
    FakePortal next;
    QVERIFY(next.start(FakePortal::Takeover::Queue));
    QVERIFY(roundTrip());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qint64 objectsBefore = ObjectCounter::liveObjectsOfThisThread();

    m_portal->enqueueBehaviour(leftOpen(true));
    // Refused once, as a Close that comes too early; the second one goes down with the portal.
    m_portal->refuseCloses(1);
    m_portal->leaveBusAtClose(2);
    {
        Dialog dialog;
        QVERIFY(dialog.show());
        QTRY_COMPARE(m_portal->callCount(), 2);
        QVERIFY(roundTrip());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_portal->isOnBus(), 15000);
    QCOMPARE(m_portal->closeCount(), 2);
    QTRY_VERIFY(next.ownsName());
    // Gone once the bus has answered; a request that went on sending would still be here.
    QTRY_COMPARE_WITH_TIMEOUT(ObjectCounter::liveObjectsOfThisThread(), objectsBefore, 15000);
    QVERIFY(::roundTrip(next));
    QCOMPARE(next.closeCount(), 0);
}

PORTAL_TEST_MAIN_IMPL(tst_EndedByTheApplication, QApplication, "portaltest")
#include "tst_endedbytheapplication.moc"
