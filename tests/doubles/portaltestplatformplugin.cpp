// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "portaltestintegration.h"

#include <qpa/qplatformintegrationplugin.h>

// The platform "portaltest": one screen, windows whose native ids a test can choose, and the
// theme names a test sets in PORTALTEST_THEME_NAMES.
class PortalTestPlatformPlugin : public QPlatformIntegrationPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformIntegrationFactoryInterface_iid FILE "portaltest.json")

public:
    QPlatformIntegration *create(const QString &key, const QStringList &paramList) override
    {
        Q_UNUSED(paramList)
        if (key.compare(QLatin1String("portaltest"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new PortalTestIntegration;
    }
};

#include "portaltestplatformplugin.moc"
