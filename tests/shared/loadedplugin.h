// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef LOADEDPLUGIN_H
#define LOADEDPLUGIN_H

#include <QtCore/QString>
#include <QtCore/QStringList>

class QPlatformTheme;

namespace LoadedPlugin {

// The shared object that defines the object's class (found through its virtual table).
QString fileOfObject(const void *object);

// Canonical path of the application's platform theme's library, or empty.
QString platformThemeFile();

// Canonical path of the plugin this build made.
QString builtPluginFile();

// Empty when the running theme is the one built here and no other theme plugin is mapped;
// otherwise says what is wrong.
QString verifyBuiltThemeLoaded();

} // namespace LoadedPlugin

#endif // LOADEDPLUGIN_H
