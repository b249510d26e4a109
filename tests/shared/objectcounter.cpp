// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "objectcounter.h"

#include <QtCore/private/qhooks_p.h>

#include <atomic>

namespace {

// Keeps a process-wide QObject count by putting two callbacks into Qt's hook table, each of which
// also calls the callback it displaced. Relaxed ordering is enough because no other data is
// published through the counter.
std::atomic<qint64> live { 0 };
QHooks::AddQObjectCallback previousAdd = nullptr;
QHooks::RemoveQObjectCallback previousRemove = nullptr;

void objectAdded(QObject *object)
{
    live.fetch_add(1, std::memory_order_relaxed);
    if (previousAdd)
        previousAdd(object);
}

void objectRemoved(QObject *object)
{
    // An object made before install() is subtracted without having been added, so the count can
    // fall below zero.
    live.fetch_sub(1, std::memory_order_relaxed);
    if (previousRemove)
        previousRemove(object);
}

} // namespace

namespace ObjectCounter {

void install()
{
    // A second install would save objectAdded as its own predecessor, and the next QObject would
    // recurse without end.
    if (qtHookData[QHooks::AddQObject] == reinterpret_cast<quintptr>(&objectAdded))
        return;
    previousAdd = reinterpret_cast<QHooks::AddQObjectCallback>(qtHookData[QHooks::AddQObject]);
    previousRemove
        = reinterpret_cast<QHooks::RemoveQObjectCallback>(qtHookData[QHooks::RemoveQObject]);
    qtHookData[QHooks::AddQObject] = reinterpret_cast<quintptr>(&objectAdded);
    qtHookData[QHooks::RemoveQObject] = reinterpret_cast<quintptr>(&objectRemoved);
}

qint64 liveObjects()
{
    return live.load(std::memory_order_relaxed);
}

} // namespace ObjectCounter
