// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "qxdgdesktopportaltheme.h"
#include "qxdgdesktopportalfiledialog.h"
#include "qxdgdesktopportaltheme_p.h"
#include "qxdgdesktopportalwindowexport.h"

#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformintegration.h>
#include <qpa/qplatformthemefactory_p.h>

// Shows file dialogs through the portal and leaves the rest of the platform theme to a base theme.
// The constructor picks that base theme from the names the platform integration offers, and the
// other methods here forward to it without a null check, so the constructor must leave one set on
// every path. Only the file dialog type is handled differently: it is reported as native, and its
// helper is the portal dialog, which is handed the base theme's own file dialog, if there is one,
// as a fallback.
QT_BEGIN_NAMESPACE

QXdgDesktopPortalTheme::QXdgDesktopPortalTheme() : d(new QXdgDesktopPortalThemePrivate)
{
    // Dereferenced at once, so the platform integration must exist before this theme is
    // constructed.
    QPlatformIntegration *integration = QGuiApplicationPrivate::platform_integration;
    const QStringList names = integration->themeNames();

    // A platform can be told to offer one of our own keys (DESKTOP_SESSION=flatpak is enough
    // for the generic Unix one); asking the factory for it would build this theme again,
    // without end. Such a name is passed over.
    for (const QString &name : names) {
        if (isPluginKey(name))
            continue;
        d->baseTheme = QPlatformThemeFactory::create(name, QString());
        if (d->baseTheme)
            return;
    }
    // Reached only when no name gave a theme plugin. All names go through the factory first, so a
    // plugin for a later name wins over a theme the integration could build for an earlier one.
    // With "flatpak", "gtk3", "generic", the order is factory gtk3, factory generic, integration
    // gtk3, integration generic.
    for (const QString &name : names) {
        if (isPluginKey(name))
            continue;
        d->baseTheme = integration->createPlatformTheme(name);
        if (d->baseTheme)
            return;
    }
    // The last resort, Qt's plain defaults, keeps the pointer valid for the forwarding methods.
    d->baseTheme = new QPlatformTheme;
}

QXdgDesktopPortalTheme::~QXdgDesktopPortalTheme()
{
    // Qt disconnects the display only after the theme has gone: the compositor hears of every
    // export's end, and nothing is left for the dialogs that outlive us.
    QXdgDesktopPortalWindowExport::releaseAll();
}

bool QXdgDesktopPortalTheme::isPluginKey(const QString &key)
{
    // Whole keys are compared, ignoring case: "Snap" matches, "snapd" does not.
    return key.compare(QLatin1String("xdgdesktopportal"), Qt::CaseInsensitive) == 0
        || key.compare(QLatin1String("flatpak"), Qt::CaseInsensitive) == 0
        || key.compare(QLatin1String("snap"), Qt::CaseInsensitive) == 0;
}

QPlatformMenuItem *QXdgDesktopPortalTheme::createPlatformMenuItem() const
{
    return d->baseTheme->createPlatformMenuItem();
}

QPlatformMenu *QXdgDesktopPortalTheme::createPlatformMenu() const
{
    return d->baseTheme->createPlatformMenu();
}

QPlatformMenuBar *QXdgDesktopPortalTheme::createPlatformMenuBar() const
{
    return d->baseTheme->createPlatformMenuBar();
}

void QXdgDesktopPortalTheme::showPlatformMenuBar()
{
    d->baseTheme->showPlatformMenuBar();
}

bool QXdgDesktopPortalTheme::usePlatformNativeDialog(DialogType type) const
{
    // True even where the base theme has no native file dialog, since the portal supplies it.
    if (type == FileDialog)
        return true;
    return d->baseTheme->usePlatformNativeDialog(type);
}

QPlatformDialogHelper *QXdgDesktopPortalTheme::createPlatformDialogHelper(DialogType type) const
{
    if (type != FileDialog)
        return d->baseTheme->createPlatformDialogHelper(type);

    QPlatformFileDialogHelper *fallback = nullptr;
    // Asks the base theme, not our own override, which would say yes regardless. On no, the
    // fallback stays null.
    if (d->baseTheme->usePlatformNativeDialog(FileDialog)) {
        // The cast is unchecked: it relies on the base theme returning a file dialog helper for
        // this type.
        fallback = static_cast<QPlatformFileDialogHelper *>(
            d->baseTheme->createPlatformDialogHelper(FileDialog));
    }
    return new QXdgDesktopPortalFileDialog(fallback);
}

#ifndef QT_NO_SYSTEMTRAYICON
QPlatformSystemTrayIcon *QXdgDesktopPortalTheme::createPlatformSystemTrayIcon() const
{
    return d->baseTheme->createPlatformSystemTrayIcon();
}
#endif

const QPalette *QXdgDesktopPortalTheme::palette(Palette type) const
{
    return d->baseTheme->palette(type);
}

const QFont *QXdgDesktopPortalTheme::font(Font type) const
{
    return d->baseTheme->font(type);
}

QVariant QXdgDesktopPortalTheme::themeHint(ThemeHint hint) const
{
    return d->baseTheme->themeHint(hint);
}

QPixmap QXdgDesktopPortalTheme::standardPixmap(StandardPixmap sp, const QSizeF &size) const
{
    return d->baseTheme->standardPixmap(sp, size);
}

QIcon QXdgDesktopPortalTheme::fileIcon(
    const QFileInfo &fileInfo, QPlatformTheme::IconOptions iconOptions) const
{
    return d->baseTheme->fileIcon(fileInfo, iconOptions);
}

QIconEngine *QXdgDesktopPortalTheme::createIconEngine(const QString &iconName) const
{
    return d->baseTheme->createIconEngine(iconName);
}

#if QT_CONFIG(shortcut)
QList<QKeySequence> QXdgDesktopPortalTheme::keyBindings(QKeySequence::StandardKey key) const
{
    return d->baseTheme->keyBindings(key);
}
#endif

QString QXdgDesktopPortalTheme::standardButtonText(int button) const
{
    return d->baseTheme->standardButtonText(button);
}

QT_END_NAMESPACE
