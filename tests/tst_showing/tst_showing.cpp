// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportal.h"
#include "portaldialog.h"
#include "reportingchild.h"
#include "testmain.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// Runs the dialog's exec(); false when it did not return by itself. Should it not, the helper
// goes after a while, which ends it all the same.
bool execReturns(PortalDialog &dialog)
{
    const QPointer<QPlatformFileDialogHelper> alive(dialog.helper.get());
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, &stuck, [&dialog] { dialog.helper.reset(); });
    stuck.start(20000);
    alive->exec();
    return !alive.isNull();
}

} // namespace

// Showing a dialog as an X11 application does: the parent window the portal is told, and
// blocking runs one after another and one inside another.
class tst_Showing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void parentWindow_data();
    void parentWindow();
    void execAgain();
    void execInsideExec();

private:
    std::unique_ptr<FakePortal> m_portal;
};

void tst_Showing::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void tst_Showing::init()
{
    m_portal.reset(new FakePortal);
    QVERIFY(m_portal->start());
}

void tst_Showing::cleanup()
{
    m_portal.reset();
}

void tst_Showing::parentWindow_data()
{
    QTest::addColumn<bool>("withParent");
    QTest::newRow("no parent") << false;
    QTest::newRow("a window") << true;
}

void tst_Showing::parentWindow()
{
    QFETCH(bool, withParent);

    m_portal->setDefaultBehaviour(FakePortal::answering(1));
    QWindow window;
    window.create();
    QVERIFY(window.winId() != 0);

    for (const Qt::WindowModality modality : { Qt::NonModal, Qt::ApplicationModal }) {
        PortalDialog dialog;
        QVERIFY(dialog.helper->show(Qt::Dialog, modality, withParent ? &window : nullptr));
        QTRY_COMPARE(dialog.rejected->count(), 1);
    }
    QCOMPARE(m_portal->callCount(), 2);
    // An X11 window by its id in hexadecimal; without one, nothing the chooser could be tied
    // to (x11:0 names no window).
    const QString expected = withParent
        ? QStringLiteral("x11:") + QString::number(quint64(window.winId()), 16)
        : QString();
    for (const FakePortal::Call &call : m_portal->calls())
        QCOMPARE(call.parentWindow, expected);
}

void tst_Showing::execAgain()
{
    // A dialog run, answered, and then hidden; run again and ended by the application.
    m_portal->enqueueBehaviour(
        FakePortal::answering(0, FakePortal::urisResult({ QStringLiteral("file:///tmp/a.txt") })));
    m_portal->setDefaultBehaviour(FakePortal::waiting());

    PortalDialog dialog;
    QPlatformFileDialogHelper *helper = dialog.helper.get();
    QVERIFY(dialog.show());
    helper->exec();
    QCOMPARE(dialog.accepted->count(), 1);
    // QFileDialog hides its helper once the dialog has ended.
    helper->hide();
    QCOMPARE(dialog.ends(), 1);

    bool hidden = false;
    connect(m_portal.get(), &FakePortal::callReceived, helper, [&](int index) {
        if (index != 1)
            return;
        hidden = true;
        helper->hide();
    });
    QVERIFY(dialog.show());
    QVERIFY2(execReturns(dialog), "exec() returned only once the helper was deleted");
    QVERIFY(hidden);
    QCOMPARE(dialog.ends(), 1);
    helper->hide();

    // Nothing under way: a third run returns at once.
    helper->exec();
    QCOMPARE(dialog.ends(), 1);
}

void tst_Showing::execInsideExec()
{
    // An application that runs the dialog again from a slot while its first run waits, and
    // then ends the dialog: both runs return.
    m_portal->setDefaultBehaviour(FakePortal::waiting());

    PortalDialog dialog;
    QPlatformFileDialogHelper *helper = dialog.helper.get();
    bool innerReturned = false;
    connect(m_portal.get(), &FakePortal::callReceived, helper, [&](int index) {
        if (index == 0) {
            QVERIFY(dialog.show());
            helper->exec();
            innerReturned = true;
        } else {
            helper->hide();
        }
    });
    QVERIFY(dialog.show());
    QVERIFY2(execReturns(dialog), "exec() returned only once the helper was deleted");
    QVERIFY(innerReturned);
    QCOMPARE(m_portal->callCount(), 2);
    QCOMPARE(dialog.ends(), 0);
}

int main(int argc, char **argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    // Debian's libxkbcommon-x11 hands strndup() a buffer without a NUL, which a sanitized run's
    // strict string check reports before Qt's xcb platform is up: run again without it.
    const char *sanitizerOptions = getenv("ASAN_OPTIONS");
    if (sanitizerOptions && strstr(sanitizerOptions, "strict_string_checks=1")
        && !strstr(sanitizerOptions, "strict_string_checks=0")) {
        setenv("ASAN_OPTIONS",
            (QByteArray(sanitizerOptions) + ":strict_string_checks=0").constData(), 1);
        execv("/proc/self/exe", argv);
        fprintf(stderr, "FAIL: could not run again without the strict string check\n");
        return 1;
    }
    PrivateBus bus;
    if (!bus.startAsSessionBus()) {
        fprintf(stderr, "FAIL: could not start a private dbus-daemon\n");
        return 1;
    }
    ReportingChild xvfb;
    const QByteArray display = xvfb.start(
        { "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp" });
    if (display.isEmpty()) {
        fprintf(stderr, "FAIL: could not start Xvfb\n");
        return 1;
    }
    setenv("DISPLAY", (':' + display).constData(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XAUTHORITY");
    // The platform's own theme names must not lead the base theme to a desktop's plugin.
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("DESKTOP_SESSION");
    TestMain::prepareEnvironment("xcb");
    return TestMain::runInApplication<tst_Showing, QGuiApplication>(argc, argv);
}

#include "tst_showing.moc"
