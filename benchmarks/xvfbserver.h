// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef XVFBSERVER_H
#define XVFBSERVER_H

#include "reportingchild.h"

#include <QtCore/QByteArray>

// An X server of our own without a screen (Xvfb), on the first free display; ended by its
// process id, and with this process if that dies first.
class XvfbServer
{
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // The display name (":N"), or empty when Xvfb could not be started.
    QByteArray start();
    void stop();
    QByteArray display() const { return m_display; }

private:
    QByteArray m_display;
    ReportingChild m_server;
};

#endif // XVFBSERVER_H
