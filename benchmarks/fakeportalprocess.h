// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef FAKEPORTALPROCESS_H
#define FAKEPORTALPROCESS_H

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <sys/types.h>

// The fake portal in a process of its own, so that what it keeps and the time it spends
// decoding calls stay out of the figures of the process under measurement. It answers every
// call at once with Response 0 and the given URIs.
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

private:
    pid_t m_pid = -1;
};

#endif // FAKEPORTALPROCESS_H
