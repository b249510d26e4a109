// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "qxdgdesktopportaltheme.h"

#include <qpa/qplatformthemeplugin.h>

// A Qt platform theme plugin that creates a new portal theme for a key the theme class accepts,
// and returns null for any other key; the extra parameters have no effect on the result.
QT_BEGIN_NAMESPACE

class QXdgDesktopPortalThemePlugin : public QPlatformThemePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformThemeFactoryInterface_iid FILE "xdgdesktopportal.json")

public:
    QPlatformTheme *create(const QString &key, const QStringList &paramList) override;
};

QPlatformTheme *QXdgDesktopPortalThemePlugin::create(
    const QString &key, const QStringList &paramList)
{
    Q_UNUSED(paramList)
    if (!QXdgDesktopPortalTheme::isPluginKey(key))
        return nullptr;
    return new QXdgDesktopPortalTheme;
}

QT_END_NAMESPACE

#include "main.moc"
