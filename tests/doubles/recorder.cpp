// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "recorder.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>

namespace {

// The single state behind the Recorder functions. It has no lock, so calls must not overlap
// between threads.
struct Log
{
    QStringList entries;
    // QPointer does not own the object, so remembering a helper never prolongs its life.
    QHash<QString, QPointer<QObject>> objects;
};

// A function-local static is built at first use, so it is ready however early a double records
// something.
Log &log()
{
    static Log instance;
    return instance;
}

} // namespace

namespace Recorder {

void record(const QString &entry)
{
    log().entries.append(entry);
}

QStringList entries()
{
    return log().entries;
}

QStringList entries(const QString &prefix)
{
    QStringList matching;
    for (const QString &entry : qAsConst(log().entries)) {
        if (entry.startsWith(prefix))
            matching.append(entry);
    }
    return matching;
}

// Forgets the remembered objects too, so recalled() gives null for each role until it is
// remembered again.
void clear()
{
    log().entries.clear();
    log().objects.clear();
}

void remember(const QString &role, QObject *object)
{
    log().objects.insert(role, object);
}

QObject *recalled(const QString &role)
{
    // An unknown role yields a default QPointer, hence null, the same as for a deleted object.
    return log().objects.value(role).data();
}

} // namespace Recorder
