// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportal.h"
#include "messagecapture.h"
#include "objectcounter.h"
#include "portaldialog.h"
#include "recorder.h"
#include "recordingfiledialoghelper.h"
#include "sendhold.h"
#include "testmain.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QMimeDatabase>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>

#include <memory>
#include <utility>

namespace {

// Runs file dialogs against a fake portal on the session bus and checks how they end for the
// application. A test queues a behaviour in m_portal before it shows a dialog, because the portal
// must know its answer when the call arrives. It then waits for the call and for the dialog's end,
// and often makes a round trip, so that a late or second answer would have been handled before the
// exact counts are compared. Some tests drive the dialog helper directly through Dialog, others go
// through QFileDialog. The portal is made anew for every test row, while the session bus
// connection is shared by them all, so match rules and live objects are compared with a count
// taken earlier in the same test.
const QString fileA = QStringLiteral("file:///tmp/a.txt");
// The escaped blank shows whether URIs are decoded: QFileDialog has to report this one as "/tmp/b
// c.txt".
const QString fileB = QStringLiteral("file:///tmp/b%20c.txt");
// A request path other than the one predicted from the call, for replies that name a path of their
// own.
const QString otherPath = QStringLiteral("/org/freedesktop/portal/desktop/request/elsewhere/r1");

FakePortal::Behaviour accepting(const QStringList &uris = { fileA })
{
    return FakePortal::answering(0, FakePortal::urisResult(uris));
}

// Accepting, once the test sends the Response itself; with replied false, the reply to the
// call is held back as well.
FakePortal::Behaviour leftOpen(bool replied)
{
    FakePortal::Behaviour open = accepting();
    open.responseTiming = FakePortal::ResponseTiming::None;
    if (!replied)
        open.reply = FakePortal::Reply::Never;
    return open;
}

// An accepted answer for fileA whose "current_filter" is the value given.
FakePortal::Behaviour acceptingWithFilter(const QVariant &currentFilter)
{
    FakePortal::Behaviour behaviour = accepting();
    // An invalid variant leaves the key out altogether, which is how a row asks for an answer that
    // says nothing about the filter.
    if (currentFilter.isValid())
        behaviour.results.insert(QStringLiteral("current_filter"), currentFilter);
    return behaviour;
}

// In a table: the selection the helper had before the dialog.
const QList<QUrl> unchanged { QUrl(QStringLiteral("test:unchanged")) };

using Dialog = PortalDialog;

} // namespace

// What the application sees of the portal's answer: every dialog ends once, with the files
// the portal named, and only the portal can end it.
class tst_PortalResponse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void outcome_data();
    void outcome();
    void answeredWhileShowing_data();
    void answeredWhileShowing();
    void portalReplaced_data();
    void portalReplaced();
    void noPortal();
    void earlyResponse_data();
    void earlyResponse();
    void endedByTheApplication_data();
    void endedByTheApplication();
    void execEndedByTheApplication_data();
    void execEndedByTheApplication();
    void closeRefused_data();
    void closeRefused();
    void noCloseAfterThePortalLeft();
    void deletedDuringExec();
    void twoMatchRulesThroughout_data();
    void twoMatchRulesThroughout();
    void exec_data();
    void exec();
    void execWithNothingPending();
    void destroyedWhileOpen_data();
    void destroyedWhileOpen();
    void nothingLeftOfAbandonedDialogs_data();
    void nothingLeftOfAbandonedDialogs();
    void deletedOnItsOwnEnd_data();
    void deletedOnItsOwnEnd();
    void concurrentShowings();
    void directoryWithFallback();
    void toolkitDialog_data();
    void toolkitDialog();
    void chosenFilter_data();
    void chosenFilter();
    void getSaveFileNameFilter_data();
    void getSaveFileNameFilter();
    void logging_data();
    void logging();
    void noLeftovers_data();
    void noLeftovers();

