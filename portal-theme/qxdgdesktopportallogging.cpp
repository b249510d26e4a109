// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "qxdgdesktopportallogging.h"

QT_BEGIN_NAMESPACE

// Warnings and worse would print by default; the plugin only writes info lines, which this
// leaves off.
Q_LOGGING_CATEGORY(lcXdgDesktopPortal, "qxdgdesktopportal", QtWarningMsg)

QT_END_NAMESPACE
