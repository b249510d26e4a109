// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef PORTALTHEME_H
#define PORTALTHEME_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <qpa/qplatformtheme.h>
#include <qpa/qplatformthemefactory_p.h>

#include <memory>

// Our theme as Qt's own factory makes it, on the portaltest platform offering these
// theme names while it chooses its base theme.
inline std::unique_ptr<QPlatformTheme> makeTheme(const QString &platformThemeNames)
{
    qputenv("PORTALTEST_THEME_NAMES", platformThemeNames.toUtf8());
    std::unique_ptr<QPlatformTheme> theme(
        QPlatformThemeFactory::create(QStringLiteral("xdgdesktopportal"), QString()));
    qunsetenv("PORTALTEST_THEME_NAMES");
    return theme;
}

#endif // PORTALTHEME_H
