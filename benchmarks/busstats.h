// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef BUSSTATS_H
#define BUSSTATS_H

#include <QtCore/QString>
#include <QtDBus/QDBusConnection>

// Asks the bus daemon, over a connection of its own (the fake portal's count), how many match
// rules a connection holds.
class BusStats
{
public:
    explicit BusStats(const QString &address);
    ~BusStats();

    // -1 when the daemon does not answer.
    int matchRules(const QString &uniqueName) const;

    // Match rules are added and removed without waiting for the daemon; one round trip on the
    // observed connection makes sure the daemon has seen them all before it is asked.
    static void flush(const QDBusConnection &observed);

private:
    QDBusConnection m_connection;
};

#endif // BUSSTATS_H
