// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef RECORDINGTHEME_H
#define RECORDINGTHEME_H

#include <QtGui/QFont>
#include <QtGui/QPalette>
#include <qpa/qplatformtheme.h>

// A theme that stands in for a desktop's own: it answers every call with values derived from
// its name, so an answer shows which theme gave it, and records each call with its arguments
// as "<name>.<operation>(<arguments>)".
class RecordingTheme : public QPlatformTheme
{
public:
    enum FileDialogs {
        NoNativeFileDialogs,
        NativeFileDialogs, // a RecordingFileDialogHelper, remembered as "<name>.fileDialog"
        NativeFileDialogsWithoutHelper // says yes, but makes no helper
    };

    explicit RecordingTheme(const QString &name, FileDialogs fileDialogs = NoNativeFileDialogs);
    ~RecordingTheme() override;

    QString name() const { return m_name; }

    QPlatformMenuItem *createPlatformMenuItem() const override;
    QPlatformMenu *createPlatformMenu() const override;
    QPlatformMenuBar *createPlatformMenuBar() const override;
    void showPlatformMenuBar() override;

    // File dialogs as chosen at construction; colour and message dialogs yes, font dialogs no.
    bool usePlatformNativeDialog(DialogType type) const override;
    // A RecordingDialogHelper for colour and message dialogs (remembered as
    // "<name>.dialog<type>"), none for font dialogs.
    QPlatformDialogHelper *createPlatformDialogHelper(DialogType type) const override;
    QPlatformSystemTrayIcon *createPlatformSystemTrayIcon() const override;

    const QPalette *palette(Palette type) const override;
    const QFont *font(Font type) const override;
    QVariant themeHint(ThemeHint hint) const override;
    QPixmap standardPixmap(StandardPixmap sp, const QSizeF &size) const override;
    QIcon fileIcon(const QFileInfo &fileInfo, IconOptions iconOptions) const override;
    QIconEngine *createIconEngine(const QString &iconName) const override;
    QList<QKeySequence> keyBindings(QKeySequence::StandardKey key) const override;
    // The theme's name, for every button.
    QString standardButtonText(int button) const override;
    QKeySequence standardButtonShortcut(int button) const override;

private:
    void record(const QString &call) const;

    const QString m_name;
    const FileDialogs m_fileDialogs;
    QPalette m_palette;
    QFont m_font;
};

#endif // RECORDINGTHEME_H
