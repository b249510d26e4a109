// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef OBJECTCOUNTER_H
#define OBJECTCOUNTER_H

#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

// Counts the QObjects alive in the process through Qt's object hooks (the ones
// introspection tools use), so that whatever a dialog leaves behind shows, whoever made it.
namespace ObjectCounter {

// Must run before the first QObject is made for the count to be absolute; deltas work anyway.
void install();
qint64 liveObjects();
// Those that the calling thread made: the application's, apart from what other threads (a fake
// portal's, QtDBus's own) make and drop meanwhile.
qint64 liveObjectsOfThisThread();
// The classes of the live objects that the calling thread made whose class name starts with
// prefix: what of a library is left shows by its class.
QStringList liveClassesOfThisThread(const char *prefix);

} // namespace ObjectCounter

#endif // OBJECTCOUNTER_H
