// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "caseapplication.h"
#include "fakeportal.h"
#include "portaldialog.h"
#include "sendhold.h"
#include "testmain.h"

#include <QtDBus/QDBusConnection>
#include <QtTest/QTest>

#include <memory>

namespace {

const QString fileA = QStringLiteral("file:///tmp/a.txt");
const QString fileB = QStringLiteral("file:///tmp/b.txt");
const QString otherPath = QStringLiteral("/org/freedesktop/portal/desktop/request/elsewhere/r1");

FakePortal::Behaviour accepting(const QString &uri)
{
    return FakePortal::answering(0, FakePortal::urisResult({ uri }));
}

// Answers when the test says so: the reply is held back, and no Response goes by itself.
FakePortal::Behaviour heldBack()
{
    FakePortal::Behaviour behaviour = FakePortal::waiting();
    behaviour.reply = FakePortal::Reply::Never;
    return behaviour;
}

} // namespace

// The orders in which the application can meet what the bus brings, each one built here, as
// QtDBus gives most of them only now and then: a reply read before a signal that came after
// it but handled after it, a change of the portal's owner around the application's first
// question for it, a reply taken before a change of owner read ahead of it, a portal that
// leaves before it has answered. In every order each dialog ends once, with the answer of
// the portal that got its call, and no other program is told of it.
//
// A dialog shown held (showHeldUntilHandled()) gets the reply the bus thread read meanwhile only
// once the call's watcher exists, as QtDBus hands it over then: behind every signal read
// meanwhile and before.
//
// Each case has an application object of its own, so that its first dialog is the
// application's first.
class tst_PortalOrdering : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void answerReadBeforeItsSignal_data();
    void answerReadBeforeItsSignal();
    void ownerChangesAsTheFirstDialogAsks_data();
    void ownerChangesAsTheFirstDialogAsks();
    void replyTakenBeforeTheChangeOfOwner_data();
    void replyTakenBeforeTheChangeOfOwner();
    void leftBeforeAnswering_data();
    void leftBeforeAnswering();

private:
    CaseApplication m_application { "tst_portalordering" };
    std::unique_ptr<FakePortal> m_portal;
    std::unique_ptr<FakePortal> m_nextPortal; // the next owner of the portal's name
};

