// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportal.h"
#include "portaldialog.h"
#include "testmain.h"

#include <QtCore/QRandomGenerator>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusSignature>
#include <QtDBus/QDBusVariant>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <qpa/qplatformdialoghelper.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString fileA = QStringLiteral("file:///tmp/a.txt");
const QString fileB = QStringLiteral("file:///tmp/b.txt");
const QUrl preselected = QUrl::fromLocalFile(QStringLiteral("/tmp/chosen before.txt"));
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

QVariantMap withUris(const QVariant &uris)
{
    return { { QStringLiteral("uris"), uris } };
}

// A file dialog helper handed out by the loaded theme, with one selected file and what it
// emitted.
struct Dialog : PortalDialog
{
    QList<QUrl> before; // the selection before any showing

    Dialog()
    {
        helper->selectFile(preselected);
        before = helper->selectedFiles();
    }
    bool show() { return PortalDialog::show(Qt::WindowModal); }
};

} // namespace

// A portal, or whoever else is on the bus, that sends what no portal should: whatever it sends,
// the application does not crash, every dialog ends exactly once, and the selection is what
// the portal named, or what it was.
class tst_HostilePortal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void urisNotStrings_data();
    void urisNotStrings();
    void urisNotUrls_data();
    void urisNotUrls();
    void responseArguments_data();
    void responseArguments();
    void replyAfterHelperGone_data();
    void replyAfterHelperGone();
    void floodOnOwnPath_data();
    void floodOnOwnPath();
    void floodElsewhere();
    void manyDialogs_data();
    void manyDialogs();

private:
    // Another dialog through the portal, to its end: whatever the portal sent before has been
    // handled by the application by then.
    bool roundTrip();
    // A Response with any arguments, from the portal's own connection, to the caller alone.
    void sendRaw(const FakePortal::Call &call, const QString &path, const QVariantList &arguments);
    // Returns once the application's bus thread has taken in everything the portal sent so
    // far, without letting the application handle any of it: it is all queued at once then.
    void queueEverythingSent();

    std::unique_ptr<FakePortal> m_portal;
};

void tst_HostilePortal::initTestCase()
{
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    qDBusRegisterMetaType<QByteArrayList>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
}

void tst_HostilePortal::init()
{
    m_portal.reset(new FakePortal);
    QVERIFY(m_portal->start());
}

void tst_HostilePortal::cleanup()
{
    m_portal.reset();
}

bool tst_HostilePortal::roundTrip()
{
    return ::roundTrip(*m_portal);
}

void tst_HostilePortal::sendRaw(
    const FakePortal::Call &call, const QString &path, const QVariantList &arguments)
{
    QDBusMessage signal = QDBusMessage::createTargetedSignal(call.sender,
        path.isEmpty() ? call.predictedPath : path, requestInterface, QStringLiteral("Response"));
    signal.setArguments(arguments);
    QVERIFY(m_portal->connection().send(signal));
}

