// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef GDBUSCLIENT_H
#define GDBUSCLIENT_H

#include <gio/gio.h>

#include "roundtripclient.h"

// What the clients on GDBus's shared session connection (libportal, GTK) have in common: the
// connection, the marker call over it, and waiting on the main thread's GLib main context.
class GDBusClient : public RoundTripClient
{
public:
    ~GDBusClient() override;

    QString uniqueName() const override;
    bool askBus(const QString &name) override;

    // The shared session connection (a new reference), or null with the reason in why.
    static GDBusConnection *sessionBus(QString *why);

protected:
    // Takes over the reference to bus.
    explicit GDBusClient(GDBusConnection *bus) : m_bus(bus) { }

    // Runs the main context until *done, or ten seconds have passed; returns *done.
    static bool waitUntil(const bool *done);

private:
    GDBusConnection *m_bus;
};

#endif // GDBUSCLIENT_H
