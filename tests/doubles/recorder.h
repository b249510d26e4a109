// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef RECORDER_H
#define RECORDER_H

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

// What the test doubles did, in the order they did it. The doubles live in plugins that Qt
// loads; this library is shared by them and the test program, so both see one log.
namespace Recorder {

void record(const QString &entry);
QStringList entries();
// The entries that start with prefix.
QStringList entries(const QString &prefix);
void clear();

// The last object that a double handed out under this role (read as null once it is gone).
void remember(const QString &role, QObject *object);
QObject *recalled(const QString &role);

} // namespace Recorder

#endif // RECORDER_H
