// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// What the portal is told of the dialog's parent window on each platform the program is run
// on (PARENTWINDOW_DISPLAY: offscreen, xcb on an Xvfb of its own, or wayland on a headless
// weston, which offers no xdg-foreign exporter): the X11 id on xcb, "" wherever the window
// cannot be named. On Wayland the call waits for the compositor, and a dialog that ends before
// it has answered sends nothing.
#include "fakeportal.h"
#include "portaldialog.h"
#include "reportingchild.h"
#include "testmain.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtGui/private/qguiapplication_p.h>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <memory>

extern char **environ;

namespace {

enum class Parent { None, Shown, NotShown, Popup };

std::unique_ptr<QPlatformFileDialogHelper> createHelper()
{
    QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    std::unique_ptr<QPlatformFileDialogHelper> helper(static_cast<QPlatformFileDialogHelper *>(
        theme->createPlatformDialogHelper(QPlatformTheme::FileDialog)));
    helper->setOptions(QFileDialogOptions::create());
    return helper;
}

} // namespace

Q_DECLARE_METATYPE(Parent)

class tst_ParentWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void parentWindow_data();
    void parentWindow();
    void endedBeforeTheParentIsNamed_data();
    void endedBeforeTheParentIsNamed();

private:
    std::unique_ptr<FakePortal> m_portal;
};

void tst_ParentWindow::init()
{
    m_portal.reset(new FakePortal);
    QVERIFY(m_portal->start());
    FakePortal::Behaviour cancel;
    cancel.response = 1;
    m_portal->setDefaultBehaviour(cancel);
}

void tst_ParentWindow::cleanup()
{
    m_portal.reset();
}

void tst_ParentWindow::parentWindow_data()
{
    QTest::addColumn<Parent>("parent");
    // Whether the xcb platform names it by its X11 id, as it always has.
    QTest::addColumn<bool>("x11Id");

    QTest::newRow("no parent") << Parent::None << false;
    QTest::newRow("a shown window") << Parent::Shown << true;
    QTest::newRow("a window not shown") << Parent::NotShown << true;
    QTest::newRow("a popup") << Parent::Popup << true;
}

void tst_ParentWindow::parentWindow()
{
    QFETCH(Parent, parent);
    QFETCH(bool, x11Id);

    QWindow window;
    if (parent == Parent::Popup)
        window.setFlags(Qt::Popup);
    window.resize(200, 100);
    window.create();
    if (parent == Parent::Shown || parent == Parent::Popup) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    auto helper = createHelper();
    QSignalSpy rejected(helper.get(), SIGNAL(reject()));
    QVERIFY(helper->show(Qt::Dialog, Qt::WindowModal, parent == Parent::None ? nullptr : &window));
    QVERIFY(QTest::qWaitFor([&] { return m_portal->callCount() == 1; }));
    const QString expected = x11Id && QGuiApplication::platformName() == QLatin1String("xcb")
        ? QLatin1String("x11:") + QString::number(qulonglong(window.winId()), 16)
        : QString();
    QCOMPARE(m_portal->lastCall().parentWindow, expected);
    QVERIFY(QTest::qWaitFor([&] { return rejected.count() == 1; }));
}

void tst_ParentWindow::endedBeforeTheParentIsNamed_data()
{
    QTest::addColumn<bool>("destroy");

    QTest::newRow("hidden") << false;
    QTest::newRow("destroyed") << true;
}

void tst_ParentWindow::endedBeforeTheParentIsNamed()
{
    QFETCH(bool, destroy);
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        QSKIP("Only a Wayland parent is waited for");

    QWindow window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto helper = createHelper();
    QSignalSpy accepted(helper.get(), SIGNAL(accept()));
    QSignalSpy rejected(helper.get(), SIGNAL(reject()));
    QVERIFY(helper->show(Qt::Dialog, Qt::WindowModal, &window));
    // Before the event loop has run, so before the compositor can have answered.
    if (destroy)
        helper.reset();
    else
        helper->hide();

    // A whole dialog after it: by its end, anything the first had sent would have arrived.
    QVERIFY(roundTrip(*m_portal));
    QCOMPARE(m_portal->callCount(), 1);
    if (!destroy) {
        QCOMPARE(accepted.count(), 0);
        QCOMPARE(rejected.count(), 0);
    }
}

namespace {

// The display server of the platform asked for, ended by its process id when the test ends.
class DisplayServer
{
public:
    ~DisplayServer() { endChildProcess(m_weston); }

    // Returns the platform to run on, or null when the server could not be started.
    const char *start(const QByteArray &display)
    {
        if (display == "xcb") {
            const QByteArray number = m_xvfb.start(
                { "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp" });
            if (number.isEmpty())
                return nullptr;
            setenv("DISPLAY", (':' + number).constData(), 1);
            return "xcb";
        }
        if (display == "wayland")
            return startWeston() ? "wayland" : nullptr;
        return "offscreen";
    }

private:
    bool startWeston()
    {
        if (!m_runtime.isValid())
            return false;
        const QByteArray runtime = QFile::encodeName(m_runtime.path());
        QByteArray env0 = "XDG_RUNTIME_DIR=" + runtime;
        std::vector<char *> envp;
        for (char **e = environ; *e; ++e) {
            if (!QByteArray(*e).startsWith("XDG_RUNTIME_DIR=")
                && !QByteArray(*e).startsWith("WAYLAND_"))
                envp.push_back(*e);
        }
        envp.push_back(env0.data());
        envp.push_back(nullptr);
        const char *argv[] = { "weston", "--backend=headless-backend.so", "--socket=wayland-test",
            "--idle-time=0", "--no-config", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(
            &m_weston, "weston", &actions, nullptr, const_cast<char **>(argv), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_weston = -1;
            return false;
        }
        // Its socket is there once it takes clients.
        const QString socket = m_runtime.filePath(QStringLiteral("wayland-test"));
        for (int i = 0; i < 1000 && !QFileInfo(socket).exists(); ++i)
            QThread::msleep(10);
        if (!QFileInfo(socket).exists())
            return false;
        // Absolute, so that the test's own runtime folder does not hide it.
        setenv("WAYLAND_DISPLAY", QFile::encodeName(socket).constData(), 1);
        return true;
    }

    ReportingChild m_xvfb;
    QTemporaryDir m_runtime;
    pid_t m_weston = -1;
};

} // namespace

int main(int argc, char **argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    DisplayServer server;
    const char *platform = server.start(qgetenv("PARENTWINDOW_DISPLAY"));
    if (!platform) {
        fprintf(stderr, "FAIL: could not start the display server for %s\n",
            qgetenv("PARENTWINDOW_DISPLAY").constData());
        return 1;
    }
    setenv("QT_QPA_PLATFORM", platform, 1);
    return TestMain::run<tst_ParentWindow, QGuiApplication>(argc, argv, platform);
}

#include "tst_parentwindow.moc"