private:
    // A whole dialog of its own through the portal. Everything the portal sent before has
    // been handled by the application once it has ended.
    bool roundTrip();
    // Empty when the application's match rules are exactly the two of its subscription (the
    // Response of any sender and path, and the owner of the portal's name from the bus);
    // otherwise the rules.
    QString otherThanTheTwoMatchRules() const;
    // Shows the dialog with the application's thread held right after it has sent the call,
    // until the portal has answered as behaviour says and the bus thread has read what it sent.
    void showHeldUntilAnswered(
        QPlatformFileDialogHelper *helper, const FakePortal::Behaviour &behaviour);

    // Not the same object for a whole test: roundTrip() puts a new portal here when the old one
    // has left the bus, and portalReplaced() swaps its successor in. Counts and call indices start
    // again with the new object.
    std::unique_ptr<FakePortal> m_portal;
};

// Qt Test runs this before every data row, so a row never sees calls, queued behaviours or closes
// of the row before.
void tst_PortalResponse::init()
{
    m_portal.reset(new FakePortal);
    QVERIFY(m_portal->start());
    Recorder::clear();
}

// Takes the portal away after every row, also after a failed one, so that the next init() can
// start its own.
void tst_PortalResponse::cleanup()
{
    m_portal.reset();
}

// After a behaviour that took the portal off the bus nobody could answer the extra dialog, so
// another portal is started first. The extra dialog counts as a call of m_portal: a test that
// makes a round trip before its own dialog finds that dialog at index 1.
bool tst_PortalResponse::roundTrip()
{
    if (!m_portal->isOnBus()) {
        m_portal.reset(new FakePortal);
        if (!m_portal->start())
            return false;
    }
    return ::roundTrip(*m_portal);
}

void tst_PortalResponse::showHeldUntilAnswered(
    QPlatformFileDialogHelper *helper, const FakePortal::Behaviour &behaviour)
{
    // The application's first dialog also asks the bus for the portal's owner: from the
    // second on, the call is the only one a dialog sends.
    QVERIFY(roundTrip());
    const int calls = m_portal->callCount() + 1;
    m_portal->enqueueBehaviour(behaviour);
    SendHold hold([this, calls] {
        QVERIFY(m_portal->waitForHandledCalls(calls, 10000));
        QVERIFY(syncWithBus(QDBusConnection::sessionBus()));
    });
    QVERIFY(helper->show(Qt::Dialog, Qt::ApplicationModal, nullptr));
    QVERIFY(hold.held());
}

QString tst_PortalResponse::otherThanTheTwoMatchRules() const
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const QStringList rules = FakePortal::matchRules(bus, bus.baseService());
    const QStringList responses = rules.filter(QStringLiteral("member='Response'"));
    const QStringList owners = rules.filter(QStringLiteral("member='NameOwnerChanged'"));
    // A Response match naming a sender would make QtDBus look its owner up, blocking.
    if (rules.size() == 2 && responses.size() == 1 && owners.size() == 1
        && !responses.first().contains(QStringLiteral("sender="))
        && !responses.first().contains(QStringLiteral("path="))
        && owners.first().contains(QStringLiteral("sender='org.freedesktop.DBus'"))
        && owners.first().contains(QStringLiteral("arg0='org.freedesktop.portal.Desktop'")))
        return QString();
    return QStringLiteral("match rules: ") + rules.join(QStringLiteral(" | "));
}

void tst_PortalResponse::outcome_data()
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

// Shows one dialog, lets the queued behaviour play out and compares the counts of both signals and
// the selection. Rows that expect no end go on to a second part, in which the portal answers
// properly.
void tst_PortalResponse::outcome()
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
    // Read back from the helper instead of taken from the row, so that "unchanged" means what the
    // helper itself reported before the dialog was shown.
    const QList<QUrl> before = dialog.helper->selectedFiles();
    QVERIFY(dialog.show());
    QTRY_COMPARE(m_portal->callCount(), 1);
    // For rows with no end this holds at once, so the round trip after it does the real work: by
    // its end a wrong answer would have been handled. For the others it gives a second Response
    // time to do damage.
    QTRY_COMPARE(dialog.ends(), accepts + rejects);
    QVERIFY(roundTrip());
    QCOMPARE(dialog.accepted->count(), accepts);
    QCOMPARE(dialog.rejected->count(), rejects);
    // The marker is not a selection to compare with; it picks the one read before the dialog.
    QCOMPARE(dialog.helper->selectedFiles(), selection == unchanged ? before : selection);

    if (accepts + rejects == 0) {
        // Still waiting, on the right path, for the portal itself.
        const FakePortal::Call call = m_portal->calls().first();
        // fileB is in neither the preselection nor the earlier answers of these rows, so finding
        // it selected proves that this answer was the one taken.
        m_portal->sendResponse(0, 0, FakePortal::urisResult({ fileB }));
        QTRY_COMPARE(dialog.accepted->count(), 1);
        QCOMPARE(dialog.rejected->count(), 0);
        QCOMPARE(dialog.helper->selectedFiles(), urls({ fileB }));
    }
}

