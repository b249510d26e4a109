// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "xvfbserver.h"

// Starts Xvfb once and keeps its display name until stop(); the number reported through -displayfd
// gets a colon, so 99 becomes ":99".
QByteArray XvfbServer::start()
{
    if (!m_display.isEmpty())
        return m_display;
    const QByteArray number = m_server.start(
        { "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp" });
    if (!number.isEmpty())
        m_display = ':' + number;
    return m_display;
}

void XvfbServer::stop()
{
    m_server.stop();
    m_display.clear();
}
