// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "portaltestwindow.h"

PortalTestWindow::PortalTestWindow(QWindow *window, WId id) : QPlatformWindow(window), m_id(id) { }