void tst_PortalResponse::answeredWhileShowing_data()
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

void tst_PortalResponse::answeredWhileShowing()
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

void tst_PortalResponse::earlyResponse_data()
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

void tst_PortalResponse::earlyResponse()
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

// replied tells whether the application has read the portal's reply before the takeover. Both
// cases end in a rejection, but at different moments.
void tst_PortalResponse::portalReplaced_data()
{
    QTest::addColumn<bool>("replied");
    QTest::addColumn<bool>("strangerLeaves");

    QTest::newRow("while we wait for the response") << true << false;
    QTest::newRow("before its reply") << false << false;
    // Only the portal's own owner counts, not whoever else leaves the bus meanwhile.
    QTest::newRow("before its reply, and a stranger leaves") << false << true;
}

void tst_PortalResponse::portalReplaced()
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

// show() still returns true with nobody there to answer; the failure arrives afterwards as one
// rejection. The round trip then starts a new portal, whose appearance must not bring the ended
// dialog back.
void tst_PortalResponse::noPortal()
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

// finishedSignals is what QDialog itself emits: reject(), close() and done() give one finished(),
// hide() gives none. The portal must not add to that number.
void tst_PortalResponse::endedByTheApplication_data()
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

void tst_PortalResponse::endedByTheApplication()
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

void tst_PortalResponse::execEndedByTheApplication_data()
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

void tst_PortalResponse::execEndedByTheApplication()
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

void tst_PortalResponse::exec_data()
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

// The counts are compared right after exec() returns, without waiting, so exec() must not come
// back before the signal has been emitted.
void tst_PortalResponse::exec()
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

void tst_PortalResponse::execWithNothingPending()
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

// The path matters because the Close has to go where the reply said, which is not always where the
// call predicted.
void tst_PortalResponse::destroyedWhileOpen_data()
{
    QTest::addColumn<bool>("replied");
    QTest::addColumn<QString>("requestPath");

    QTest::newRow("waiting for the response") << true << QString();
    QTest::newRow("waiting for the reply") << false << QString();
    QTest::newRow("waiting for the response, on another path") << true << otherPath;
    QTest::newRow("waiting for the reply, on another path") << false << otherPath;
}

void tst_PortalResponse::destroyedWhileOpen()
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

void tst_PortalResponse::nothingLeftOfAbandonedDialogs_data()
{
    QTest::addColumn<bool>("error");

    QTest::newRow("the path") << false;
    QTest::newRow("an error") << true;
}

