// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef BUSMONITOR_H
#define BUSMONITOR_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

struct DBusConnection;
struct DBusMessage;

// Counts the messages a bus connection exchanges, from the bus: a connection of its own that
// asks the daemon to copy it every message (org.freedesktop.DBus.Monitoring.BecomeMonitor).
// The client marks the end of what is counted with RoundTripClient::askBus(): the monitor
// reads what the bus passed on until it sees the daemon's answer to that call.
class BusMonitor
{
public:
    explicit BusMonitor(const QByteArray &address);
    ~BusMonitor();
    BusMonitor(const BusMonitor &) = delete;
    BusMonitor &operator=(const BusMonitor &) = delete;

    bool isValid() const { return m_connection != nullptr; }
    QString error() const { return m_error; }

    // The name a client asks about as a marker: a new one each time.
    QString nextMarker();

    // The messages sent by or to `uniqueName` since the previous marker, in the order the bus
    // passed them on, up to the answer to the call that asked about `marker` (the call and its
    // answer not counted). Each is named by its member ("AddMatch", "Response"), "reply" or
    // "error". False when the answer did not come within ten seconds.
    bool readUntilMarker(const QString &uniqueName, const QString &marker, QStringList *messages);

private:
    DBusConnection *m_connection = nullptr;
    QString m_error;
    quint64 m_markers = 0;
};

#endif // BUSMONITOR_H
