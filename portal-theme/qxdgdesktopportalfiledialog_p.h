// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALFILEDIALOG_P_H
#define QXDGDESKTOPPORTALFILEDIALOG_P_H

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/qwindowdefs.h>

QT_BEGIN_NAMESPACE

class QPlatformFileDialogHelper;

// What the dialog options and the toolkit's setters left; never reset, so a later showing
// of the same helper starts from what an earlier one stored. Only the kind of dialog
// (saveMode, multiple) is decided afresh at every showing.
class QXdgDesktopPortalFileDialogPrivate
{
public:
    explicit QXdgDesktopPortalFileDialogPrivate(QPlatformFileDialogHelper *nativeFileDialog)
        : fallbackDialog(nativeFileDialog)
    { }

    WId windowId = 0;
    bool modal = false;
    bool multiple = false;
    bool saveMode = false;
    QString acceptLabel;
    QString currentFolder;
    QString title;
    QStringList nameFilters;
    QStringList mimeTypeFilters;
    QStringList selectedFiles;
    // The base theme's own helper; owned by the portal helper.
    QPlatformFileDialogHelper *fallbackDialog = nullptr;
};

QT_END_NAMESPACE

#endif // QXDGDESKTOPPORTALFILEDIALOG_P_H
