// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef PORTALTESTWINDOW_H
#define PORTALTESTWINDOW_H

#include <qpa/qplatformwindow.h>

// A window of no display; its native id is the one the integration gave it.
class PortalTestWindow : public QPlatformWindow
{
public:
    PortalTestWindow(QWindow *window, WId id);

    WId winId() const override { return m_id; }

private:
    const WId m_id;
};

#endif // PORTALTESTWINDOW_H
