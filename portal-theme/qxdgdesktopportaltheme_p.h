// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALTHEME_P_H
#define QXDGDESKTOPPORTALTHEME_P_H

#include <QtGui/private/qtguiglobal_p.h>
#include <qpa/qplatformtheme_p.h>

QT_BEGIN_NAMESPACE

class QXdgDesktopPortalThemePrivate : public QPlatformThemePrivate
{
public:
    ~QXdgDesktopPortalThemePrivate() override { delete baseTheme; }

    // Owned; set once by the theme's constructor.
    QPlatformTheme *baseTheme = nullptr;
};

QT_END_NAMESPACE

#endif // QXDGDESKTOPPORTALTHEME_P_H
