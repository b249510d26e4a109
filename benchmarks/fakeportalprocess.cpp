// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportalprocess.h"

#include "fakeportal.h"
#include "reportingchild.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtCore/QVector>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Forks a child that serves the fake portal, and steers it over three pipes so that no control
// traffic reaches the bus. The parent writes a fixed-size command and waits for one byte back; the
// same pipe carries the first byte that says the portal has started. In the child, a socket
// notifier reads commands in the event loop that also serves calls, so the answering state needs
// no lock. Each arriving call is then reported, held or left to the portal's default behaviour.
// Call reports travel on the third pipe, apart from the acknowledgements.
struct Command
{
    enum Kind : qint32 { Answer, WaitUntilHeld, ReportCalls };
    qint32 kind;
    qint32 uriCount;
    qint32 batch;
    qint32 hold;
};

// A pipe read may return fewer bytes than asked for, so this loops until the record is complete.
// End of file or an error gives false, and the caller must not use the partly filled record.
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

// In the portal's process: takes the commands of setAnswer() and waitUntilHeld(), and holds
// the Responses they say to hold.
class AnswerControl : public QObject
{
public:
    AnswerControl(
        FakePortal *portal, const QStringList &uris, int commandFd, int doneFd, int callFd)
        : m_portal(portal), m_uris(uris), m_doneFd(doneFd), m_callFd(callFd),
          m_notifier(commandFd, QSocketNotifier::Read)
    {
        // Gives the portal an answer before the first command arrives: a count of 1 selects the
        // URIs passed to start(), and the two zeros mean nothing is held.
        apply({ Command::Answer, 1, 0, 0 });
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [this, commandFd] {
            Command command {};
            // End of file here means the parent has closed its end, so the child leaves its event
            // loop.
            if (!readFully(commandFd, &command, sizeof command)) {
                QCoreApplication::exit(1);
                return;
            }
            // No byte is sent yet unless enough calls are already in; otherwise a later
            // callReceived sends it.
            if (command.kind == Command::WaitUntilHeld) {
                m_waiting = true;
                ackWhenHeld();
                return;
            }
            if (command.kind == Command::ReportCalls) {
                // Nothing turns this off again. It is set before the acknowledgement, so a call
                // made after reportCalls() returns is sure to be reported.
                m_reporting = true;
                m_portal->clearRecord();
                m_portal->setRecording(true);
                done();
                return;
            }
            apply(command);
            done();
        });
        QObject::connect(m_portal, &FakePortal::callReceived, this, [this](int callIndex) {
            if (m_reporting) {
                report();
                return;
            }
            // Indexes restart at 0 with each answer command. With a hold of 2, calls 0 and 1 stop
            // here and call 2 goes on to the batch check.
            if (callIndex < m_hold) {
                ackWhenHeld();
                return;
            }
            if (m_batch == 0)
                return;
            // With a batch of 3 and no hold, calls 0 and 1 wait here; call 2 fills the batch, all
            // three Responses go out, and call 3 starts the next batch.
            m_held.append(callIndex);
            if (m_held.size() < m_batch)
                return;
            for (int held : qAsConst(m_held))
                m_portal->sendResponse(held, 0, m_results);
            m_held.clear();
        });
    }

