// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef PORTALSINK_H
#define PORTALSINK_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <deque>

struct DBusConnection;
struct DBusMessage;
class QSocketNotifier;

// The far end of the fuzzers' portal: a raw libdbus connection that owns the portal's name,
// collects the OpenFile and SaveFile calls as they come off the wire and sends whatever
// message it is handed, byte for byte, so that nothing on the way is Qt's own marshalling.
// It is driven by the application's event loop through a notifier on its socket.
class PortalSink
{
public:
    PortalSink() = default;
    ~PortalSink();
    PortalSink(const PortalSink &) = delete;
    PortalSink &operator=(const PortalSink &) = delete;

    bool start(const QByteArray &address);
    QString uniqueName() const { return m_uniqueName; }

    bool hasCall() const { return !m_calls.empty(); }
    // The oldest call not taken yet, or null; the caller unrefs it.
    DBusMessage *takeCall();

    void replyPath(DBusMessage *call, const char *path);
    void replyError(DBusMessage *call);
    // Sends the message and waits until it is written.
    bool send(DBusMessage *message);

    // Reads and sorts what has arrived; the notifier calls it, the fuzzers may too.
    void pump();

private:
    DBusConnection *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QString m_uniqueName;
    std::deque<DBusMessage *> m_calls;
};

#endif // PORTALSINK_H