void tst_PortalOrdering::init()
{
    const QString wrong = m_application.start();
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void tst_PortalOrdering::cleanup()
{
    m_nextPortal.reset();
    m_portal.reset();
    m_application.end();
}

void tst_PortalOrdering::answerReadBeforeItsSignal_data()
{
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<bool>("taken");

    // The portal's reply names another path than the one we predicted (ours was taken), and
    // its Response follows at once.
    FakePortal::Behaviour b = accepting(fileA);
    b.requestPath = otherPath;
    // Nobody waits on that path until the reply is handled.
    QTest::newRow("the Response on the path the reply names") << b << true;
    b.responseSender = FakePortal::ResponseSender::Intruder;
    QTest::newRow("a stranger's Response on the path the reply names") << b << false;
    // The path we predicted is somebody else's dialog now.
    b = accepting(fileA);
    b.requestPath = otherPath;
    b.responseOnPredictedPath = true;
    QTest::newRow("the Response on the path we predicted") << b << false;
}

void tst_PortalOrdering::answerReadBeforeItsSignal()
{
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(bool, taken);

    m_portal = std::make_unique<FakePortal>();
    QVERIFY(m_portal->start());
    // The first dialog also asks the bus for the portal's owner; from the second on, the call
    // is the only one a dialog sends, and the one held.
    QVERIFY(roundTrip(*m_portal));
    const int call = m_portal->callCount();
    m_portal->enqueueBehaviour(behaviour);
    PortalDialog dialog;
    showHeldUntilHandled(dialog.helper.get(), *m_portal);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(roundTrip(*m_portal));
    QCOMPARE(dialog.accepted->count(), taken ? 1 : 0);
    QCOMPARE(dialog.rejected->count(), 0);
    if (taken) {
        QCOMPARE(dialog.helper->selectedFiles(), urls({ fileA }));
        return;
    }
    // Still waiting, on the path the reply named, for the portal itself.
    m_portal->sendResponse(call, 0, FakePortal::urisResult({ fileB }));
    QTRY_COMPARE(dialog.accepted->count(), 1);
    QCOMPARE(dialog.helper->selectedFiles(), urls({ fileB }));
    QVERIFY(roundTrip(*m_portal));
    QCOMPARE(dialog.ends(), 1);
}

void tst_PortalOrdering::ownerChangesAsTheFirstDialogAsks_data()
{
    QTest::addColumn<bool>("ownedBefore");

    // As when the call starts the portal: nobody owns the name when the bus is asked.
    QTest::newRow("the name taken up") << false;
    QTest::newRow("the name taken over") << true;
}

void tst_PortalOrdering::ownerChangesAsTheFirstDialogAsks()
{
    // The application's first dialog asks the bus who owns the portal's name; a portal takes
    // the name after the bus has answered and before the call reaches it. The application
    // has read the answer and the change of owner both by the time it goes on. The portal
    // answers before its reply, when only the owner the application knows can tell it from
    // a stranger.
    QFETCH(bool, ownedBefore);

    if (ownedBefore) {
        m_portal = std::make_unique<FakePortal>();
        QVERIFY(m_portal->start());
    }
    m_nextPortal = std::make_unique<FakePortal>();
    m_nextPortal->setDefaultBehaviour(heldBack());
    PortalDialog dialog;
    {
        // The first call of the application's first dialog asks for the owner.
        SendHold hold([&] {
            QVERIFY(syncWithBus(QDBusConnection::sessionBus()));
            QVERIFY(m_nextPortal->start(
                ownedBefore ? FakePortal::Takeover::Replace : FakePortal::Takeover::Never));
            QVERIFY(syncWithBus(QDBusConnection::sessionBus()));
        });
        QVERIFY(dialog.show());
        QVERIFY(hold.held());
    }
    QTRY_COMPARE(m_nextPortal->callCount(), 1);
    m_nextPortal->sendResponse(0, 0, FakePortal::urisResult({ fileA }),
        FakePortal::ResponseSender::Portal, FakePortal::ResponseAddress::Caller,
        m_nextPortal->calls().first().predictedPath);
    // The Response has been judged by now, its reply still to come.
    QVERIFY(roundTrip(*m_nextPortal));
    QCOMPARE(dialog.rejected->count(), 0);
    QVERIFY(m_nextPortal->releaseReply(0));
    QTRY_COMPARE(dialog.accepted->count(), 1);
    QCOMPARE(dialog.helper->selectedFiles(), urls({ fileA }));
    QVERIFY(roundTrip(*m_nextPortal));
    QCOMPARE(dialog.ends(), 1);
}

void tst_PortalOrdering::replyTakenBeforeTheChangeOfOwner_data()
{
    QTest::addColumn<bool>("replaced"); // false: the portal leaves, and another one starts

    QTest::newRow("the portal replaced") << true;
    QTest::newRow("the portal gone, another one started") << false;
}

void tst_PortalOrdering::replyTakenBeforeTheChangeOfOwner()
{
    // The portal's name has a new owner, which answers the application's next dialog. The
    // application has read the change of owner before the reply, but takes the reply first: a
    // Response on a path nobody waits on came ahead of both, and a reply already read is
    // taken before such a Response (it may name that path). The reply is the new owner's,
    // whatever owner the application still knows.
    QFETCH(bool, replaced);

    m_portal = std::make_unique<FakePortal>();
    QVERIFY(m_portal->start());
    QVERIFY(roundTrip(*m_portal));
    // The Response of the dialog just ended once more, on a path nobody waits on any more.
    m_portal->sendResponse(0, 1);
    QVERIFY(syncWithBus(m_portal->connection()));
    if (!replaced)
        m_portal->leaveBus();
    m_nextPortal = std::make_unique<FakePortal>();
    m_nextPortal->setDefaultBehaviour(accepting(fileB));
    QVERIFY(m_nextPortal->start(
        replaced ? FakePortal::Takeover::Replace : FakePortal::Takeover::Never));
    // Read, not handled: the application's thread has not gone back to its loop since.
    QVERIFY(syncWithBus(QDBusConnection::sessionBus()));

    PortalDialog dialog;
    showHeldUntilHandled(dialog.helper.get(), *m_nextPortal);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(dialog.ends(), 1);
    QCOMPARE(dialog.accepted->count(), 1);
    QCOMPARE(dialog.helper->selectedFiles(), urls({ fileB }));
    QVERIFY(roundTrip(*m_nextPortal));
    QCOMPARE(dialog.ends(), 1);
}

void tst_PortalOrdering::leftBeforeAnswering_data()
{
    QTest::addColumn<FakePortal::Behaviour>("behaviour");

    FakePortal::Behaviour b = accepting(fileA);
    // The bus then answers the call itself, with "no reply": no call that timed out, after
    // which the portal might still open its chooser.
    b.leaveBus = FakePortal::LeaveBus::InsteadOfReply;
    QTest::newRow("it leaves instead of replying") << b;
    b.leaveBus = FakePortal::LeaveBus::NameGivenUpBeforeReply;
    QTest::newRow("it gives its name up, replies and leaves") << b;
}

void tst_PortalOrdering::leftBeforeAnswering()
{
    // A portal that leaves before it has answered takes its dialog along: the dialog ends,
    // and the portal that owns the name next is not asked to close a dialog it never had.
    QFETCH(FakePortal::Behaviour, behaviour);

    m_portal = std::make_unique<FakePortal>();
    QVERIFY(m_portal->start());
    m_portal->enqueueBehaviour(behaviour);
    // Waits in the bus's queue for the name, and owns it the moment the first one goes.
    m_nextPortal = std::make_unique<FakePortal>();
    QVERIFY(m_nextPortal->start(FakePortal::Takeover::Queue));
    PortalDialog dialog;
    QVERIFY(dialog.show());
    QTRY_COMPARE(dialog.rejected->count(), 1);
    // What the application sent before this dialog of its own has reached the portal.
    QVERIFY(roundTrip(*m_nextPortal));
    QCOMPARE(m_nextPortal->closeCount(), 0);
    QCOMPARE(m_nextPortal->callCount(), 1);
    QCOMPARE(dialog.ends(), 1);
    QCOMPARE(dialog.accepted->count(), 0);
}

int main(int argc, char **argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    return TestMain::runWithoutApplication<tst_PortalOrdering>(argc, argv);
}

#include "tst_portalordering.moc"
