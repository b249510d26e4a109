// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALLOGGING_H
#define QXDGDESKTOPPORTALLOGGING_H

#include <QtCore/QLoggingCategory>

QT_BEGIN_NAMESPACE

// What the plugin sent and why a dialog ended as it did, one line per event. Off unless
// turned on, e.g. QT_LOGGING_RULES=qxdgdesktopportal.info=true; its lines are info messages.
Q_DECLARE_LOGGING_CATEGORY(lcXdgDesktopPortal)

QT_END_NAMESPACE

#endif // QXDGDESKTOPPORTALLOGGING_H
