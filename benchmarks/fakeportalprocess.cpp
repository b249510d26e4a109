// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportalprocess.h"

#include "fakeportal.h"
#include "reportingchild.h"

#include <QtCore/QCoreApplication>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Forks a child that runs the portal in its own event loop and reports through a pipe when it is
// ready. The child sets the default answer before starting the portal, and writes one byte only if
// that start succeeds. It leaves through _exit(), so exit handlers and static destructors
// inherited from the parent do not run. The parent waits up to ten seconds for the byte and stops
// the child if it does not come.
[[noreturn]] void runPortal(const QByteArray &address, const QStringList &uris, int readyFd)
{
    int argc = 1;
    char name[] = "bench-fake-portal";
    char *argv[] = { name, nullptr };
    int status = 1;
    {
        QCoreApplication app(argc, argv);
        FakePortal portal(QString::fromLocal8Bit(address));
        portal.setRecording(false);
        FakePortal::Behaviour answer;
        answer.results = FakePortal::urisResult(uris);
        portal.setDefaultBehaviour(answer);
        if (portal.start()) {
            const char ok = 1;
            if (write(readyFd, &ok, 1) == 1) {
                close(readyFd);
                status = app.exec();
            }
        }
    }
    _exit(status);
}

} // namespace

FakePortalProcess::~FakePortalProcess()
{
    stop();
}

bool FakePortalProcess::start(const QByteArray &address, const QStringList &uris)
{
    if (m_pid > 0)
        return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // SIGTERM from stop() or from the parent's death ends the event loop's process.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl() took effect, in which case no signal would come.
        if (getppid() != parent)
            _exit(1);
        close(fds[0]);
        runPortal(address, uris, fds[1]);
    }
    // With the parent's write end closed, a child that dies early gives end of file at once, not a
    // full timeout.
    close(fds[1]);
    m_pid = pid;

    char ok = 0;
    pollfd pfd { fds[0], POLLIN, 0 };
    const bool ready = poll(&pfd, 1, 10000) > 0 && read(fds[0], &ok, 1) == 1 && ok == 1;
    close(fds[0]);
    if (!ready)
        stop();
    return ready;
}

void FakePortalProcess::stop()
{
    endChildProcess(m_pid);
}