void tst_HostilePortal::queueEverythingSent()
{
    const QDBusMessage getId = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // The bus has read what the portal sent once it answers the portal; its answer to the
    // application comes behind all of that on the application's connection.
    QCOMPARE(m_portal->connection().call(getId).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(QDBusConnection::sessionBus().call(getId).type(), QDBusMessage::ReplyMessage);
}

void tst_HostilePortal::urisNotStrings_data()
{
    QTest::addColumn<QVariant>("uris");

    QDBusArgument structure;
    structure.beginStructure();
    structure << fileA << fileB;
    structure.endStructure();

    QTest::newRow("number") << QVariant(7u);
    QTest::newRow("negative number") << QVariant(qint64(-1));
    QTest::newRow("boolean") << QVariant(true);
    QTest::newRow("bytes") << QVariant(fileA.toUtf8());
    QTest::newRow("bytes, not UTF-8") << QVariant(QByteArray("file:///tmp/\xff\xfe.txt"));
    QTest::newRow("byte strings") << QVariant::fromValue(
        QByteArrayList { fileA.toUtf8(), QByteArray("file:///tmp/\xc3\x28") });
    QTest::newRow("strings in a variant")
        << QVariant::fromValue(QDBusVariant(QStringList { fileA }));
    QTest::newRow("strings in a variant in a variant") << QVariant::fromValue(
        QDBusVariant(QVariant::fromValue(QDBusVariant(QStringList { fileA }))));
    QTest::newRow("list of mixed types") << QVariant(QVariantList { fileA, 7u, true });
    QTest::newRow("list of variants holding strings") << QVariant(QVariantList { fileA, fileB });
    QTest::newRow("empty list of variants") << QVariant(QVariantList());
    QTest::newRow("dictionary") << QVariant(QVariantMap { { fileA, true } });
    QTest::newRow("object paths") << QVariant::fromValue(
        QList<QDBusObjectPath> { QDBusObjectPath(QStringLiteral("/tmp/a")) });
    QTest::newRow("signature") << QVariant::fromValue(QDBusSignature(QStringLiteral("as")));
    QTest::newRow("structure of strings") << QVariant::fromValue(structure);
}

void tst_HostilePortal::urisNotStrings()
{
    QFETCH(QVariant, uris);

    // Before the reply as well as after it: the portal's backend can answer at once.
    for (const auto timing :
        { FakePortal::ResponseTiming::AfterReply, FakePortal::ResponseTiming::BeforeReply }) {
        FakePortal::Behaviour behaviour = FakePortal::answering(0, withUris(uris));
        behaviour.responseTiming = timing;
        m_portal->enqueueBehaviour(behaviour);
        Dialog dialog;
        const QList<QUrl> before = dialog.helper->selectedFiles();
        QVERIFY(dialog.show());
        QTRY_COMPARE(dialog.ends(), 1);
        QVERIFY(roundTrip());
        QCOMPARE(dialog.accepted->count(), 0);
        QCOMPARE(dialog.rejected->count(), 1);
        QCOMPARE(dialog.helper->selectedFiles(), before);
    }
}

void tst_HostilePortal::urisNotUrls_data()
{
    QTest::addColumn<QStringList>("uris");

    QTest::newRow("empty string") << QStringList { QString() };
    QTest::newRow("blanks") << QStringList { QStringLiteral(" "), QStringLiteral("\t\n") };
    QTest::newRow("no scheme") << QStringList { QStringLiteral("tmp/a.txt"),
        QStringLiteral("/tmp/a") };
    QTest::newRow("broken host") << QStringList { QStringLiteral("http://[::1/x") };
    QTest::newRow("broken percent-encoding") << QStringList { QStringLiteral("file:///tmp/%zz%") };
    QTest::newRow("encoded NUL and slash")
        << QStringList { QStringLiteral("file:///tmp/a%00b%2F..") };
    QTest::newRow("not ASCII") << QStringList { QStringLiteral(
        "file:///tmp/\u00e9\u2603\U0001F600") };
    QTest::newRow("replacement and non-characters")
        << QStringList { QStringLiteral("file:///tmp/\ufffd\ufdd0\U0010FFFF") };
    QTest::newRow("control characters")
        << QStringList { QStringLiteral("file:///tmp/\x01\x1b[0m") };
    QTest::newRow("other schemes") << QStringList { QStringLiteral("https://example.org/a"),
        QStringLiteral("javascript:alert(1)"), QStringLiteral("data:text/plain,x") };
    QTest::newRow("the same twice") << QStringList { fileA, fileA };
    QTest::newRow("very long") << QStringList { QStringLiteral("file:///")
        + QString(200000, u'a') };
    QStringList many;
    const int count = 100000;
    many.reserve(count);
    for (int i = 0; i < count; ++i)
        many.append(QStringLiteral("file:///tmp/many/%1.txt").arg(i));
    QTest::newRow("very many") << many;
}

void tst_HostilePortal::urisNotUrls()
{
    // Strings are what the portal promises: they are taken as they stand, in order, none
    // dropped, and Qt reads each back as a URL.
    QFETCH(QStringList, uris);

    m_portal->enqueueBehaviour(FakePortal::answering(0, FakePortal::urisResult(uris)));
    Dialog dialog;
    QVERIFY(dialog.show());
    QTRY_COMPARE(dialog.ends(), 1);
    QVERIFY(roundTrip());
    QCOMPARE(dialog.accepted->count(), 1);
    QCOMPARE(dialog.helper->selectedFiles(), urls(uris));
}

void tst_HostilePortal::responseArguments_data()
{
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<bool>("accepted");

    const QVariantMap chosen = FakePortal::urisResult({ fileA });
    QTest::newRow("no arguments") << QVariantList() << false;
    QTest::newRow("response alone") << QVariantList { 0u } << false;
    QTest::newRow("results alone") << QVariantList { chosen } << false;
    QTest::newRow("results first") << QVariantList { chosen, 0u } << false;
    QTest::newRow("signed response") << QVariantList { 0, chosen } << false;
    QTest::newRow("response as a string") << QVariantList { QStringLiteral("0"), chosen } << false;
    QTest::newRow("response as bytes") << QVariantList { QByteArray(4, '\0'), chosen } << false;
    QTest::newRow("results as a list of strings")
        << QVariantList { 0u, QStringList { fileA } } << false;
    QTest::newRow("results as a dictionary of strings") << QVariantList { 0u,
        QVariant::fromValue(QMap<QString, QString> { { QStringLiteral("uris"), fileA } }) }
                                                        << false;
    QTest::newRow("results in a variant")
        << QVariantList { 0u, QVariant::fromValue(QDBusVariant(chosen)) } << false;
    // What follows the two arguments of a Response is not looked at.
    QTest::newRow("an argument more")
        << QVariantList { 0u, chosen, QStringLiteral("more") } << true;
    QTest::newRow("cancelled, then the results")
        << QVariantList { 1u, QVariantMap(), chosen } << false;
}

void tst_HostilePortal::responseArguments()
{
    // A Response of the wrong form from the portal ends the dialog as a failure (it would
    // otherwise stay open for good); the first one decides, whatever follows.
    QFETCH(QVariantList, arguments);
    QFETCH(bool, accepted);

    m_portal->enqueueBehaviour(FakePortal::waiting());
    Dialog dialog;
    QVERIFY(dialog.show());
    QTRY_COMPARE(m_portal->callCount(), 1);
    sendRaw(m_portal->calls().first(), QString(), arguments);
    m_portal->sendResponse(0, 0, FakePortal::urisResult({ fileB }));
    QVERIFY(roundTrip());
    QCOMPARE(dialog.ends(), 1);
    QCOMPARE(dialog.accepted->count(), accepted ? 1 : 0);
    QCOMPARE(dialog.helper->selectedFiles(), accepted ? urls({ fileA }) : dialog.before);
}

void tst_HostilePortal::replyAfterHelperGone_data()
{
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<QString>("closedPath"); // empty: no Close at all; "predicted": ours

    const QString predicted = QStringLiteral("predicted");
    const QString otherPath = QStringLiteral("/org/freedesktop/portal/desktop/request/x/y");
    FakePortal::Behaviour b = FakePortal::answering(0, FakePortal::urisResult({ fileA }));
    QTest::newRow("path, then the response") << b << predicted;
    b.responseTiming = FakePortal::ResponseTiming::BeforeReply;
    QTest::newRow("response, then the path") << b << predicted;
    b = FakePortal::waiting();
    b.requestPath = otherPath;
    QTest::newRow("another path") << b << otherPath;
    b = FakePortal::waiting();
    b.reply = FakePortal::Reply::ExtraArguments;
    b.extraReplyArguments = { QVariantMap { { fileA, 1u } }, QByteArray("\xff") };
    QTest::newRow("path and more") << b << predicted;
    b = FakePortal::answering(0, FakePortal::urisResult({ fileA }));
    b.reply = FakePortal::Reply::Error;
    QTest::newRow("error, then a response") << b << QString();
    b.reply = FakePortal::Reply::WrongSignature;
    QTest::newRow("a string instead of the path") << b << QString();
    b.wrongReplyArguments = { QVariantMap(), 0u };
    QTest::newRow("a dictionary and a number") << b << QString();
    b = FakePortal::waiting();
    b.leaveBus = FakePortal::LeaveBus::InsteadOfReply;
    QTest::newRow("the portal leaves instead") << b << QString();
}

void tst_HostilePortal::replyAfterHelperGone()
{
    // QFileDialog may go while the call is still out; whatever comes back then must
    // not reach the helper that is gone, and a portal dialog that was opened is closed.
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(QString, closedPath);

    m_portal->enqueueBehaviour(behaviour);
    {
        Dialog dialog;
        QVERIFY(dialog.show());
        // Gone before the call has even left: every answer comes later.
    }
    QTRY_COMPARE(m_portal->callCount(), 1);
    const FakePortal::Call call = m_portal->calls().first();
    if (closedPath.isEmpty()) {
        if (!m_portal->isOnBus())
            QVERIFY(m_portal->start());
        QVERIFY(roundTrip());
        QCOMPARE(m_portal->closeCount(), 0);
        return;
    }
    QTRY_COMPARE(m_portal->closeCount(), 1);
    QCOMPARE(m_portal->closes().first().path,
        closedPath == QLatin1String("predicted") ? call.predictedPath : closedPath);
    // Answers for it now reach nobody.
    m_portal->sendResponse(0, 0, FakePortal::urisResult({ fileB }));
    QVERIFY(roundTrip());
    QCOMPARE(m_portal->closeCount(), 1);
}

void tst_HostilePortal::floodOnOwnPath_data()
{
    QTest::addColumn<uint>("first");
    QTest::addColumn<int>("accepts");

    QTest::newRow("accepted first") << 0u << 1;
    QTest::newRow("cancelled first") << 1u << 0;
}

void tst_HostilePortal::floodOnOwnPath()
{
    // The first Response ends the dialog; thousands after it, of every kind, change nothing.
    QFETCH(uint, first);
    QFETCH(int, accepts);

    m_portal->enqueueBehaviour(FakePortal::waiting());
    Dialog dialog;
    const QList<QUrl> before = dialog.helper->selectedFiles();
    QVERIFY(dialog.show());
    QTRY_COMPARE(m_portal->callCount(), 1);
    const FakePortal::Call call = m_portal->calls().first();

    sendRaw(call, QString(), { first, FakePortal::urisResult({ fileA }) });
    for (int i = 0; i < 5000; ++i) {
        const QString uri = QStringLiteral("file:///tmp/flood/%1").arg(i);
        switch (i % 4) {
        case 0:
            sendRaw(call, QString(), { 0u, FakePortal::urisResult({ uri }) });
            break;
        case 1:
            sendRaw(call, QString(), { 1u, QVariantMap() });
            break;
        case 2:
            sendRaw(call, QString(), { 0u, withUris(7u) });
            break;
        default:
            sendRaw(call, QString(), { uri });
            break;
        }
    }
    queueEverythingSent();
    QVERIFY(roundTrip());
    QCOMPARE(dialog.ends(), 1);
    QCOMPARE(dialog.accepted->count(), accepts);
    QCOMPARE(dialog.helper->selectedFiles(), accepts ? urls({ fileA }) : before);
}

void tst_HostilePortal::floodElsewhere()
{
    // Responses on every path but a dialog's own, from the portal, and a stranger's on its own
    // path, end nothing; another dialog's Response ends only that one.
    m_portal->enqueueBehaviour(FakePortal::waiting());
    m_portal->enqueueBehaviour(FakePortal::waiting());
    Dialog mine;
    Dialog other;
    QVERIFY(mine.show());
    QVERIFY(other.show());
    QTRY_COMPARE(m_portal->callCount(), 2);
    const FakePortal::Call call = m_portal->calls().at(0);
    const FakePortal::Call otherCall = m_portal->calls().at(1);
    const QString ownPrefix = call.predictedPath.left(call.predictedPath.lastIndexOf(u'/') + 1);
    const QString requestRoot = QStringLiteral("/org/freedesktop/portal/desktop/request/");

    const QVariantMap intruding = FakePortal::urisResult({ QStringLiteral("file:///etc/shadow") });
    for (int i = 0; i < 2000; ++i) {
        sendRaw(call, ownPrefix + QStringLiteral("qt%1").arg(i), { 0u, intruding });
        // Our token under other callers' names (ours is among 1_0 ... 1_1999: skipped).
        const QString otherCaller = requestRoot + QStringLiteral("1_%1/").arg(i);
        if (otherCaller != ownPrefix)
            sendRaw(call, otherCaller + call.handleToken, { 0u, intruding });
        sendRaw(call, call.predictedPath + QStringLiteral("/child"), { 0u, intruding });
        sendRaw(call, QStringLiteral("/org/freedesktop/portal/desktop"), { 0u, intruding });
        if (i % 10 == 0)
            m_portal->sendResponse(0, 0, intruding, FakePortal::ResponseSender::Intruder);
    }
    // The other dialog's own answer, many times over.
    m_portal->sendResponse(1, 0, FakePortal::urisResult({ fileB }));
    for (int i = 0; i < 1000; ++i)
        sendRaw(otherCall, QString(), { i % 2 ? 0u : 1u, intruding });
    queueEverythingSent();
    QVERIFY(roundTrip());
    QCOMPARE(mine.ends(), 0);
    QCOMPARE(other.ends(), 1);
    QCOMPARE(other.accepted->count(), 1);
    QCOMPARE(other.helper->selectedFiles(), urls({ fileB }));

    m_portal->sendResponse(0, 0, FakePortal::urisResult({ fileA }));
    QTRY_COMPARE(mine.ends(), 1);
    QCOMPARE(mine.accepted->count(), 1);
    QCOMPARE(mine.helper->selectedFiles(), urls({ fileA }));
    QVERIFY(roundTrip());
    QCOMPARE(other.ends(), 1);
    QCOMPARE(other.helper->selectedFiles(), urls({ fileB }));
}

void tst_HostilePortal::manyDialogs_data()
{
    QTest::addColumn<bool>("helperPerDialog");

    QTest::newRow("one helper") << false;
    QTest::newRow("a helper per dialog") << true;
}

void tst_HostilePortal::manyDialogs()
{
    // Hundreds of dialogs open at once, answered in another order than asked, some before
    // their reply: each ends once, with its own answer.
    QFETCH(bool, helperPerDialog);

    const int count = 300;
    std::vector<std::unique_ptr<Dialog>> dialogs;
    dialogs.push_back(std::make_unique<Dialog>());
    for (int i = 0; i < count; ++i) {
        FakePortal::Behaviour behaviour = FakePortal::waiting();
        if (i % 4 == 3)
            behaviour.reply = FakePortal::Reply::Never;
        m_portal->enqueueBehaviour(behaviour);
        if (helperPerDialog && i > 0)
            dialogs.push_back(std::make_unique<Dialog>());
        QVERIFY(dialogs.back()->show());
    }
    QTRY_COMPARE(m_portal->callCount(), count);

    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    QRandomGenerator shuffle(20261220);
    std::shuffle(order.begin(), order.end(), shuffle);
    const auto uriOf = [](int i) { return QStringLiteral("file:///tmp/many/%1.txt").arg(i); };
    int lastAccepted = -1;
    int accepts = 0;
    for (const int i : order) {
        const bool accept = i % 3 != 0;
        m_portal->sendResponse(i, accept ? 0 : 1, FakePortal::urisResult({ uriOf(i) }));
        if (accept) {
            lastAccepted = i;
            ++accepts;
        }
    }
    for (int i = 3; i < count; i += 4)
        QVERIFY(m_portal->releaseReply(i));
    queueEverythingSent();
    QVERIFY(roundTrip());

    if (!helperPerDialog) {
        const Dialog &dialog = *dialogs.front();
        QCOMPARE(dialog.accepted->count(), accepts);
        QCOMPARE(dialog.rejected->count(), count - accepts);
        QCOMPARE(dialog.helper->selectedFiles(), urls({ uriOf(lastAccepted) }));
        return;
    }
    for (int i = 0; i < count; ++i) {
        const Dialog &dialog = *dialogs.at(i);
        const bool accept = i % 3 != 0;
        QCOMPARE(dialog.ends(), 1);
        QCOMPARE(dialog.accepted->count(), accept ? 1 : 0);
        QCOMPARE(dialog.helper->selectedFiles(), accept ? urls({ uriOf(i) }) : dialog.before);
    }
}

PORTAL_TEST_MAIN(tst_HostilePortal)
#include "tst_hostileportal.moc"
