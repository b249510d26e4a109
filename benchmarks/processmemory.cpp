// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "processmemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ProcessMemory {

qint64 residentKiB()
{
    // Plain stdio: no Qt object or allocation of note between two samples.
    FILE *status = std::fopen("/proc/self/status", "re");
    if (!status)
        return -1;
    char line[256];
    qint64 kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::strtoll(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

} // namespace ProcessMemory
