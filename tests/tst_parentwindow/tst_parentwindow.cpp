// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// What the portal is told of the dialog's parent window on each platform the program is run
// on (PARENTWINDOW_DISPLAY: offscreen, xcb on an Xvfb of its own, wayland on a headless weston,
// which offers no xdg-foreign exporter, or sway on a headless sway, which does): the X11 id on
// xcb, the exported toplevel's handle on sway, "" wherever the window cannot be named. On
// Wayland the call waits for the compositor, and a dialog that ends before it has answered
// sends nothing.
#include "fakeportal.h"
#include "portaldialog.h"
#include "reportingchild.h"
#include "stoppedbus.h"
#include "testmain.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtTest/QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

extern char **environ;

namespace {

enum class Parent { None, Shown, NotShown, Popup };

// The compositor's process where the test started one that names windows (sway), else -1.
pid_t foreignCompositor = -1;

bool namesWindows()
{
    return foreignCompositor > 0;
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
    void endedAfterTheParentIsNamed_data();
    void endedAfterTheParentIsNamed();
    void compositorNeverAnswers();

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
    // Whether a compositor with xdg-foreign names it.
    QTest::addColumn<bool>("exported");

    QTest::newRow("no parent") << Parent::None << false << false;
    QTest::newRow("a shown window") << Parent::Shown << true << true;
    QTest::newRow("a window not shown") << Parent::NotShown << true << false;
    QTest::newRow("a popup") << Parent::Popup << true << false;
}

void tst_ParentWindow::parentWindow()
{
    QFETCH(Parent, parent);
    QFETCH(bool, x11Id);
    QFETCH(bool, exported);

    QWindow window;
    if (parent == Parent::Popup)
        window.setFlags(Qt::Popup);
    window.resize(200, 100);
    window.create();
    if (parent == Parent::Shown || parent == Parent::Popup) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    PortalDialog dialog;
    QVERIFY(dialog.helper->show(
        Qt::Dialog, Qt::WindowModal, parent == Parent::None ? nullptr : &window));
    QVERIFY(QTest::qWaitFor([&] { return m_portal->callCount() == 1; }));
    const QString sent = m_portal->lastCall().parentWindow;
    if (exported && namesWindows()) {
        // Whatever the compositor made of it, printable and passed on as it is.
        QVERIFY2(sent.startsWith(QLatin1String("wayland:")), qPrintable(sent));
        QVERIFY2(sent.size() > 8, qPrintable(sent));
    } else {
        const QString expected = x11Id && QGuiApplication::platformName() == QLatin1String("xcb")
            ? QLatin1String("x11:") + QString::number(qulonglong(window.winId()), 16)
            : QString();
        QCOMPARE(sent, expected);
    }
    QVERIFY(QTest::qWaitFor([&] { return dialog.rejected->count() == 1; }));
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

    PortalDialog dialog;
    QVERIFY(dialog.helper->show(Qt::Dialog, Qt::WindowModal, &window));
    // Before the event loop has run, so before the compositor can have answered.
    if (destroy)
        dialog.helper.reset();
    else
        dialog.helper->hide();

    // A whole dialog after it: by its end, anything the first had sent would have arrived.
    QVERIFY(roundTrip(*m_portal));
    QCOMPARE(m_portal->callCount(), 1);
    if (!destroy) {
        QCOMPARE(dialog.accepted->count(), 0);
        QCOMPARE(dialog.rejected->count(), 0);
    }
}

void tst_ParentWindow::endedAfterTheParentIsNamed_data()
{
    QTest::addColumn<bool>("destroy");

    QTest::newRow("hidden") << false;
    QTest::newRow("destroyed") << true;
}

void tst_ParentWindow::endedAfterTheParentIsNamed()
{
    QFETCH(bool, destroy);
    if (!namesWindows())
        QSKIP("Needs a compositor that names windows");

    QWindow window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The call goes out with the handle, and its reply is held: the dialog ends in between.
    FakePortal::Behaviour held;
    held.reply = FakePortal::Reply::Never;
    m_portal->enqueueBehaviour(held);
    PortalDialog dialog;
    QVERIFY(dialog.helper->show(Qt::Dialog, Qt::WindowModal, &window));
    QVERIFY(QTest::qWaitFor([&] { return m_portal->callCount() == 1; }));
    QVERIFY(m_portal->lastCall().parentWindow.startsWith(QLatin1String("wayland:")));
    if (destroy)
        dialog.helper.reset();
    else
        dialog.helper->hide();

    // Once the reply names the request, the portal is asked to close it, and nothing more is
    // heard of the dialog.
    QVERIFY(m_portal->releaseReply(0));
    QVERIFY(QTest::qWaitFor([&] { return m_portal->closeCount() == 1; }));
    QVERIFY(roundTrip(*m_portal));
    QCOMPARE(m_portal->callCount(), 2);
    if (!destroy) {
        QCOMPARE(dialog.accepted->count(), 0);
        QCOMPARE(dialog.rejected->count(), 0);
    }
}

void tst_ParentWindow::compositorNeverAnswers()
{
    if (!namesWindows())
        QSKIP("Needs a compositor that names windows");

    QWindow window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    PortalDialog dialog;
    // Stopped before the export is asked for (show() sends it at once), so it never answers;
    // going on again however the test ends.
    struct Stopped
    {
        Stopped() { ::kill(foreignCompositor, SIGSTOP); }
        ~Stopped() { ::kill(foreignCompositor, SIGCONT); }
    };
    {
        const Stopped stopped;
        QVERIFY(QTest::qWaitFor([] { return processState(foreignCompositor) == 'T'; }));
        QVERIFY(dialog.helper->show(Qt::Dialog, Qt::WindowModal, &window));
        QVERIFY(QTest::qWaitFor([&] { return m_portal->callCount() == 1; }, 10000));
    }
    QCOMPARE(m_portal->lastCall().parentWindow, QString());
    QVERIFY(QTest::qWaitFor([&] { return dialog.rejected->count() == 1; }));
}

namespace {

// The display server of the platform asked for, ended by its process id when the test ends.
class DisplayServer
{
public:
    ~DisplayServer()
    {
        endChildProcess(m_weston);
        endChildProcess(foreignCompositor);
    }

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
        if (display == "sway")
            return startSway() ? "wayland" : nullptr;
        return "offscreen";
    }

