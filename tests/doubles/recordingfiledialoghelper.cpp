// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "recordingfiledialoghelper.h"
#include "recorder.h"

#include <QtGui/QWindow>

// Plays a native file dialog helper without showing a dialog. Each override of the helper
// interface adds an entry to m_calls through record(), and those with a result return a fixed or
// test-set answer. The calls stay with the object; only the destructor writes to the shared
// Recorder log, because m_calls is gone once the helper is.
RecordingFileDialogHelper::RecordingFileDialogHelper(const QString &name) : m_name(name) { }

RecordingFileDialogHelper::~RecordingFileDialogHelper()
{
    Recorder::record(m_name + QLatin1String(".destroyed()"));
}

// Drops the options pointers, so that a test can compare the whole call sequence with a plain list
// of strings.
QStringList RecordingFileDialogHelper::callNames() const
{
    QStringList names;
    for (const Call &call : m_calls)
        names.append(call.name);
    return names;
}

void RecordingFileDialogHelper::record(const QString &call) const
{
    // The raw pointer does not keep the options alive. It serves to compare identity and must not
    // be dereferenced once their owner has let go.
    m_calls.append({ call, options().data() });
}

// Returns at once, without an event loop; accept() and reject() come only from emitAccept() and
// emitReject().
void RecordingFileDialogHelper::exec()
{
    record(QStringLiteral("exec()"));
}

bool RecordingFileDialogHelper::show(
    Qt::WindowFlags windowFlags, Qt::WindowModality windowModality, QWindow *parent)
{
    // Flags and modality are logged as numbers: Qt::Dialog, Qt::ApplicationModal and a parent
    // named "main" give "show(3,2,main)". A parent without an object name leaves the last field
    // empty, while no parent gives "null".
    record(QStringLiteral("show(%1,%2,%3)")
               .arg(int(windowFlags))
               .arg(int(windowModality))
               .arg(parent ? parent->objectName() : QStringLiteral("null")));
    return showAnswer;
}

void RecordingFileDialogHelper::hide()
{
    record(QStringLiteral("hide()"));
}

bool RecordingFileDialogHelper::defaultNameFilterDisables() const
{
    record(QStringLiteral("defaultNameFilterDisables()"));
    return true;
}

// The directory is logged but not stored, so directory() goes on returning directoryAnswer.
void RecordingFileDialogHelper::setDirectory(const QUrl &directory)
{
    record(QStringLiteral("setDirectory(%1)").arg(directory.toString()));
}

QUrl RecordingFileDialogHelper::directory() const
{
    record(QStringLiteral("directory()"));
    return directoryAnswer;
}

void RecordingFileDialogHelper::selectFile(const QUrl &filename)
{
    record(QStringLiteral("selectFile(%1)").arg(filename.toString()));
}

QList<QUrl> RecordingFileDialogHelper::selectedFiles() const
{
    record(QStringLiteral("selectedFiles()"));
    return selectedFilesAnswer;
}

void RecordingFileDialogHelper::setFilter()
{
    record(QStringLiteral("setFilter()"));
}

void RecordingFileDialogHelper::selectMimeTypeFilter(const QString &filter)
{
    record(QStringLiteral("selectMimeTypeFilter(%1)").arg(filter));
}

void RecordingFileDialogHelper::selectNameFilter(const QString &filter)
{
    record(QStringLiteral("selectNameFilter(%1)").arg(filter));
}

QString RecordingFileDialogHelper::selectedMimeTypeFilter() const
{
    record(QStringLiteral("selectedMimeTypeFilter()"));
    return QStringLiteral("application/x-recorded");
}

QString RecordingFileDialogHelper::selectedNameFilter() const
{
    record(QStringLiteral("selectedNameFilter()"));
    return QStringLiteral("Recorded (*.recorded)");
}
