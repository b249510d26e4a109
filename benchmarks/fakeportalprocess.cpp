// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportalprocess.h"

#include "fakeportal.h"
#include "reportingchild.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtCore/QVector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

struct AnswerCommand
{
    qint32 uriCount;
    qint32 batch;
};

bool readFully(int fd, void *data, size_t size)
{
    char *at = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = read(fd, at, size);
        if (n <= 0)
            return false;
        at += n;
        size -= size_t(n);
    }
    return true;
}

// In the portal's process: applies the commands of setAnswer() and, in a batch, holds each
// Response until the batch is complete.
class AnswerControl : public QObject
{
public:
    AnswerControl(FakePortal *portal, const QStringList &uris, int commandFd, int doneFd)
        : m_portal(portal), m_uris(uris), m_doneFd(doneFd),
          m_notifier(commandFd, QSocketNotifier::Read)
    {
        apply({ 1, 0 });
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [this, commandFd] {
            AnswerCommand command {};
            if (!readFully(commandFd, &command, sizeof command)) {
                QCoreApplication::exit(1);
                return;
            }
            apply(command);
            const char done = 1;
            if (write(m_doneFd, &done, 1) != 1)
                QCoreApplication::exit(1);
        });
        QObject::connect(m_portal, &FakePortal::callReceived, this, [this](int callIndex) {
            m_held.append(callIndex);
            if (m_held.size() < m_batch)
                return;
            for (int held : qAsConst(m_held))
                m_portal->sendResponse(held, 0, m_results);
            m_held.clear();
        });
    }

private:
    void apply(const AnswerCommand &command)
    {
        m_results = FakePortal::urisResult(
            command.uriCount == 1 ? m_uris : FakePortalProcess::generatedUris(command.uriCount));
        m_batch = command.batch;
        m_held.clear();
        FakePortal::Behaviour answer;
        answer.results = m_results;
        if (m_batch > 0)
            answer.responseTiming = FakePortal::ResponseTiming::None;
        m_portal->setDefaultBehaviour(answer);
        // Held Responses are sent by call index, which only recorded calls have.
        m_portal->clearRecord();
        m_portal->setRecording(m_batch > 0);
    }

    FakePortal *m_portal;
    const QStringList m_uris;
    const int m_doneFd;
    QSocketNotifier m_notifier;
    QVariantMap m_results;
    int m_batch = 0;
    QVector<int> m_held;
};

[[noreturn]] void runPortal(
    const QByteArray &address, const QStringList &uris, int readyFd, int commandFd)
{
    int argc = 1;
    char name[] = "bench-fake-portal";
    char *argv[] = { name, nullptr };
    int status = 1;
    {
        QCoreApplication app(argc, argv);
        FakePortal portal(QString::fromLocal8Bit(address));
        AnswerControl control(&portal, uris, commandFd, readyFd);
        if (portal.start()) {
            const char ok = 1;
            if (write(readyFd, &ok, 1) == 1)
                status = app.exec();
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
    int done[2];
    int command[2];
    if (pipe2(done, O_CLOEXEC) != 0)
        return false;
    if (pipe2(command, O_CLOEXEC) != 0) {
        close(done[0]);
        close(done[1]);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : { done[0], done[1], command[0], command[1] })
            close(fd);
        return false;
    }
    if (pid == 0) {
        // SIGTERM from stop() or from the parent's death ends the event loop's process.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        close(done[0]);
        close(command[1]);
        runPortal(address, uris, done[1], command[0]);
    }
    close(done[1]);
    close(command[0]);
    m_pid = pid;
    m_doneFd = done[0];
    m_commandFd = command[1];

    char ok = 0;
    pollfd pfd { m_doneFd, POLLIN, 0 };
    const bool ready = poll(&pfd, 1, 10000) > 0 && read(m_doneFd, &ok, 1) == 1 && ok == 1;
    if (!ready)
        stop();
    return ready;
}

bool FakePortalProcess::setAnswer(int uriCount, int batch)
{
    if (m_pid <= 0)
        return false;
    const AnswerCommand command { qint32(uriCount), qint32(batch) };
    if (write(m_commandFd, &command, sizeof command) != ssize_t(sizeof command))
        return false;
    char done = 0;
    pollfd pfd { m_doneFd, POLLIN, 0 };
    return poll(&pfd, 1, 10000) > 0 && read(m_doneFd, &done, 1) == 1 && done == 1;
}

QStringList FakePortalProcess::generatedUris(int count)
{
    QStringList uris;
    uris.reserve(count);
    for (int i = 0; i < count; ++i)
        uris.append(
            QStringLiteral("file:///tmp/bench-answer/file-%1.txt").arg(i, 5, 10, QLatin1Char('0')));
    return uris;
}

void FakePortalProcess::stop()
{
    endChildProcess(m_pid);
    for (int *fd : { &m_commandFd, &m_doneFd }) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}