private:
    // The call's arrival on the clock every process shares, and whether it named a window.
    void report()
    {
        const FakePortalProcess::CallReport call {
            std::chrono::steady_clock::now().time_since_epoch().count(),
            !m_portal->lastCall().parentWindow.isEmpty(),
        };
        // Only the latest call is needed: the record would grow with every dialog.
        m_portal->clearRecord();
        if (write(m_callFd, &call, sizeof call) != ssize_t(sizeof call))
            QCoreApplication::exit(1);
    }

    void done()
    {
        const char ok = 1;
        if (write(m_doneFd, &ok, 1) != 1)
            QCoreApplication::exit(1);
    }

    // Runs both when the wait command arrives and when a held call does, because either may come
    // last. Clearing the flag keeps it to one byte per command.
    void ackWhenHeld()
    {
        if (m_waiting && m_portal->callCount() >= m_hold) {
            m_waiting = false;
            done();
        }
    }

    // The order matters: the old hold count, batch and results are needed to answer what is
    // waiting, so they are replaced only afterwards. Clearing the record comes last, since
    // sendResponse() finds a call by its index in that record.
    void apply(const Command &command)
    {
        // Whatever is still held is answered first, with the answer it was held with.
        for (int held = 0; held < m_hold; ++held)
            m_portal->sendResponse(held, 0, m_results);
        // An unfilled batch, say 3 calls of 4, would otherwise never get its Responses.
        for (int held : qAsConst(m_held))
            m_portal->sendResponse(held, 0, m_results);
        m_held.clear();

        m_results = FakePortal::urisResult(
            command.uriCount == 1 ? m_uris : FakePortalProcess::generatedUris(command.uriCount));
        m_batch = command.batch;
        m_hold = command.hold;
        m_waiting = false;
        FakePortal::Behaviour answer;
        answer.results = m_results;
        FakePortal::Behaviour held = answer;
        held.responseTiming = FakePortal::ResponseTiming::None;
        // A batch holds every call, so holding becomes the default. With only a hold count, the
        // default answers at once and the queued behaviours below cover just the first calls.
        m_portal->setDefaultBehaviour(m_batch > 0 ? held : answer);
        for (int i = 0; i < m_hold; ++i)
            m_portal->enqueueBehaviour(held);
        // Held Responses are sent by call index, which only recorded calls have.
        m_portal->clearRecord();
        // Recording stays off when nothing is held, so a long run of dialogs does not make the
        // record grow.
        m_portal->setRecording(m_batch > 0 || m_hold > 0);
    }

    FakePortal *m_portal;
    const QStringList m_uris;
    const int m_doneFd;
    const int m_callFd;
    QSocketNotifier m_notifier;
    // Also the answer for calls still held, so it must not change until they have been answered.
    QVariantMap m_results;
    int m_batch = 0;
    QVector<int> m_held; // of the batch under way
    int m_hold = 0; // the first calls since the command, held until the next one
    bool m_waiting = false;
    bool m_reporting = false; // each call's arrival goes to m_callFd, nothing is held
};