    // Root cannot run sway; without root sway cannot be started as another user.
    static bool canStartSway() { return getuid() == 0; }

private:
    // Starts program with the environment given (and nothing else), its output dropped; it
    // gets SIGTERM if this process dies first.
    static pid_t spawn(const std::vector<const char *> &argv, std::vector<QByteArray> env)
    {
        // Made before the fork: the child only calls what is safe there.
        std::vector<char *> envp;
        for (QByteArray &entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<char *> args;
        for (const char *arg : argv)
            args.push_back(const_cast<char *>(arg));
        args.push_back(nullptr);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid != 0)
            return pid;
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }

    // Waits until the compositor takes clients on socket, then names it to Qt.
    static bool useSocket(const QString &socket, pid_t pid)
    {
        for (int i = 0; i < 1000 && !QFileInfo(socket).exists(); ++i) {
            if (pid <= 0 || ::kill(pid, 0) != 0)
                return false;
            QThread::msleep(10);
        }
        if (!QFileInfo(socket).exists())
            return false;
        // Absolute, so that the test's own runtime folder does not hide it.
        setenv("WAYLAND_DISPLAY", QFile::encodeName(socket).constData(), 1);
        return true;
    }

    // sway refuses root: it runs as nobody, in a runtime folder of nobody's.
    bool startSway()
    {
        if (!canStartSway() || !m_runtime.isValid())
            return false;
        constexpr uid_t nobody = 65534;
        const QString runtime = m_runtime.filePath(QStringLiteral("sway"));
        const QString config = m_runtime.filePath(QStringLiteral("sway.conf"));
        QFile file(config);
        if (!QDir().mkdir(runtime) || !file.open(QIODevice::WriteOnly))
            return false;
        file.write("output HEADLESS-1 resolution 800x600\n");
        file.close();
        if (::chmod(QFile::encodeName(m_runtime.path()).constData(), 0711) != 0
            || ::chmod(QFile::encodeName(config).constData(), 0644) != 0
            || ::chown(QFile::encodeName(runtime).constData(), nobody, nobody) != 0)
            return false;
        const QByteArray configPath = QFile::encodeName(config);
        // The change of user clears the parent-death signal: setpriv sets it again.
        foreignCompositor = spawn({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                      "--pdeathsig", "TERM", "sway", "-c", configPath.constData() },
            { "PATH=" + qgetenv("PATH"), "XDG_RUNTIME_DIR=" + QFile::encodeName(runtime),
                "HOME=" + QFile::encodeName(runtime), "WLR_BACKENDS=headless",
                "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1" });
        return useSocket(runtime + QStringLiteral("/wayland-1"), foreignCompositor);
    }

    bool startWeston()
    {
        if (!m_runtime.isValid())
            return false;
        std::vector<QByteArray> env;
        for (char **e = environ; *e; ++e) {
            const QByteArray entry(*e);
            if (!entry.startsWith("XDG_RUNTIME_DIR=") && !entry.startsWith("WAYLAND_"))
                env.push_back(entry);
        }
        env.push_back("XDG_RUNTIME_DIR=" + QFile::encodeName(m_runtime.path()));
        m_weston = spawn({ "weston", "--backend=headless-backend.so", "--socket=wayland-test",
                             "--idle-time=0", "--no-config" },
            env);
        return useSocket(m_runtime.filePath(QStringLiteral("wayland-test")), m_weston);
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
    const QByteArray display = qgetenv("PARENTWINDOW_DISPLAY");
    if (display == "sway" && !DisplayServer::canStartSway()) {
        fprintf(stderr, "SKIP: sway runs as nobody, which only root can start\n");
        return 77;
    }
    const char *platform = server.start(display);
    if (!platform) {
        fprintf(stderr, "FAIL: could not start the display server for %s\n",
            qgetenv("PARENTWINDOW_DISPLAY").constData());
        return 1;
    }
    setenv("QT_QPA_PLATFORM", platform, 1);
    return TestMain::run<tst_ParentWindow, QGuiApplication>(argc, argv, platform);
}

#include "tst_parentwindow.moc"
