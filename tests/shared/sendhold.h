// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef SENDHOLD_H
#define SENDHOLD_H

#include <functional>

// Holds the application's thread right after it has handed its next method call to the bus
// layer, as the system may when it gives the processor to someone else just then, until
// release() returns (it is run there, on the held thread). The bus thread and every other
// thread, a fake portal's among them, go on meanwhile. One call is held, once; calls made
// inside release() are not held. One SendHold at a time.
class SendHold
{
public:
    explicit SendHold(std::function<void()> release);
    ~SendHold();
    SendHold(const SendHold &) = delete;
    SendHold &operator=(const SendHold &) = delete;

    // Whether a call has been held.
    bool held() const { return m_held; }

private:
    friend struct SendHoldHook;
    std::function<void()> m_release;
    bool m_held = false;
};

#endif // SENDHOLD_H
