// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "sendhold.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaMethod>
#include <QtCore/QThread>
#include <QtCore/private/qobject_p.h>

#include <atomic>
#include <cstring>

namespace {

// Read by every thread that emits a signal while a hold is armed.
std::atomic<SendHold *> active { nullptr };
bool releasing = false;

// QtDBus hands every message that a thread other than its own sends to its bus thread by
// emitting this signal of the connection's private object.
bool isSendSignal(QObject *caller, int signalIndex)
{
    const QMetaObject *meta = caller->metaObject();
    if (std::strcmp(meta->className(), "QDBusConnectionPrivate") != 0)
        return false;
    int signal = 0;
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        if (signal++ == signalIndex)
            return method.name() == "messageNeedsSending";
    }
    return false;
}

} // namespace

struct SendHoldHook
{
    static void signalEnd(QObject *caller, int signalIndex)
    {
        if (!active || releasing
            || QThread::currentThread() != QCoreApplication::instance()->thread()
            || !isSendSignal(caller, signalIndex))
            return;
        SendHold *hold = active.exchange(nullptr);
        if (!hold)
            return;
        releasing = true;
        hold->m_held = true;
        hold->m_release();
        releasing = false;
    }
};

namespace {

QSignalSpyCallbackSet callbacks = { nullptr, nullptr, &SendHoldHook::signalEnd, nullptr };

} // namespace

SendHold::SendHold(std::function<void()> release) : m_release(std::move(release))
{
    active = this;
    qt_register_signal_spy_callbacks(&callbacks);
}

SendHold::~SendHold()
{
    qt_register_signal_spy_callbacks(nullptr);
    SendHold *self = this;
    active.compare_exchange_strong(self, nullptr);
}
