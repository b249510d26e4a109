// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "objectcounter.h"
#include "portaldialog.h"
#include "testmain.h"

#include <QtDBus/QDBusConnection>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

// An application that has no session bus (a container, a service started without one): its
// dialogs are rejected, a blocking run returns, and nothing of them stays behind.
class tst_NoSessionBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void rejected();
    void execReturns();
    void destroyedBeforeItsEnd();
    void toolkitDialogEnds_data();
    void toolkitDialogEnds();
};

void tst_NoSessionBus::initTestCase()
{
    QVERIFY(!QDBusConnection::sessionBus().isConnected());
}

void tst_NoSessionBus::rejected()
{
    PortalDialog dialog;
    QVERIFY(dialog.show());
    QTRY_COMPARE(dialog.rejected->count(), 1);
    QTest::qWait(0);
    QCOMPARE(dialog.ends(), 1);
}

void tst_NoSessionBus::execReturns()
{
    PortalDialog dialog;
    QVERIFY(dialog.show());
    dialog.helper->exec();
    QCOMPARE(dialog.rejected->count(), 1);
    QCOMPARE(dialog.accepted->count(), 0);
}

void tst_NoSessionBus::destroyedBeforeItsEnd()
{
    // The helper goes before the end it queued has run: no call went out, so nothing waits
    // for a reply, and the request goes with the helper.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qint64 objectsBefore = ObjectCounter::liveObjects();
    {
        PortalDialog dialog;
        QVERIFY(dialog.show());
    }
    QTest::qWait(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(ObjectCounter::liveObjects(), objectsBefore);
}

void tst_NoSessionBus::toolkitDialogEnds_data()
{
    QTest::addColumn<bool>("blocking");

    QTest::newRow("open()") << false;
    QTest::newRow("exec()") << true;
}

void tst_NoSessionBus::toolkitDialogEnds()
{
    // Ended from inside show(), QFileDialog would stay visible and modal with nothing on
    // screen, and every other window of the application would stop taking input.
    QFETCH(bool, blocking);

    QFileDialog dialog(nullptr, QStringLiteral("Open"));
    QSignalSpy finished(&dialog, &QDialog::finished);
    if (blocking) {
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    } else {
        dialog.open();
        QTRY_COMPARE(finished.count(), 1);
    }
    QTest::qWait(0);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

// Before the first object, so that the count is of every object of the process.
static const bool objectsCounted = (ObjectCounter::install(), true);

int main(int argc, char **argv)
{
    // No bus at all, and nothing that could start one.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/portal-test-bus", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/portal-test-bus", 1);
    TestMain::prepareEnvironment("offscreen");
    QTEST_SET_MAIN_SOURCE_PATH
    return TestMain::runInApplication<tst_NoSessionBus, QApplication>(argc, argv);
}

#include "tst_nosessionbus.moc"
