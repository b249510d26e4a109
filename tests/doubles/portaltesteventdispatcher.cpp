// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "portaltesteventdispatcher.h"

#include <qpa/qwindowsysteminterface.h>

// Runs the Unix dispatcher's pass first, then delivers the window system events queued in Qt, and
// reports whether either sent something.
bool PortalTestEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    const bool didSendEvents = QEventDispatcherUNIX::processEvents(flags);
    // The call stands left of || so that it runs even when didSendEvents is already true.
    return QWindowSystemInterface::sendWindowSystemEvents(flags) || didSendEvents;
}
