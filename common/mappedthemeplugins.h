// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef MAPPEDTHEMEPLUGINS_H
#define MAPPEDTHEMEPLUGINS_H

#include <QtCore/QStringList>

// Every library of a platformthemes/ folder that this process has mapped, once each, in the
// order of /proc/self/maps: the canonical path, or the path as mapped when that file is gone.
// The demo, the sandboxed client and the tests use it to tell which theme plugin Qt loaded and
// that no other came along.
QStringList mappedThemePlugins();

#endif // MAPPEDTHEMEPLUGINS_H
