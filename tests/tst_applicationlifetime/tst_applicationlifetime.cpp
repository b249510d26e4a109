// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "caseapplication.h"
#include "fakeportal.h"
#include "objectcounter.h"
#include "portaldialog.h"
#include "sendhold.h"
#include "stoppedbus.h"
#include "testmain.h"

#include <QtDBus/QDBusConnection>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>

#include <chrono>
#include <memory>

namespace {

const QString fileA = QStringLiteral("file:///tmp/a.txt");

QStringList subscriptionsOf(const QCoreApplication *application)
{
    QStringList subscriptions;
    const auto children
        = application->findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly);
    for (const QObject *child : children) {
        if (qstrcmp(child->metaObject()->className(), "QXdgDesktopPortalSubscription") == 0)
            subscriptions.append(QString::fromLatin1(child->metaObject()->className()));
    }
    return subscriptions;
}

pid_t busPid = 0;

} // namespace

// An application may make one application object after another (plugins and tools do). Each
// one's first dialog makes the subscription of that application object, and whatever of the
// plugin outlives a dialog goes with the application object that had it.
class tst_ApplicationLifetime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void firstDialog_data();
    void firstDialog();
    void firstDialogOnAStalledBus();
    void ownerAskedAgainAfterAStall();
    void quitWhileClosing_data();
    void quitWhileClosing();

private:
    // A new application object with the plugin built here as its theme.
    void startApplication();
    // A fake portal on the bus that answers its first call as behaviour says.
    void startPortal(const FakePortal::Behaviour &behaviour);
    // Ends the portal, then the application object: nothing of the plugin may be left.
    void endApplication();

    CaseApplication m_application { "tst_applicationlifetime" };
    std::unique_ptr<FakePortal> m_portal;
};

void tst_ApplicationLifetime::cleanup()
{
    // A failed row leaves its application object for the next row to find otherwise.
    m_portal.reset();
    m_application.end();
}

void tst_ApplicationLifetime::startApplication()
{
    QVERIFY(!m_application.get());
    const QString wrong = m_application.start();
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Those of an earlier application object went with it.
    QCOMPARE(appMatchRules(), QStringList());
    QCOMPARE(subscriptionsOf(m_application.get()), QStringList());
}

void tst_ApplicationLifetime::startPortal(const FakePortal::Behaviour &behaviour)
{
    m_portal = std::make_unique<FakePortal>();
    QVERIFY(m_portal->start());
    m_portal->enqueueBehaviour(behaviour);
}

