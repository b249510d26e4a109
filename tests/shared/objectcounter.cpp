// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "objectcounter.h"

#include <QtCore/QObject>
#include <QtCore/private/qhooks_p.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// Hooks into Qt's creation and removal of QObjects to keep a process-wide total, plus a tally for
// the thread that made each object. The total is atomic; the two maps share one mutex, which the
// queries by thread take as well. Objects made before install() are in no map, yet still lower the
// total when they go.
std::atomic<qint64> live { 0 };
// The thread that made each object, and how many of its objects live. Never freed: objects
// go after static destruction too.
std::mutex threadsLock;
auto *makers = new std::unordered_map<const QObject *, std::thread::id>;
auto *liveByThread = new std::unordered_map<std::thread::id, qint64>;
QHooks::AddQObjectCallback previousAdd = nullptr;
QHooks::RemoveQObjectCallback previousRemove = nullptr;

void objectAdded(QObject *object)
{
    live.fetch_add(1, std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> lock(threadsLock);
        const std::thread::id maker = std::this_thread::get_id();
        (*makers)[object] = maker;
        ++(*liveByThread)[maker];
    }
    // The lock is released by now, so an earlier hook that itself makes or drops a QObject cannot
    // deadlock here.
    if (previousAdd)
        previousAdd(object);
}

void objectRemoved(QObject *object)
{
    live.fetch_sub(1, std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> lock(threadsLock);
        const auto found = makers->find(object);
        if (found != makers->end()) {
            // Charged to the maker, whichever thread deletes: an object made in A and deleted in B
            // takes A's tally from 1 to 0.
            --(*liveByThread)[found->second];
            makers->erase(found);
        }
    }
    if (previousRemove)
        previousRemove(object);
}

} // namespace

namespace ObjectCounter {

void install()
{
    // A second install would save these callbacks as the previous ones, and objectAdded() would
    // then call itself without end.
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

qint64 liveObjectsOfThisThread()
{
    const std::lock_guard<std::mutex> lock(threadsLock);
    const auto found = liveByThread->find(std::this_thread::get_id());
    // A thread that has made no object has no entry and counts as 0; find() avoids adding one.
    return found == liveByThread->end() ? 0 : found->second;
}

QStringList liveClassesOfThisThread(const char *prefix)
{
    QStringList classes;
    const std::thread::id self = std::this_thread::get_id();
    const std::lock_guard<std::mutex> lock(threadsLock);
    for (const auto &made : *makers) {
        // Another thread's objects may be half made or half gone: only this thread's are read.
        if (made.second != self)
            continue;
        const char *name = made.first->metaObject()->className();
        // One entry per object, so two live objects of a class list its name twice, in no fixed
        // order.
        if (qstrncmp(name, prefix, qstrlen(prefix)) == 0)
            classes.append(QString::fromLatin1(name));
    }
    return classes;
}

} // namespace ObjectCounter
