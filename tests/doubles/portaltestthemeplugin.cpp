// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "recordingtheme.h"

#include <qpa/qplatformthemeplugin.h>

// Stand-ins for a desktop's own theme plugins, under keys no real theme uses:
// "portaltest-base-a" and "portaltest-base-b" use no native file dialogs,
// "portaltest-base-native" has a RecordingFileDialogHelper for them,
// "portaltest-base-native-null" says it has native file dialogs but makes none.
class PortalTestThemePlugin : public QPlatformThemePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformThemeFactoryInterface_iid FILE "portaltestthemes.json")

public:
    QPlatformTheme *create(const QString &key, const QStringList &paramList) override
    {
        Q_UNUSED(paramList)
        const QString name = key.toLower();
        if (name == QLatin1String("portaltest-base-a")
            || name == QLatin1String("portaltest-base-b"))
            return new RecordingTheme(name);
        if (name == QLatin1String("portaltest-base-native"))
            return new RecordingTheme(name, RecordingTheme::NativeFileDialogs);
        if (name == QLatin1String("portaltest-base-native-null"))
            return new RecordingTheme(name, RecordingTheme::NativeFileDialogsWithoutHelper);
        return nullptr;
    }
};

#include "portaltestthemeplugin.moc"
