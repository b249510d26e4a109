// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportal.h"
#include "portaldialog.h"
#include "privatebus.h"
#include "testmain.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusReply>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>

#include <cstdio>

namespace {

const QString fileA = QStringLiteral("file:///tmp/a.txt");
const QString strangersFile = QStringLiteral("file:///etc/shadow");

} // namespace

// A bus whose policy refuses to say who owns the portal's name. The application cannot tell
// then whether a Response that comes before its call's reply is the portal's: it takes none
// before the reply has named the portal, and the portal's answer all the same.
class tst_OwnerRefused : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void responseBeforeTheReply_data();
    void responseBeforeTheReply();

private:
    // Started before the application's first dialog, and never replaced: no change of owner
    // ever names it to the application either.
    FakePortal m_portal;
};

void tst_OwnerRefused::initTestCase()
{
    QVERIFY(m_portal.start());
    const QDBusReply<QString> owner = QDBusConnection::sessionBus().interface()->serviceOwner(
        QStringLiteral("org.freedesktop.portal.Desktop"));
    QCOMPARE(owner.error().type(), QDBusError::AccessDenied);
    QVERIFY(roundTrip(m_portal));
}

void tst_OwnerRefused::responseBeforeTheReply_data()
{
    QTest::addColumn<bool>("fromPortal");
    QTest::addColumn<bool>("broadcast");

    QTest::newRow("a stranger's, to us") << false << false;
    QTest::newRow("a stranger's, broadcast") << false << true;
    QTest::newRow("the portal's own") << true << false;
}

void tst_OwnerRefused::responseBeforeTheReply()
{
    QFETCH(bool, fromPortal);
    QFETCH(bool, broadcast);

    FakePortal::Behaviour open = FakePortal::waiting();
    open.reply = FakePortal::Reply::Never;
    m_portal.enqueueBehaviour(open);
    const int call = m_portal.callCount();
    PortalDialog dialog;
    QVERIFY(dialog.show());
    QTRY_COMPARE(m_portal.callCount(), call + 1);
    m_portal.sendResponse(call, 0, FakePortal::urisResult({ fromPortal ? fileA : strangersFile }),
        fromPortal ? FakePortal::ResponseSender::Portal : FakePortal::ResponseSender::Intruder,
        broadcast ? FakePortal::ResponseAddress::Broadcast : FakePortal::ResponseAddress::Caller,
        m_portal.calls().at(call).predictedPath);
    QVERIFY(roundTrip(m_portal));
    QCOMPARE(dialog.ends(), 0);

    // Once the reply has named the portal, its answer ends the dialog, once.
    QVERIFY(m_portal.releaseReply(call));
    m_portal.sendResponse(call, 0, FakePortal::urisResult({ fileA }));
    QTRY_COMPARE(dialog.accepted->count(), 1);
    QCOMPARE(dialog.helper->selectedFiles(), urls({ fileA }));
    QVERIFY(roundTrip(m_portal));
    QCOMPARE(dialog.ends(), 1);
}

int main(int argc, char **argv)
{
    PrivateBus bus;
    bus.addPolicyRules("    <deny send_destination=\"org.freedesktop.DBus\" "
                       "send_interface=\"org.freedesktop.DBus\" send_member=\"GetNameOwner\"/>\n");
    if (!bus.startAsSessionBus()) {
        fprintf(stderr, "FAIL: could not start a private dbus-daemon\n");
        return 1;
    }
    TestMain::prepareEnvironment("offscreen");
    QTEST_SET_MAIN_SOURCE_PATH
    return TestMain::runInApplication<tst_OwnerRefused, QGuiApplication>(argc, argv);
}

#include "tst_ownerrefused.moc"
