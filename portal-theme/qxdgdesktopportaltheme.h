// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALTHEME_H
#define QXDGDESKTOPPORTALTHEME_H

#include <QtCore/QScopedPointer>
#include <qpa/qplatformtheme.h>

// Declares a platform theme that wraps a second theme, kept in a private object. A call reaches
// the wrapped theme only through an override declared here, so forwarding a further QPlatformTheme
// virtual takes a new override. File dialogs are the exception, as this theme answers for them
// itself.
QT_BEGIN_NAMESPACE

class QXdgDesktopPortalThemePrivate;

class QXdgDesktopPortalTheme : public QPlatformTheme
{
public:
    QXdgDesktopPortalTheme();
    // Defined in the source file because the private class is only forward-declared here, and
    // QScopedPointer needs the complete type to delete it.
    ~QXdgDesktopPortalTheme() override;

    // True for the keys this theme is loaded under, in any letter case.
    static bool isPluginKey(const QString &key);

    QPlatformMenuItem *createPlatformMenuItem() const override;
    QPlatformMenu *createPlatformMenu() const override;
    QPlatformMenuBar *createPlatformMenuBar() const override;
    void showPlatformMenuBar() override;

    // Yes for FileDialog whatever the base theme says; for other types the base theme decides.
    bool usePlatformNativeDialog(DialogType type) const override;
    QPlatformDialogHelper *createPlatformDialogHelper(DialogType type) const override;

#ifndef QT_NO_SYSTEMTRAYICON
    QPlatformSystemTrayIcon *createPlatformSystemTrayIcon() const override;
#endif

    // The palette and font pointers come straight from the base theme; this class holds neither.
    const QPalette *palette(Palette type = SystemPalette) const override;
    const QFont *font(Font type = SystemFont) const override;
    QVariant themeHint(ThemeHint hint) const override;
    QPixmap standardPixmap(StandardPixmap sp, const QSizeF &size) const override;
    QIcon fileIcon(const QFileInfo &fileInfo,
        QPlatformTheme::IconOptions iconOptions = QPlatformTheme::IconOptions()) const override;
    QIconEngine *createIconEngine(const QString &iconName) const override;
#if QT_CONFIG(shortcut)
    QList<QKeySequence> keyBindings(QKeySequence::StandardKey key) const override;
#endif
    QString standardButtonText(int button) const override;

private:
    // The private object, and the base theme in it, have a single owner.
    Q_DISABLE_COPY(QXdgDesktopPortalTheme)
    QScopedPointer<QXdgDesktopPortalThemePrivate> d;
};

QT_END_NAMESPACE

#endif // QXDGDESKTOPPORTALTHEME_H