// The inner block destroys the control, the portal and the application, in that order, before the
// process ends. _exit() then skips the exit handlers and static destructors inherited from the
// parent, and does not flush its copied stdio buffers a second time.
[[noreturn]] void runPortal(
    const QByteArray &address, const QStringList &uris, int readyFd, int commandFd, int callFd)
{
    int argc = 1;
    char name[] = "bench-fake-portal";
    char *argv[] = { name, nullptr };
    int status = 1;
    {
        QCoreApplication app(argc, argv);
        FakePortal portal(QString::fromLocal8Bit(address));
        AnswerControl control(&portal, uris, commandFd, readyFd, callFd);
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

// A second call while the portal runs returns true and ignores its arguments.
bool FakePortalProcess::start(const QByteArray &address, const QStringList &uris)
{
    if (m_pid > 0)
        return true;
    int done[2];
    int command[2];
    int calls[2];
    // Close-on-exec keeps these descriptors out of programs started later; a copy left open there
    // would hide the end of file that each side relies on.
    if (pipe2(done, O_CLOEXEC) != 0)
        return false;
    if (pipe2(command, O_CLOEXEC) != 0) {
        close(done[0]);
        close(done[1]);
        return false;
    }
    if (pipe2(calls, O_CLOEXEC) != 0) {
        for (int fd : { done[0], done[1], command[0], command[1] })
            close(fd);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : { done[0], done[1], command[0], command[1], calls[0], calls[1] })
            close(fd);
        return false;
    }
    if (pid == 0) {
        // SIGTERM from stop() or from the parent's death ends the event loop's process.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no signal will come; a changed parent pid
        // reveals that.
        if (getppid() != parent)
            _exit(1);
        close(done[0]);
        // With its own copy of the write end open, the child would never see end of file on the
        // command pipe.
        close(command[1]);
        close(calls[0]);
        runPortal(address, uris, done[1], command[0], calls[1]);
    }
    // Once the child holds the only write end, its death wakes the poll below at once and read()
    // returns 0, instead of the full ten seconds passing.
    close(done[1]);
    close(command[0]);
    close(calls[1]);
    // Stored before the wait, so that stop() can end the child if it never reports ready.
    m_pid = pid;
    m_doneFd = done[0];
    m_commandFd = command[1];
    m_callFd = calls[0];

    char ok = 0;
    pollfd pfd { m_doneFd, POLLIN, 0 };
    const bool ready = poll(&pfd, 1, 10000) > 0 && read(m_doneFd, &ok, 1) == 1 && ok == 1;
    if (!ready)
        stop();
    return ready;
}

bool FakePortalProcess::setAnswer(int uriCount, int batch, int hold)
{
    if (m_pid <= 0)
        return false;
    const Command command { Command::Answer, qint32(uriCount), qint32(batch), qint32(hold) };
    if (write(m_commandFd, &command, sizeof command) != ssize_t(sizeof command))
        return false;
    char done = 0;
    pollfd pfd { m_doneFd, POLLIN, 0 };
    return poll(&pfd, 1, 10000) > 0 && read(m_doneFd, &done, 1) == 1 && done == 1;
}

bool FakePortalProcess::waitUntilHeld()
{
    if (m_pid <= 0)
        return false;
    const Command command { Command::WaitUntilHeld, 0, 0, 0 };
    if (write(m_commandFd, &command, sizeof command) != ssize_t(sizeof command))
        return false;
    // The calls still to come may wait for this thread's event loop (GLib's clients do).
    QEventLoop loop;
    QSocketNotifier answered(m_doneFd, QSocketNotifier::Read);
    QObject::connect(&answered, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    // The loop is the timer's context object, so a timer still pending when this method returns is
    // dropped with it.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    char done = 0;
    pollfd pfd { m_doneFd, POLLIN, 0 };
    // The loop may have ended by timeout, so this looks without waiting; a bare read() would
    // block.
    return poll(&pfd, 1, 0) > 0 && read(m_doneFd, &done, 1) == 1 && done == 1;
}

bool FakePortalProcess::reportCalls()
{
    if (m_pid <= 0)
        return false;
    const Command command { Command::ReportCalls, 0, 0, 0 };
    if (write(m_commandFd, &command, sizeof command) != ssize_t(sizeof command))
        return false;
    char done = 0;
    pollfd pfd { m_doneFd, POLLIN, 0 };
    return poll(&pfd, 1, 10000) > 0 && read(m_doneFd, &done, 1) == 1 && done == 1;
}

bool FakePortalProcess::takeCall(CallReport *call, int msecs)
{
    if (m_pid <= 0)
        return false;
    pollfd pfd { m_callFd, POLLIN, 0 };
    // The time limit covers only the start of the report; the rest of the record is then read
    // without one. Zero merely looks for a report, and a negative value waits indefinitely.
    return poll(&pfd, 1, msecs) > 0 && readFully(m_callFd, call, sizeof *call);
}

QStringList FakePortalProcess::generatedUris(int count)
{
    QStringList uris;
    uris.reserve(count);
    // Numbers start at 0 and are padded to five digits, so the eighth is file-00007.txt.
    for (int i = 0; i < count; ++i)
        uris.append(
            QStringLiteral("file:///tmp/bench-answer/file-%1.txt").arg(i, 5, 10, QLatin1Char('0')));
    return uris;
}

void FakePortalProcess::stop()
{
    endChildProcess(m_pid);
    // The -1 lets the destructor call this again after an explicit stop() without closing a
    // descriptor number that has since been reused.
    for (int *fd : { &m_commandFd, &m_doneFd, &m_callFd }) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}
