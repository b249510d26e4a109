// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "objectcounter.h"
#include "portaldialog.h"
#include "responsefixture.h"
#include "testmain.h"

#include <QtDBus/QDBusError>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <qpa/qplatformdialoghelper.h>

#include <memory>

using namespace Answers;
using Dialog = PortalDialog;

// What a dialog leaves behind once it has ended: no objects of the plugin, and on the bus the
// two match rules of the one subscription throughout, over any number of dialogs.
class tst_NothingLeft : public ResponseFixture
{
    Q_OBJECT

private Q_SLOTS:
    void nothingLeftOfAbandonedDialogs_data();
    void nothingLeftOfAbandonedDialogs();
    void twoMatchRulesThroughout_data();
    void twoMatchRulesThroughout();
    void noLeftovers_data();
    void noLeftovers();
};

void tst_NothingLeft::nothingLeftOfAbandonedDialogs_data()
{
    QTest::addColumn<bool>("error");

    QTest::newRow("the path") << false;
    QTest::newRow("an error") << true;
}

void tst_NothingLeft::nothingLeftOfAbandonedDialogs()
{
    // A request whose helper went before the reply waits for that reply on its own; once it
    // is in, nothing of the dialog is left in the application.
    QFETCH(bool, error);

    QVERIFY(roundTrip());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qint64 objectsBefore = ObjectCounter::liveObjects();

    FakePortal::Behaviour late = accepting();
    late.reply = FakePortal::Reply::Never;
    m_portal->enqueueBehaviour(late);
    {
        Dialog dialog;
        QVERIFY(dialog.show());
        QTRY_COMPARE(m_portal->callCount(), 2);
    }
    if (!error) {
        QVERIFY(m_portal->releaseReply(1));
        QTRY_COMPARE(m_portal->closeCount(), 1);
    } else {
        const FakePortal::Call call = m_portal->calls().at(1);
        QVERIFY(m_portal->connection().send(
            call.message.createErrorReply(QDBusError::Failed, QStringLiteral("too late"))));
    }
    QVERIFY(roundTrip());
    QTRY_COMPARE(ObjectCounter::liveObjects(), objectsBefore);
}

void tst_NothingLeft::twoMatchRulesThroughout_data()
{
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<bool>("abandoned");

    QTest::newRow("accepted") << accepting() << false;
    QTest::newRow("cancelled") << FakePortal::answering(1) << false;
    FakePortal::Behaviour b = accepting();
    b.reply = FakePortal::Reply::Error;
    QTest::newRow("error reply") << b << false;
    b = accepting();
    b.responseTiming = FakePortal::ResponseTiming::BeforeReply;
    QTest::newRow("response before the reply") << b << false;
    b = accepting();
    b.responseTiming = FakePortal::ResponseTiming::None;
    b.leaveBus = FakePortal::LeaveBus::AfterReply;
    QTest::newRow("portal leaves") << b << false;
    b = accepting();
    b.responseTiming = FakePortal::ResponseTiming::None;
    QTest::newRow("abandoned while waiting for the response") << b << true;
    b.reply = FakePortal::Reply::Never;
    QTest::newRow("abandoned before its reply") << b << true;
}

void tst_NothingLeft::twoMatchRulesThroughout()
{
    // From the application's first dialog on, its connection holds the two match rules of its
    // one subscription, no more and no fewer: while a dialog waits, when the application hears
    // of its end, once it has abandoned it, and afterwards.
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(bool, abandoned);

    QVERIFY(roundTrip());
    QVERIFY2(otherThanTheTwoMatchRules().isEmpty(), qPrintable(otherThanTheTwoMatchRules()));
    m_portal->enqueueBehaviour(behaviour);
    auto dialog = std::make_unique<Dialog>();
    QString atEnd = QStringLiteral("not ended");
    const auto ended = [&] { atEnd = otherThanTheTwoMatchRules(); };
    connect(dialog->helper.get(), &QPlatformFileDialogHelper::accept, this, ended);
    connect(dialog->helper.get(), &QPlatformFileDialogHelper::reject, this, ended);
    QVERIFY(dialog->show());
    QVERIFY2(otherThanTheTwoMatchRules().isEmpty(), qPrintable(otherThanTheTwoMatchRules()));
    if (abandoned) {
        QTRY_COMPARE(m_portal->callCount(), 2);
        QVERIFY(roundTrip());
        QVERIFY2(otherThanTheTwoMatchRules().isEmpty(), qPrintable(otherThanTheTwoMatchRules()));
        dialog.reset();
        QVERIFY2(otherThanTheTwoMatchRules().isEmpty(), qPrintable(otherThanTheTwoMatchRules()));
        if (behaviour.reply == FakePortal::Reply::Never)
            QVERIFY(m_portal->releaseReply(1));
        QTRY_COMPARE(m_portal->closeCount(), 1);
    } else {
        QTRY_COMPARE(dialog->ends(), 1);
        QVERIFY2(atEnd.isEmpty(), qPrintable(atEnd));
    }
    QVERIFY(roundTrip());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(otherThanTheTwoMatchRules().isEmpty(), qPrintable(otherThanTheTwoMatchRules()));
}

void tst_NothingLeft::noLeftovers_data()
{
    QTest::addColumn<bool>("helperPerDialog");
    QTest::addColumn<bool>("closedByApplication");

    QTest::newRow("one helper for all dialogs") << false << false;
    QTest::newRow("a helper per dialog") << true << false;
    QTest::newRow("a helper per dialog, destroyed while open") << true << true;
}

void tst_NothingLeft::noLeftovers()
{
    // Over many dialogs the connection holds no more match rules, and the helper no more
    // objects, than after the first.
    QFETCH(bool, helperPerDialog);
    QFETCH(bool, closedByApplication);

    FakePortal::Behaviour behaviour = accepting();
    if (closedByApplication)
        behaviour.responseTiming = FakePortal::ResponseTiming::None;
    m_portal->setDefaultBehaviour(behaviour);
    m_portal->setRecording(false);
    std::unique_ptr<Dialog> dialog;
    int rulesAfterFirst = -1;
    int childrenAfterFirst = -1;
    QSignalSpy closed(m_portal.get(), &FakePortal::closeReceived);
    const int dialogs = 1000;
    for (int i = 0; i < dialogs; ++i) {
        if (!dialog || helperPerDialog)
            dialog = std::make_unique<Dialog>();
        const int before = dialog->accepted->count();
        QVERIFY(dialog->show());
        if (closedByApplication) {
            dialog.reset();
            QVERIFY(m_portal->closeCount() == i + 1 || closed.wait());
            QCOMPARE(m_portal->closeCount(), i + 1);
        } else {
            QVERIFY(dialog->accepted->count() > before || dialog->accepted->wait());
            QCOMPARE(dialog->ends(), before + 1);
            if (helperPerDialog)
                dialog.reset();
        }
        if (i == 0) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            rulesAfterFirst = appMatchRules().size();
            if (dialog)
                childrenAfterFirst = dialog->helper->children().size();
        }
    }
    QVERIFY(rulesAfterFirst >= 0);
    QTRY_COMPARE(appMatchRules().size(), rulesAfterFirst);
    if (dialog)
        QTRY_COMPARE(dialog->helper->children().size(), childrenAfterFirst);
}

PORTAL_TEST_MAIN_IMPL(tst_NothingLeft, QApplication, "portaltest")
#include "tst_nothingleft.moc"
