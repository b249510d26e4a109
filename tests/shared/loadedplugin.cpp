// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "loadedplugin.h"
#include "mappedthemeplugins.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

#include <dlfcn.h>

namespace LoadedPlugin {

// Finds which shared library the platform theme's code comes from and compares it with the plugin
// made by this build. verifyBuiltThemeLoaded() checks the file, then the running theme, then the
// mapped theme plugins, and returns the first mismatch as text.
QString fileOfObject(const void *object)
{
    if (!object)
        return QString();
    // The object must be polymorphic with its table pointer as its first word; dladdr() maps that
    // address back to the library.
    const void *vtable = *static_cast<void *const *>(object);
    Dl_info info {};
    if (!dladdr(vtable, &info) || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).canonicalFilePath();
}

QString platformThemeFile()
{
    return fileOfObject(QGuiApplicationPrivate::platformTheme());
}

QString builtPluginFile()
{
    return QFileInfo(QStringLiteral(PORTAL_PLUGIN_FILE)).canonicalFilePath();
}

QString verifyBuiltThemeLoaded()
{
    const QString built = builtPluginFile();
    if (built.isEmpty())
        return QStringLiteral("the built plugin %1 does not exist")
            .arg(QStringLiteral(PORTAL_PLUGIN_FILE));
    const QString theme = platformThemeFile();
    // With no theme, the path is empty and so differs from built, which is known to be non-empty
    // here.
    if (theme != built)
        return QStringLiteral("the platform theme comes from '%1', not from %2").arg(theme, built);
    const QString testPlugins = QFileInfo(QStringLiteral(TEST_PLUGIN_DIR)).canonicalFilePath();
    const QStringList mapped = mappedThemePlugins();
    for (const QString &file : mapped) {
        // The added slash keeps /x/plugins-old from passing as a file under /x/plugins.
        if (file != built && !file.startsWith(testPlugins + QLatin1Char('/')))
            return QStringLiteral("a foreign theme plugin is loaded: %1").arg(file);
    }
    return QString();
}

} // namespace LoadedPlugin
