// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef FAKEPORTALPROCESS_H
#define FAKEPORTALPROCESS_H

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <sys/types.h>

// The fake portal in a process of its own, so that what it keeps and the time it spends
// decoding calls stay out of the figures of the process under measurement. It answers every
// call at once with Response 0 and the given URIs, until setAnswer() says otherwise.
class FakePortalProcess
{
public:
    FakePortalProcess() = default;
    ~FakePortalProcess();
    FakePortalProcess(const FakePortalProcess &) = delete;
    FakePortalProcess &operator=(const FakePortalProcess &) = delete;

    // Forks before the caller makes any QObject or thread; returns once the portal owns its
    // name on the bus at address, or false.
    bool start(const QByteArray &address, const QStringList &uris);
    void stop();
    pid_t pid() const { return m_pid; }

    // How the portal answers from now on: Response 0 with uriCount URIs (1: the URIs given
    // to start(), otherwise generatedUris(uriCount)), right after the reply. With batch > 0,
    // each Response is held until batch calls are waiting and then all of them go together,
    // so that that many dialogs are open at once. With hold > 0, the Responses of the next
    // hold calls are held until the next setAnswer(), and later calls are answered at once,
    // so that a dialog runs while others stay open. Whatever was held before is answered
    // first. Told over a pipe, not the bus, so that nothing of it shows in the application's
    // bus traffic; returns once the portal has taken it.
    bool setAnswer(int uriCount, int batch, int hold = 0);
    // Runs this thread's event loop until the portal holds the calls setAnswer() said to hold.
    bool waitUntilHeld();

    // From now on every call is answered at once and its arrival reported, for takeCall().
    bool reportCalls();
    struct CallReport
    {
        qint64 steadyNs; // std::chrono::steady_clock, the same in every process
        bool namedWindow; // "parent_window" was not ""
    };
    // The report of the next call the portal took, waiting up to msecs for it; false if none.
    bool takeCall(CallReport *call, int msecs);

    static QStringList generatedUris(int count);

private:
    pid_t m_pid = -1;
    int m_commandFd = -1; // to the portal's process
    int m_doneFd = -1; // from it, one byte per command taken
    int m_callFd = -1; // from it, a CallReport per call once reportCalls() is on
};

#endif // FAKEPORTALPROCESS_H
