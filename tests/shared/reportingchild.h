// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef REPORTINGCHILD_H
#define REPORTINGCHILD_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <sys/types.h>

// Ends a child of ours by its process id and reaps it; pid is -1 afterwards.
void endChildProcess(pid_t &pid);

// A server program started for a test that says on file descriptor 3 where it can be reached
// (dbus-daemon --print-address=3, Xvfb -displayfd 3). Its own output goes to /dev/null. It is
// ended by its process id when stop() runs or the object goes, and with this process if that
// dies first.
class ReportingChild
{
public:
    ReportingChild() = default;
    ~ReportingChild();
    ReportingChild(const ReportingChild &) = delete;
    ReportingChild &operator=(const ReportingChild &) = delete;

    // Runs argv (searched on PATH) and returns the first line it writes to descriptor 3, or an
    // empty one when it does not start or says nothing within ten seconds.
    QByteArray start(const QList<QByteArray> &argv);
    void stop();

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

#endif // REPORTINGCHILD_H
