// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef PLUGINDIALOG_H
#define PLUGINDIALOG_H

#include <QtCore/QList>
#include <QtCore/QSharedPointer>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

class QFileDialogOptions;
class QPlatformFileDialogHelper;

// Runs file dialogs through the platform theme the application loaded, as QFileDialog does:
// options, show(), exec(), selectedFiles().
namespace PluginDialog {

// A new helper from the application's platform theme; the caller owns it. Null when the
// theme offers none.
QPlatformFileDialogHelper *createHelper();

QSharedPointer<QFileDialogOptions> openOptions(const QStringList &nameFilters = QStringList(),
    const QStringList &mimeTypeFilters = QStringList());

// One modal showing up to its end; the files the dialog then reports.
QList<QUrl> run(QPlatformFileDialogHelper *helper);

// Deletes what was handed to deleteLater() during the dialog, as the application's event
// loop does once the dialog's own loop has returned.
void settle();

} // namespace PluginDialog

#endif // PLUGINDIALOG_H
