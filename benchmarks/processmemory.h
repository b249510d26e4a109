// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef PROCESSMEMORY_H
#define PROCESSMEMORY_H

#include <QtCore/QtGlobal>

namespace ProcessMemory {

// VmRSS of this process in KiB, or -1.
qint64 residentKiB();

} // namespace ProcessMemory

#endif // PROCESSMEMORY_H
