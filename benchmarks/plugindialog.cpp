// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "plugindialog.h"

#include "portaldialog.h"

#include <QtCore/QCoreApplication>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>

namespace PluginDialog {

// Drives a file dialog at the platform theme level, without QFileDialog. Callers create a helper,
// give it options, run it for each showing and call settle() afterwards to clear deferred
// deletions.
QPlatformFileDialogHelper *createHelper()
{
    QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    if (!theme || !theme->usePlatformNativeDialog(QPlatformTheme::FileDialog))
        return nullptr;
    return newFileDialogHelper(theme);
}

QSharedPointer<QFileDialogOptions> openOptions(
    const QStringList &nameFilters, const QStringList &mimeTypeFilters)
{
    QSharedPointer<QFileDialogOptions> options = QFileDialogOptions::create();
    options->setFileMode(QFileDialogOptions::ExistingFile);
    options->setAcceptMode(QFileDialogOptions::AcceptOpen);
    options->setWindowTitle(QString());
    // Empty lists leave the options untouched, so the helper sees no filters set.
    if (!nameFilters.isEmpty())
        options->setNameFilters(nameFilters);
    if (!mimeTypeFilters.isEmpty())
        options->setMimeTypeFilters(mimeTypeFilters);
    return options;
}

QList<QUrl> run(QPlatformFileDialogHelper *helper)
{
    // A refused show() must end here, since exec() would wait on a dialog that never opened.
    if (!helper->show(Qt::Dialog, Qt::ApplicationModal, nullptr))
        return QList<QUrl>();
    helper->exec();
    return helper->selectedFiles();
}

void settle()
{
    // Plain event processing outside an event loop can leave deferred deletions pending, so they
    // are requested by type, for all of this thread's objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace PluginDialog
