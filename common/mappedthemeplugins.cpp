// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "mappedthemeplugins.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

// Scans this process's memory map for theme plugins, dropping repeats because one library usually
// spans several mappings.
QStringList mappedThemePlugins()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return QStringList();
    QStringList files;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // Anonymous mappings and entries such as [heap] have no slash; otherwise the first slash
        // begins the path, after the address, permission, offset, device and inode columns.
        const int slash = line.indexOf('/');
        if (slash < 0 || !line.contains("/platformthemes/"))
            continue;
        const QString mapped = QFile::decodeName(line.mid(slash));
        const QString canonical = QFileInfo(mapped).canonicalFilePath();
        const QString file = canonical.isEmpty() ? mapped : canonical;
        if (!files.contains(file))
            files.append(file);
    }
    return files;
}
