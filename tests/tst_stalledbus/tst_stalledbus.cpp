// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportal.h"
#include "objectcounter.h"
#include "portaldialog.h"
#include "stoppedbus.h"
#include "testmain.h"

#include <QtGui/QGuiApplication>
#include <QtTest/QTest>

#include <chrono>

#include <signal.h>

namespace {

const QString fileA = QStringLiteral("file:///tmp/a.txt");

} // namespace

// A session bus that stalls (its daemon stopped) while a dialog opens: the application goes
// on meanwhile, and the dialog ends once, with the portal's answer when the bus comes back
// in time and rejected when it does not; later dialogs are answered as ever.
class tst_StalledBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void shorterThanTheTimeOut();
    void longerThanTheTimeOut();

private:
    FakePortal m_portal;
    pid_t m_busPid = 0;
    qint64 m_objectsIdle = 0;
};

void tst_StalledBus::initTestCase()
{
    QVERIFY(m_portal.start());
    FakePortal::Behaviour accepting;
    accepting.results = FakePortal::urisResult({ fileA });
    m_portal.setDefaultBehaviour(accepting);
    m_busPid = sessionBusDaemonPid();
    QVERIFY(m_busPid > 0);
    QCOMPARE(processState(m_busPid) == 'T', false);
    QVERIFY(roundTrip(m_portal));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_objectsIdle = ObjectCounter::liveObjects();
}

void tst_StalledBus::cleanup()
{
    // A case that failed may have left the daemon stopped and its dialog's request under way
    // (an abandoned one still closes its dialog): the next case starts on a running bus, once
    // all of that has gone.
    kill(m_busPid, SIGCONT);
    QTRY_VERIFY(processState(m_busPid) != 'T');
    QTRY_COMPARE_WITH_TIMEOUT(ObjectCounter::liveObjects(), m_objectsIdle, 40000);
}

void tst_StalledBus::shorterThanTheTimeOut()
{
    QVERIFY(roundTrip(m_portal));
    const int rulesBefore = appMatchRules().size();
    PortalDialog dialog;
    {
        StoppedBus stopped(m_busPid, std::chrono::seconds(10));
        QVERIFY(stopped.waitUntilStopped());
        QVERIFY(dialog.show());
        // show() did not wait for the bus daemon: it is still stopped.
        QVERIFY(stopped.stillStopped());
        QTest::qWait(100);
        QCOMPARE(dialog.ends(), 0);
    }
    QTRY_COMPARE(dialog.accepted->count(), 1);
    QCOMPARE(dialog.helper->selectedFiles(), urls({ fileA }));
    QVERIFY(roundTrip(m_portal));
    QCOMPARE(dialog.ends(), 1);
    QCOMPARE(appMatchRules().size(), rulesBefore);
}

void tst_StalledBus::longerThanTheTimeOut()
{
    QVERIFY(roundTrip(m_portal));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int rulesBefore = appMatchRules().size();
    const qint64 objectsBefore = ObjectCounter::liveObjects();
    m_portal.clearRecord();
    {
        PortalDialog dialog;
        {
            StoppedBus stopped(m_busPid, std::chrono::seconds(60));
            QVERIFY(stopped.waitUntilStopped());
            QVERIFY(dialog.show());
            QVERIFY(stopped.stillStopped());
            // The call times out (after 25 s): rejected, as any call that cannot be made.
            QTRY_COMPARE_WITH_TIMEOUT(dialog.rejected->count(), 1, 40000);
            QVERIFY(stopped.stillStopped());
        }
        // The portal gets to the call late and opens its dialog all the same; it is asked to
        // close it, at the path it makes for the call.
        QTRY_COMPARE_WITH_TIMEOUT(m_portal.closeCount(), 1, 10000);
        QCOMPARE(m_portal.closes().first().path, m_portal.calls().first().predictedPath);

        PortalDialog later;
        QVERIFY(later.show());
        QTRY_COMPARE(later.accepted->count(), 1);
        QCOMPARE(later.helper->selectedFiles(), urls({ fileA }));
        QCOMPARE(dialog.ends(), 1);
        QCOMPARE(dialog.accepted->count(), 0);
    }
    QTRY_COMPARE(ObjectCounter::liveObjects(), objectsBefore);
    QCOMPARE(appMatchRules().size(), rulesBefore);
}

// Before the first object, so that the count is of every object of the process.
static const bool objectsCounted = (ObjectCounter::install(), true);

PORTAL_TEST_MAIN(tst_StalledBus)
#include "tst_stalledbus.moc"
