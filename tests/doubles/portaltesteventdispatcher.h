// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef PORTALTESTEVENTDISPATCHER_H
#define PORTALTESTEVENTDISPATCHER_H

#include <QtCore/private/qeventdispatcher_unix_p.h>

// The plain Unix dispatcher, which also delivers the window system's queued events.
class PortalTestEventDispatcher : public QEventDispatcherUNIX
{
    Q_OBJECT

public:
    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
};

#endif // PORTALTESTEVENTDISPATCHER_H
