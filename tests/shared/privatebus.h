// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef PRIVATEBUS_H
#define PRIVATEBUS_H

#include "reportingchild.h"

#include <QtCore/QByteArray>
#include <sys/types.h>

// A dbus-daemon of the test's own: a session bus that activates nothing. It is ended by its
// process id when stop() runs or the PrivateBus goes, and with the test process if that dies.
class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Rules added to the bus's default policy at the next start(), such as a <deny .../> of a
    // call the bus is then to refuse.
    void addPolicyRules(const QByteArray &rules) { m_policyRules += rules; }

    // Starts the daemon and returns its address, or an empty one on failure.
    QByteArray start();
    void stop();

    QByteArray address() const { return m_address; }
    pid_t pid() const { return m_daemon.pid(); }

    // Starts a bus and points DBUS_SESSION_BUS_ADDRESS at it (and away from the system bus).
    bool startAsSessionBus();

private:
    QByteArray m_address;
    QByteArray m_configFile;
    QByteArray m_policyRules;
    ReportingChild m_daemon;
};

#endif // PRIVATEBUS_H