void tst_ApplicationLifetime::endApplication()
{
    m_portal.reset();
    m_application.end();
    // The plugin object itself stays with Qt's plugin loader for the life of the process.
    QStringList left = ObjectCounter::liveClassesOfThisThread("QXdgDesktopPortal");
    left.removeOne(QStringLiteral("QXdgDesktopPortalThemePlugin"));
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

void tst_ApplicationLifetime::firstDialog_data()
{
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<bool>("portalStartsWithTheCall");
    QTest::addColumn<bool>("accepted");

    FakePortal::Behaviour b;
    b.results = FakePortal::urisResult({ fileA });
    // Each row is an application object of its own, after those of the rows before.
    QTest::newRow("answered after the reply") << b << false << true;
    b.responseTiming = FakePortal::ResponseTiming::BeforeReply;
    QTest::newRow("answered before the reply") << b << false << true;
    // As when the call activates the portal: the bus has no owner for the name when it is
    // asked, and one takes the name before the call reaches it.
    QTest::newRow("the portal starts with the call, answered before the reply")
        << b << true << true;
    QTest::newRow("no portal") << b << true << false;
}

void tst_ApplicationLifetime::firstDialog()
{
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(bool, portalStartsWithTheCall);
    QFETCH(bool, accepted);

    startApplication();
    if (!portalStartsWithTheCall)
        startPortal(behaviour);
    {
        PortalDialog dialog;
        if (portalStartsWithTheCall && accepted) {
            // The application's first call asks for the owner; the dialog's own comes next.
            SendHold hold([&] {
                QVERIFY(syncWithBus(QDBusConnection::sessionBus()));
                startPortal(behaviour);
            });
            QVERIFY(dialog.show());
            QVERIFY(hold.held());
        } else {
            QVERIFY(dialog.show());
        }
        QTRY_COMPARE(dialog.ends(), 1);
        QCOMPARE(dialog.accepted->count(), accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(dialog.helper->selectedFiles(), urls({ fileA }));
        QCOMPARE(appMatchRules().size(), 2);
        QCOMPARE(subscriptionsOf(m_application.get()),
            QStringList { QStringLiteral("QXdgDesktopPortalSubscription") });
    }
    endApplication();
}

void tst_ApplicationLifetime::firstDialogOnAStalledBus()
{
    // The first dialog subscribes and asks for the portal's owner: show() waits for neither.
    startApplication();
    FakePortal::Behaviour behaviour;
    behaviour.results = FakePortal::urisResult({ fileA });
    behaviour.responseTiming = FakePortal::ResponseTiming::BeforeReply;
    startPortal(behaviour);
    {
        PortalDialog dialog;
        {
            StoppedBus stopped(busPid, std::chrono::seconds(10));
            QVERIFY(stopped.waitUntilStopped());
            QVERIFY(dialog.show());
            QVERIFY(stopped.stillStopped());
        }
        QTRY_COMPARE(dialog.accepted->count(), 1);
        QCOMPARE(dialog.helper->selectedFiles(), urls({ fileA }));
        QCOMPARE(appMatchRules().size(), 2);
    }
    endApplication();
}

void tst_ApplicationLifetime::ownerAskedAgainAfterAStall()
{
    // The bus stalls past the call's time-out at the first dialog, so the question for the
    // portal's owner goes unanswered too. Without an owner, a portal that answers before its
    // reply could never be told from a stranger: it is asked again.
    startApplication();
    FakePortal::Behaviour behaviour;
    behaviour.results = FakePortal::urisResult({ fileA });
    startPortal(behaviour);
    {
        PortalDialog dialog;
        StoppedBus stopped(busPid, std::chrono::seconds(60));
        QVERIFY(stopped.waitUntilStopped());
        QVERIFY(dialog.show());
        QTRY_COMPARE_WITH_TIMEOUT(dialog.rejected->count(), 1, 40000);
        QVERIFY(stopped.stillStopped());
    }
    // Answered while the reply is held back: only the owner the bus named can tell.
    behaviour.reply = FakePortal::Reply::Never;
    behaviour.responseTiming = FakePortal::ResponseTiming::None;
    m_portal->enqueueBehaviour(behaviour);
    {
        PortalDialog later;
        QVERIFY(later.show());
        QTRY_COMPARE(m_portal->callCount(), 2);
        m_portal->sendResponse(1, 0, FakePortal::urisResult({ fileA }),
            FakePortal::ResponseSender::Portal, FakePortal::ResponseAddress::Caller,
            m_portal->calls().at(1).predictedPath);
        QTRY_COMPARE(later.accepted->count(), 1);
        QCOMPARE(later.helper->selectedFiles(), urls({ fileA }));
        QVERIFY(m_portal->releaseReply(1));
        QVERIFY(m_portal->sync(QDBusConnection::sessionBus()));
        QCOMPARE(later.ends(), 1);
        QCOMPARE(appMatchRules().size(), 2);
    }
    endApplication();
}

void tst_ApplicationLifetime::quitWhileClosing_data()
{
    QTest::addColumn<bool>("replied");

    QTest::newRow("a Close sent again") << true;
    QTest::newRow("the reply awaited to close the dialog") << false;
}

void tst_ApplicationLifetime::quitWhileClosing()
{
    // The application object goes while a dialog that is gone still has the portal's closed.
    QFETCH(bool, replied);

    startApplication();
    FakePortal::Behaviour open;
    open.responseTiming = FakePortal::ResponseTiming::None;
    if (!replied)
        open.reply = FakePortal::Reply::Never;
    startPortal(open);
    m_portal->refuseCloses(1000);
    {
        PortalDialog dialog;
        QVERIFY(dialog.show());
        QTRY_COMPARE(m_portal->callCount(), 1);
        if (replied)
            QVERIFY(m_portal->sync(QDBusConnection::sessionBus()));
    }
    if (replied)
        QTRY_VERIFY(m_portal->closeCount() >= 2);
    endApplication();
}

int main(int argc, char **argv)
{
    ObjectCounter::install();
    QTEST_SET_MAIN_SOURCE_PATH
    return TestMain::runWithoutApplication<tst_ApplicationLifetime>(argc, argv, &busPid);
}

#include "tst_applicationlifetime.moc"
