// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALFILEDIALOG_P_H
#define QXDGDESKTOPPORTALFILEDIALOG_P_H

#include "qxdgdesktopportalfiledialog.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVector>
#include <QtGui/QWindow>
#include <QtGui/qwindowdefs.h>

QT_BEGIN_NAMESPACE

class QEventLoop;
class QPlatformFileDialogHelper;

// One filter offered to the portal, with the application's own text for it.
struct QXdgDesktopPortalOfferedFilter
{
    QXdgDesktopPortalFileDialog::Filter filter;
    // The application's name filter, or for a MIME type the one Qt's own dialog shows.
    QString nameFilter;
    QString mimeTypeFilter; // empty for a name filter
};

// What the dialog options and Qt's setters left; never reset, so a later showing of the same
// helper starts from what an earlier one stored. The kind of dialog (saveMode, multiple), its
// title and its filters are decided afresh at every showing.
class QXdgDesktopPortalFileDialogPrivate
{
public:
    explicit QXdgDesktopPortalFileDialogPrivate(QPlatformFileDialogHelper *nativeFileDialog)
        : fallbackDialog(nativeFileDialog)
    { }

    void setSelectedFiles(const QStringList &files)
    {
        selectedFiles = files;
        selectedUrls.clear();
        selectedUrls.reserve(files.size());
        for (const QString &file : files)
            selectedUrls.append(QUrl(file, QUrl::TolerantMode));
    }

    WId windowId = 0;
    // The parent of this showing, exported on Wayland to name it to the portal.
    QPointer<QWindow> parentWindow;
    bool modal = false;
    bool multiple = false;
    bool saveMode = false;
    QString acceptLabel;
    QString currentFolder;
    QString title;
    QStringList nameFilters;
    QStringList mimeTypeFilters;
    // Paths from selectFile, or the portal's URIs; set through setSelectedFiles() only.
    QStringList selectedFiles;
    // The same entries as the toolkit reads them back, parsed once when they are set: the
    // toolkit asks for the selection many times.
    QList<QUrl> selectedUrls;
    // The filter the application selected, or the one the user chose in an accepted dialog.
    QString selectedNameFilter;
    QString selectedMimeTypeFilter;
    // What the last request offered, to find the application's text for the portal's answer.
    QVector<QXdgDesktopPortalOfferedFilter> offeredFilters;
    // The loop of a running exec(), which hide() ends too.
    QEventLoop *execLoop = nullptr;
    // The base theme's own helper; owned by the portal helper.
    QPlatformFileDialogHelper *fallbackDialog = nullptr;
};

QT_END_NAMESPACE

#endif // QXDGDESKTOPPORTALFILEDIALOG_P_H