void tst_PortalResponse::nothingLeftOfAbandonedDialogs()
{
    // A request whose helper went before the reply waits for that reply on its own; once it
    // is in, nothing of the dialog is left in the application.
    QFETCH(bool, error);

    // The first dialog may create objects that stay for the life of the process. Having one before
    // the count keeps them out of the comparison.
    QVERIFY(roundTrip());
    // Objects given to deleteLater() still exist until their event is handled. Sending those
    // events now keeps them from being counted as alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qint64 objectsBefore = ObjectCounter::liveObjects();

    FakePortal::Behaviour late = accepting();
    late.reply = FakePortal::Reply::Never;
    m_portal->enqueueBehaviour(late);
    {
        Dialog dialog;
        QVERIFY(dialog.show());
        // Two calls: the round trip's at index 0 and this dialog's at index 1. The block ends
        // before any reply, so the helper is destroyed while its request still waits.
        QTRY_COMPARE(m_portal->callCount(), 2);
    }
    // A reply with a path means that there is a dialog to close, so a Close is expected. An error
    // opened nothing, and the request just has to go away.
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

void tst_PortalResponse::deletedOnItsOwnEnd_data()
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

void tst_PortalResponse::deletedOnItsOwnEnd()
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

// closes is the number of attempts expected: two refusals and the one that is taken make 3. In the
// last row none is ever taken and the sixth attempt is the last.
void tst_PortalResponse::closeRefused_data()
{
    QTest::addColumn<int>("refusals");
    QTest::addColumn<bool>("replied");
    QTest::addColumn<int>("closes");

    QTest::newRow("refused twice") << 2 << true << 3;
    QTest::newRow("refused twice, destroyed before the reply") << 2 << false << 3;
    // Given up after a few seconds: the request does not stay for good.
    QTest::newRow("refused every time") << 1000 << true << 6;
}

void tst_PortalResponse::closeRefused()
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

void tst_PortalResponse::noCloseAfterThePortalLeft()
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

void tst_PortalResponse::deletedDuringExec()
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

void tst_PortalResponse::twoMatchRulesThroughout_data()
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

void tst_PortalResponse::twoMatchRulesThroughout()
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

void tst_PortalResponse::concurrentShowings()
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

void tst_PortalResponse::directoryWithFallback()
{
    // This program's base theme has a file dialog of its own; directories are chosen there.
    Dialog dialog;
    // Looked up after the Dialog has been made, and before Recorder::clear(), so that the calls
    // compared below start from an empty record.
    auto *fallback = qobject_cast<RecordingFileDialogHelper *>(
        Recorder::recalled(QStringLiteral("portaltest-base-native.fileDialog")));
    QVERIFY(fallback);
    auto options = QFileDialogOptions::create();
    options->setFileMode(QFileDialogOptions::Directory);
    options->setInitialDirectory(QUrl::fromLocalFile(QStringLiteral("/tmp")));
    dialog.helper->setOptions(options);
    // What the fallback answers to show() must be handed on: false first, then true once it agrees
    // to show itself.
    fallback->showAnswer = false;
    fallback->selectedFilesAnswer = { QUrl::fromLocalFile(QStringLiteral("/srv")) };
    Recorder::clear();

    QCOMPARE(dialog.show(), false);
    fallback->showAnswer = true;
    QCOMPARE(dialog.show(), true);
    const QStringList calls = fallback->callNames();
    // The directory has to reach the fallback, and show() must come last, since what is set after
    // it could be too late for the dialog that opens.
    QVERIFY2(
        calls.contains(QStringLiteral("setDirectory(file:///tmp)")), qPrintable(calls.join(',')));
    QVERIFY2(calls.last().startsWith(QStringLiteral("show(")), qPrintable(calls.join(',')));

    QVERIFY(roundTrip());
    QCOMPARE(m_portal->callCount(), 1); // the round trip's own
    // The fallback's accept is passed on as the helper's own, and the selection is then read from
    // the fallback, though the portal was never asked for this dialog.
    fallback->emitAccept();
    QCOMPARE(dialog.accepted->count(), 1);
    QCOMPARE(dialog.helper->selectedFiles(), fallback->selectedFilesAnswer);

    fallback->clearCalls();
    // With the fallback in charge, exec() goes to it and to nothing else: one recorded call.
    dialog.helper->exec();
    QCOMPARE(fallback->callNames(), QStringList { QStringLiteral("exec()") });
}

void tst_PortalResponse::toolkitDialog_data()
{
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("files");

    QTest::newRow("accepted") << accepting({ fileA, fileB }) << int(QDialog::Accepted)
                              << QStringList { "/tmp/a.txt", "/tmp/b c.txt" };
    FakePortal::Behaviour b = accepting();
    b.responseTiming = FakePortal::ResponseTiming::BeforeReply;
    QTest::newRow("accepted before the reply")
        << b << int(QDialog::Accepted) << QStringList { "/tmp/a.txt" };
    QTest::newRow("cancelled") << FakePortal::answering(1) << int(QDialog::Rejected)
                               << QStringList();
    // QFileDialog ignores an accept without files: it must end all the same.
    QTest::newRow("accepted without files")
        << FakePortal::answering(0) << int(QDialog::Rejected) << QStringList();
    b = accepting();
    b.reply = FakePortal::Reply::Error;
    QTest::newRow("error") << b << int(QDialog::Rejected) << QStringList();
}

void tst_PortalResponse::toolkitDialog()
{
    // QFileDialog itself, run blocking as applications do, returns the portal's choice.
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(int, result);
    QFETCH(QStringList, files);

    m_portal->enqueueBehaviour(behaviour);
    QFileDialog dialog(nullptr, QStringLiteral("Open"), QString(), QStringLiteral("Text (*.txt)"));
    // Lets the dialog hand over several files, which the first row needs for its two.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    QCOMPARE(dialog.exec(), result);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(m_portal->callCount(), 1);
    QCOMPARE(m_portal->lastCall().title, QStringLiteral("Open"));
    // Files are compared after an accept only; for the other rows the result and the closed dialog
    // are what counts.
    if (result == QDialog::Accepted)
        QCOMPARE(dialog.selectedFiles(), files);
}

void tst_PortalResponse::chosenFilter_data()
{
    // A QFileDialog's filters, what the application selected, the portal's "current_filter",
    // and what the application is told then: selectedNameFilter() and selectedMimeTypeFilter().
    QTest::addColumn<QStringList>("nameFilters");
    QTest::addColumn<QStringList>("mimeTypeFilters");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<QString>("nameFilter");
    QTest::addColumn<QString>("mimeTypeFilter");

    const QStringList names { "Text (*.txt)", "Playlist (*.m3u8)" };
    const QString text = names.at(0);
    const QString playlist = names.at(1);
    const QVariant chosePlaylist
        = FakePortal::filterValue(FakePortal::glob("Playlist ", { "*.m3u8" }));
    QTest::newRow("the second chosen")
        << names << QStringList() << QString() << acceptingWithFilter(chosePlaylist) << playlist
        << QString();
    QTest::newRow("the second chosen, the first selected")
        << names << QStringList() << text << acceptingWithFilter(chosePlaylist) << playlist
        << QString();
    QTest::newRow("a chooser's own patterns for it")
        << names << QStringList() << text
        << acceptingWithFilter(FakePortal::filterValue(FakePortal::glob("Playlist ", { "*.M3U8" })))
        << playlist << QString();
    // Then the filter the chooser started on stands, as with Qt's dialog when nothing changes:
    // the application's selection, or else the first filter.
    QTest::newRow("none in the answer")
        << names << QStringList() << text << acceptingWithFilter(QVariant()) << text << QString();
    QTest::newRow("none in the answer, the second selected")
        << names << QStringList() << playlist << acceptingWithFilter(QVariant()) << playlist
        << QString();
    QTest::newRow("none in the answer, none selected")
        << names << QStringList() << QString() << acceptingWithFilter(QVariant()) << text
        << QString();
    QTest::newRow("none in the answer, one selected that is no filter")
        << names << QStringList() << QStringLiteral("Other (*.x)")
        << acceptingWithFilter(QVariant()) << text << QString();
    QTest::newRow("one not offered")
        << names << QStringList() << text
        << acceptingWithFilter(FakePortal::filterValue(FakePortal::glob("Other ", { "*.x" })))
        << text << QString();
    QTest::newRow("one of the wrong type")
        << names << QStringList() << text
        << acceptingWithFilter(QStringLiteral("Playlist (*.m3u8)")) << text << QString();
    QTest::newRow("cancelled") << names << QStringList() << text << [&] {
        FakePortal::Behaviour b = acceptingWithFilter(chosePlaylist);
        b.response = 1;
        return b;
    }() << text << QString();
    const QString withNul = QStringLiteral("M3U playlist (*.m3u") + QChar(0) + QStringLiteral(")");
    QTest::newRow("a pattern with a NUL") << QStringList { text, withNul } << QStringList() << text
                                          << acceptingWithFilter(FakePortal::filterValue(
                                                 FakePortal::glob("M3U playlist ", { "*.m3u" })))
                                          << withNul << QString();
    const QString png = QMimeDatabase().mimeTypeForName(QStringLiteral("image/png")).comment();
    QTest::newRow("a MIME type") << QStringList() << QStringList { "text/plain", "image/png" }
                                 << QString()
                                 << acceptingWithFilter(
                                        FakePortal::filterValue({ png, { { 1, "image/png" } } }))
                                 << nameFilterOf(QStringLiteral("image/png")) << "image/png";
    // The user picks another type than the application selected.
    QTest::newRow("a MIME type, another selected")
        << QStringList() << QStringList { "text/plain", "image/png" } << "text/plain"
        << acceptingWithFilter(FakePortal::filterValue({ png, { { 1, "image/png" } } }))
        << nameFilterOf(QStringLiteral("image/png")) << "image/png";
    QTest::newRow("a MIME type, none in the answer, none selected")
        << QStringList() << QStringList { "text/plain", "image/png" } << QString()
        << acceptingWithFilter(QVariant()) << nameFilterOf(QStringLiteral("text/plain"))
        << "text/plain";
}

void tst_PortalResponse::chosenFilter()
{
    QFETCH(QStringList, nameFilters);
    QFETCH(QStringList, mimeTypeFilters);
    QFETCH(QString, selected);
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(QString, nameFilter);
    QFETCH(QString, mimeTypeFilter);

    m_portal->enqueueBehaviour(behaviour);
    m_portal->enqueueBehaviour(FakePortal::answering(1));
    QFileDialog dialog(nullptr, QStringLiteral("Save the playlist"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!mimeTypeFilters.isEmpty())
        dialog.setMimeTypeFilters(mimeTypeFilters);
    else
        dialog.setNameFilters(nameFilters);
    if (!selected.isEmpty() && !mimeTypeFilters.isEmpty())
        dialog.selectMimeTypeFilter(selected);
    else if (!selected.isEmpty())
        dialog.selectNameFilter(selected);
    QCOMPARE(dialog.exec(), int(behaviour.response == 0 ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(dialog.selectedNameFilter(), nameFilter);
    QCOMPARE(dialog.selectedMimeTypeFilter(), mimeTypeFilter);

    // The next showing starts on that filter, as Qt's own dialog would.
    dialog.exec();
    QCOMPARE(m_portal->callCount(), 2);
    const FakePortal::Call next = m_portal->lastCall();
    QVERIFY(next.hasCurrentFilter);
    QCOMPARE(next.currentFilter,
        next.filters.value(mimeTypeFilters.isEmpty() ? nameFilters.indexOf(nameFilter)
                                                     : mimeTypeFilters.indexOf(mimeTypeFilter)));
}

void tst_PortalResponse::getSaveFileNameFilter_data()
{
    QTest::addColumn<QVariant>("currentFilter");
    QTest::addColumn<QString>("selectedFilter");

    QTest::newRow("the second chosen")
        << FakePortal::filterValue(FakePortal::glob("Playlist ", { "*.m3u8" }))
        << "Playlist (*.m3u8)";
    QTest::newRow("none in the answer") << QVariant() << "Text (*.txt)";
}

void tst_PortalResponse::getSaveFileNameFilter()
{
    // An application that decides the format it saves from the filter the user chose.
    QFETCH(QVariant, currentFilter);
    QFETCH(QString, selectedFilter);

    m_portal->enqueueBehaviour(acceptingWithFilter(currentFilter));
    QString filter = QStringLiteral("Text (*.txt)");
    const QString file = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Save"), QString(),
        QStringLiteral("Text (*.txt);;Playlist (*.m3u8)"), &filter);
    QCOMPARE(file, QStringLiteral("/tmp/a.txt"));
    QCOMPARE(filter, selectedFilter);
    QVERIFY(m_portal->lastCall().hasCurrentFilter);
    QCOMPARE(m_portal->lastCall().currentFilter, FakePortal::glob("Text ", { "*.txt" }));
}

void tst_PortalResponse::logging_data()
{
    // How a dialog ends (with or without a portal on the bus), the logging rules, and what
    // must have been printed (nothing at all without rules).
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<bool>("portalOnBus");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("lines");

    FakePortal::Behaviour refused = accepting();
    refused.reply = FakePortal::Reply::Error;
    refused.errorName = QStringLiteral("org.freedesktop.portal.Error.InvalidArgument");
    refused.errorMessage = QStringLiteral("invalid filter: name is empty");
    FakePortal::Behaviour left = accepting();
    left.responseTiming = FakePortal::ResponseTiming::None;
    left.leaveBus = FakePortal::LeaveBus::AfterReply;
    FakePortal::Behaviour wrongForm = accepting();
    wrongForm.responseArguments = { QStringLiteral("0"), FakePortal::urisResult({ fileA }) };

    const QString on = QStringLiteral("qxdgdesktopportal.info=true");
    const QString failed = QStringLiteral("Rejected (response 2: the request failed as said above");
    for (const auto &row : { std::make_pair("refused", refused), std::make_pair("left", left),
             std::make_pair("accepted", accepting()) }) {
        QTest::addRow("%s, by default", row.first)
            << row.second << true << QString() << QStringList();
    }
    QTest::newRow("no portal, by default") << accepting() << false << QString() << QStringList();
    QTest::newRow("refused") << refused << true << on
                             << QStringList { "OpenFile sent: parent \"\", title \"\", ",
                                    "modal=true, multiple=false",
                                    "org.freedesktop.portal.Error.InvalidArgument: invalid filter: "
                                    "name is empty",
                                    failed };
    QTest::newRow("no portal") << accepting() << false << on
                               << QStringList { "org.freedesktop.DBus.Error.ServiceUnknown",
                                      failed };
    QTest::newRow("left") << left << true << on << QStringList { "left the bus", failed };
    QTest::newRow("wrong form") << wrongForm << true << on
                                << QStringList { "wrong form: sa{sv}", failed };
    QTest::newRow("no files") << FakePortal::answering(0) << true << on
                              << QStringList { "without a list of files" };
    QTest::newRow("cancelled") << FakePortal::answering(1) << true << on
                               << QStringList { "response 1 (cancelled)" };
    QTest::newRow("ended otherwise") << FakePortal::answering(2) << true << on
                                     << QStringList { "or the portal ended its dialog otherwise" };
    QTest::newRow("accepted") << accepting() << true << on << QStringList { "Accepted: 1 file(s)" };
}

void tst_PortalResponse::logging()
{
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(bool, portalOnBus);
    QFETCH(QString, rules);
    QFETCH(QStringList, lines);

    m_portal->enqueueBehaviour(behaviour);
    if (!portalOnBus) {
        m_portal->leaveBus();
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    QLoggingCategory::setFilterRules(rules);
    bool ended = false;
    QStringList capturedMessages;
    {
        const MessageCapture capture;
        {
            Dialog dialog;
            ended = dialog.show() && QTest::qWaitFor([&] { return dialog.ends() == 1; });
        }
        capturedMessages = capture.messages();
    }
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(ended);

    if (lines.isEmpty())
        QCOMPARE(capturedMessages, QStringList());
    for (const QString &line : qAsConst(lines)) {
        const QStringList found = capturedMessages.filter(line);
        QVERIFY2(found.size() == 1, qPrintable(capturedMessages.join(QLatin1Char('\n'))));
        QVERIFY(found.first().startsWith(QLatin1String("qxdgdesktopportal: ")));
    }
}

// The rows differ in who lives on: one helper shown again and again, a new one for every dialog,
// or one destroyed before any answer, where each dialog ends with a Close.
void tst_PortalResponse::noLeftovers_data()
{
    QTest::addColumn<bool>("helperPerDialog");
    QTest::addColumn<bool>("closedByApplication");

    QTest::newRow("one helper for all dialogs") << false << false;
    QTest::newRow("a helper per dialog") << true << false;
    QTest::newRow("a helper per dialog, destroyed while open") << true << true;
}

void tst_PortalResponse::noLeftovers()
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

// Before the first object, so that the count is of every object of the process.
static const bool objectsCounted = (ObjectCounter::install(), true);

// The same base themes whether ctest starts the program or a developer does.
static const bool baseThemesChosen
    = setenv("PORTALTEST_THEME_NAMES", "portaltest-base-native", 0) == 0;

// The two statics above are initialised before main() runs, so counting and the choice of base
// theme are in place before the application object exists. setenv() is told not to overwrite, so a
// value already in the environment wins. The tests need a QApplication because QFileDialog is a
// widget.
PORTAL_TEST_MAIN_IMPL(tst_PortalResponse, QApplication, "portaltest")
#include "tst_portalresponse.moc"
