// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef RECORDINGFILEDIALOGHELPER_H
#define RECORDINGFILEDIALOGHELPER_H

#include <QtCore/QList>
#include <QtCore/QUrl>
#include <QtCore/QVector>
#include <qpa/qplatformdialoghelper.h>

// A base theme's own file dialog helper. It records each call, with its arguments and the
// options object it held at that moment, answers with values the test chooses, and emits
// accept() or reject() when told to.
class RecordingFileDialogHelper : public QPlatformFileDialogHelper
{
    Q_OBJECT

public:
    struct Call
    {
        QString name; // e.g. "setDirectory(file:///tmp)"
        const QFileDialogOptions *options; // what options() held when the call came
    };

    explicit RecordingFileDialogHelper(const QString &name);
    ~RecordingFileDialogHelper() override;

    QVector<Call> calls() const { return m_calls; }
    QStringList callNames() const;
    void clearCalls() { m_calls.clear(); }

    // Answers the test chooses.
    QUrl directoryAnswer;
    QList<QUrl> selectedFilesAnswer;
    bool showAnswer = true;

    void emitAccept() { Q_EMIT accept(); }
    void emitReject() { Q_EMIT reject(); }

    void exec() override;
    bool show(
        Qt::WindowFlags windowFlags, Qt::WindowModality windowModality, QWindow *parent) override;
    void hide() override;

    // Answers opposite to what the portal helper gives, so passing these on would show.
    bool defaultNameFilterDisables() const override;
    void setDirectory(const QUrl &directory) override;
    QUrl directory() const override;
    void selectFile(const QUrl &filename) override;
    QList<QUrl> selectedFiles() const override;
    void setFilter() override;
    void selectMimeTypeFilter(const QString &filter) override;
    void selectNameFilter(const QString &filter) override;
    QString selectedMimeTypeFilter() const override;
    QString selectedNameFilter() const override;

private:
    void record(const QString &call) const;

    const QString m_name;
    mutable QVector<Call> m_calls;
};

#endif // RECORDINGFILEDIALOGHELPER_H
