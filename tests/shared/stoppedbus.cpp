// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "stoppedbus.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusReply>
#include <QtTest/QTest>

#include <signal.h>

// Stalls a process with SIGSTOP and lets it go on with SIGCONT, when the test asks or when a
// helper thread's deadline passes. Both ways meet in resume(), where the exchange on the atomic
// flag lets a single caller send the signal. The state letter is sought after the last ')' of the
// stat line, as the program name may hold parentheses too.
char processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end > 0 && end + 2 < line.size() ? line.at(end + 2) : '?';
}

StoppedBus::StoppedBus(pid_t pid, std::chrono::seconds atMost) : m_pid(pid)
{
    kill(m_pid, SIGSTOP);
    m_resumer = std::thread([this, atMost] {
        const auto until = std::chrono::steady_clock::now() + atMost;
        while (!m_resumed && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        resume();
    });
}

StoppedBus::~StoppedBus()
{
    resume();
    // resume() has set the flag by now, so the thread leaves its loop after at most one 20 ms
    // sleep and join() does not wait for the deadline.
    m_resumer.join();
}

void StoppedBus::resume()
{
    if (!m_resumed.exchange(true))
        kill(m_pid, SIGCONT);
}

bool StoppedBus::stillStopped() const
{
    return !m_resumed && processState(m_pid) == 'T';
}

bool StoppedBus::waitUntilStopped() const
{
    return QTest::qWaitFor([this] { return stillStopped(); }, 10000);
}

pid_t sessionBusDaemonPid()
{
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->call(
        QStringLiteral("GetConnectionUnixProcessID"), QStringLiteral("org.freedesktop.DBus"));
    return pid.isValid() ? pid_t(pid.value()) : 0;
}
