// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "recordingtheme.h"
#include "recorder.h"
#include "recordingdialoghelper.h"
#include "recordingfiledialoghelper.h"

#include <QtCore/QFileInfo>
#include <QtCore/QVariant>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QKeySequence>
#include <QtGui/QPixmap>

namespace {

// A colour of the theme's own, so that two themes never give the same palette or pixmap.
QColor colourOf(const QString &name)
{
    // Keeps the low 24 bits of the hash as red, green and blue: 0x12345678 becomes 0x345678. The
    // colour is opaque.
    return QColor::fromRgb(qHash(name) & 0xffffff);
}

} // namespace

// The font takes the theme's name as its family, so the family tells which theme a font came from.
// The name need not belong to an installed font.
RecordingTheme::RecordingTheme(const QString &name, FileDialogs fileDialogs)
    : m_name(name), m_fileDialogs(fileDialogs), m_palette(colourOf(name)), m_font(name, 17)
{
    record(QStringLiteral("created()"));
}

// The shared log outlives the theme, so a test can see there whether and when its owner deleted
// it.
RecordingTheme::~RecordingTheme()
{
    record(QStringLiteral("destroyed()"));
}

void RecordingTheme::record(const QString &call) const
{
    Recorder::record(m_name + QLatin1Char('.') + call);
}

// Like the other factories here that return null, it makes no object: the log entry is what shows
// that the call arrived.
QPlatformMenuItem *RecordingTheme::createPlatformMenuItem() const
{
    record(QStringLiteral("createPlatformMenuItem()"));
    return nullptr;
}

QPlatformMenu *RecordingTheme::createPlatformMenu() const
{
    record(QStringLiteral("createPlatformMenu()"));
    return nullptr;
}

QPlatformMenuBar *RecordingTheme::createPlatformMenuBar() const
{
    record(QStringLiteral("createPlatformMenuBar()"));
    return nullptr;
}

void RecordingTheme::showPlatformMenuBar()
{
    record(QStringLiteral("showPlatformMenuBar()"));
}

bool RecordingTheme::usePlatformNativeDialog(DialogType type) const
{
    record(QStringLiteral("usePlatformNativeDialog(%1)").arg(type));
    // The types are listed without a default, so a compiler can warn when Qt adds one; such a type
    // would get false.
    switch (type) {
    case FileDialog:
        // True for NativeFileDialogsWithoutHelper as well, although createPlatformDialogHelper()
        // then returns null.
        return m_fileDialogs != NoNativeFileDialogs;
    case ColorDialog:
    case MessageDialog:
        return true;
    case FontDialog:
        break;
    }
    return false;
}

QPlatformDialogHelper *RecordingTheme::createPlatformDialogHelper(DialogType type) const
{
    record(QStringLiteral("createPlatformDialogHelper(%1)").arg(type));
    QPlatformDialogHelper *helper = nullptr;
    switch (type) {
    case FileDialog:
        if (m_fileDialogs == NativeFileDialogs) {
            helper = new RecordingFileDialogHelper(m_name + QLatin1String(".fileDialog"));
            // Remembered only when a helper is made; in the other modes the role keeps whatever it
            // held before.
            Recorder::remember(m_name + QLatin1String(".fileDialog"), helper);
        }
        // Returns here to skip the general remember() below, which would file the helper under a
        // second role, "<name>.dialog0".
        return helper;
    case ColorDialog:
    case MessageDialog:
        helper = new RecordingDialogHelper;
        break;
    case FontDialog:
        break;
    }
    // For a font dialog this stores null under "<name>.dialog2", replacing an older entry for that
    // role.
    Recorder::remember(m_name + QLatin1String(".dialog") + QString::number(type), helper);
    return helper;
}

QPlatformSystemTrayIcon *RecordingTheme::createPlatformSystemTrayIcon() const
{
    record(QStringLiteral("createPlatformSystemTrayIcon()"));
    return nullptr;
}

const QPalette *RecordingTheme::palette(Palette type) const
{
    record(QStringLiteral("palette(%1)").arg(type));
    // Points into the theme, so it is valid only while the theme lives, and it is the same palette
    // for each type. font() works likewise.
    return &m_palette;
}

const QFont *RecordingTheme::font(Font type) const
{
    record(QStringLiteral("font(%1)").arg(type));
    return &m_font;
}

QVariant RecordingTheme::themeHint(ThemeHint hint) const
{
    record(QStringLiteral("themeHint(%1)").arg(hint));
    switch (hint) {
    case SystemIconThemeName:
        return m_name;
    case StyleNames:
        return QStringList(m_name);
    case CursorFlashTime:
        // Lies between 1000 and 1999: a hash of 4321 gives 1321.
        return 1000 + int(qHash(m_name) % 1000);
    default:
        break;
    }
    // Other hints get Qt's defaults and so do not show which theme answered.
    return QPlatformTheme::themeHint(hint);
}

QPixmap RecordingTheme::standardPixmap(StandardPixmap sp, const QSizeF &size) const
{
    record(QStringLiteral("standardPixmap(%1,%2x%3)").arg(sp).arg(size.width()).arg(size.height()));
    // The log holds the size as it was passed, while the pixmap is rounded to whole pixels: 16.4
    // becomes 16.
    QPixmap pixmap(size.toSize());
    pixmap.fill(colourOf(m_name));
    return pixmap;
}

QIcon RecordingTheme::fileIcon(const QFileInfo &fileInfo, IconOptions iconOptions) const
{
    record(QStringLiteral("fileIcon(%1,%2)").arg(fileInfo.filePath()).arg(int(iconOptions)));
    QPixmap pixmap(16, 16);
    pixmap.fill(colourOf(m_name));
    return QIcon(pixmap);
}

QIconEngine *RecordingTheme::createIconEngine(const QString &iconName) const
{
    record(QStringLiteral("createIconEngine(%1)").arg(iconName));
    return nullptr;
}

QList<QKeySequence> RecordingTheme::keyBindings(QKeySequence::StandardKey key) const
{
    record(QStringLiteral("keyBindings(%1)").arg(key));
    // The remainder plus one picks F1 to F12: a hash of 25 leaves 1 and gives F2. The standard key
    // affects only the log entry, not the binding.
    return { QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F%1").arg(1 + qHash(m_name) % 12)) };
}

QString RecordingTheme::standardButtonText(int button) const
{
    record(QStringLiteral("standardButtonText(%1)").arg(button));
    return m_name;
}

QKeySequence RecordingTheme::standardButtonShortcut(int button) const
{
    record(QStringLiteral("standardButtonShortcut(%1)").arg(button));
    // Uses the same function key as keyBindings() but without Shift, so the two answers of one
    // theme stay distinct.
    return QKeySequence(QStringLiteral("Ctrl+Alt+F%1").arg(1 + qHash(m_name) % 12));
}
