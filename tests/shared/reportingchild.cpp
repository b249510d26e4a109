// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "reportingchild.h"

#include <QtCore/QVector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks a server, reads one line from it through a pipe and later ends it by process id. m_pid is
// the only state: positive while a child is held, -1 otherwise, so start() refuses a second child
// and stop() can be called repeatedly.
ReportingChild::~ReportingChild()
{
    stop();
}

QByteArray ReportingChild::start(const QList<QByteArray> &argv)
{
    if (m_pid > 0 || argv.isEmpty())
        return QByteArray();

    // Made before the fork: the child only calls what is safe there.
    QVector<char *> args;
    // These pointers borrow from argv, which outlives the fork and exec.
    for (const QByteArray &arg : argv)
        args.append(const_cast<char *>(arg.constData()));
    args.append(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return QByteArray();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return QByteArray();
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no death signal would come; a changed
        // parent id reveals that.
        if (getppid() != parent)
            _exit(1);
        dup2(fds[1], 3);
        // The server's complaints (fd limits and the like) are not the test's output.
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        execvp(args.at(0), args.data());
        _exit(127);
    }
    // Without this the parent would hold a write end itself and never see end of file when the
    // child exits, for example with 127 after a failed exec.
    close(fds[1]);
    m_pid = pid;

    QByteArray line;
    char c;
    pollfd pfd { fds[0], POLLIN, 0 };
    while (poll(&pfd, 1, 10000) > 0) {
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        line.append(c);
    }
    close(fds[0]);
    if (line.isEmpty())
        stop();
    return line;
}

void ReportingChild::stop()
{
    endChildProcess(m_pid);
}

void endChildProcess(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // Waiting reaps the child, so no zombie remains; a wait interrupted by a signal is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    pid = -1;
}
