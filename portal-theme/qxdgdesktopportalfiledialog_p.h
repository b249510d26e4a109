// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALFILEDIALOG_P_H
#define QXDGDESKTOPPORTALFILEDIALOG_P_H

#include "qxdgdesktopportalfiledialog.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtCore/QVector>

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

// What Qt's setters and the portal's answers left; never reset, so a later showing of the same
// helper starts from what an earlier one stored. Everything else the call needs is read from
// the dialog options at each showing.
class QXdgDesktopPortalFileDialogPrivate
{
public:
    explicit QXdgDesktopPortalFileDialogPrivate(QPlatformFileDialogHelper *fallback)
        : fallback(fallback)
    { }

    QString acceptLabel;
    QString currentFolder;
    // The selection as the application reads it back: what selectFile() gave, as a local-file
    // URL, or the portal's URIs after an accepted answer.
    QList<QUrl> selectedFiles;
    // The filter the application selected last, of either kind (the other one is empty), or
    // the one the user chose in an accepted dialog (both, for a MIME type).
    QString selectedNameFilter;
    QString selectedMimeTypeFilter;
    // The filters offered for the options' name and MIME type filters, built again only when
    // those change: the application reads the selected filter often.
    QVector<QXdgDesktopPortalOfferedFilter> offeredFilters;
    QStringList offeredNameFilters;
    QStringList offeredMimeTypeFilters;
    // The "filters" and "current_filter" entries made from them, made again only when the
    // offers or the filter the chooser starts on change; invalid until then.
    QVariant filtersEntry;
    QVariant startingFilterEntry;
    int startingFilterEntryOffer = -1;
    // The loops of the exec() calls under way, the innermost last; hide() ends them all.
    QVector<QEventLoop *> execLoops;
    // The base theme's own helper, a child of the portal helper; null without one.
    QPointer<QPlatformFileDialogHelper> fallback;
};

QT_END_NAMESPACE

#endif // QXDGDESKTOPPORTALFILEDIALOG_P_H
