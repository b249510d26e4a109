// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef GDBUSMARKER_H
#define GDBUSMARKER_H

#include <gio/gio.h>

#include <QtCore/QString>

// RoundTripClient::askBus() for the clients that go over a GDBus connection (libportal, GTK).
bool askBusOverGDBus(GDBusConnection *bus, const QString &name);

#endif // GDBUSMARKER_H
