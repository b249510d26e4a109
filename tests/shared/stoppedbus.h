// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef STOPPEDBUS_H
#define STOPPEDBUS_H

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/types.h>

// The state letter of /proc/PID/stat: 'T' while the process is stopped.
char processState(pid_t pid);

// The process id of the session bus's daemon, as the bus tells it (0 if it does not); the
// application's connection is made by then, before any stall.
pid_t sessionBusDaemonPid();

// A bus daemon stopped (SIGSTOP) as a stalled bus is, and going on again (SIGCONT) at resume(),
// when the object goes, or at the latest after atMost, whatever the test does meanwhile.
class StoppedBus
{
public:
    StoppedBus(pid_t pid, std::chrono::seconds atMost);
    ~StoppedBus();
    StoppedBus(const StoppedBus &) = delete;
    StoppedBus &operator=(const StoppedBus &) = delete;

    void resume();
    bool stillStopped() const;
    // The stop takes effect a little after the signal, all the more on a busy machine.
    bool waitUntilStopped() const;

private:
    pid_t m_pid;
    std::atomic<bool> m_resumed { false };
    std::thread m_resumer;
};

#endif // STOPPEDBUS_H
