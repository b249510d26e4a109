// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#pragma once

#include "demooptions.h"

#include <QtCore/QPointer>
#include <QtWidgets/QMainWindow>

class QFileDialog;
class QPlainTextEdit;

// The demo's main window: one button per kind of file dialog, and a log of what came back.
// It is the parent of every dialog it opens, so the portal's dialog sits on top of it.
class DemoWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit DemoWindow(const DemoOptions &options, QWidget *parent = nullptr);

    // Opens the dialog for the action; blocking with exec() unless the options ask for open().
    // Once it has ended, the same dialog object is shown again for each of the actions in then.
    void runDialog(DemoOptions::Action action, const QList<DemoOptions::Action> &then = {});
    // Destroys the dialog that is open, if any, as an application does that closes a window
    // while its dialog is up; a non-blocking dialog only.
    void destroyDialog();
    // Ends the dialog that is open with reject(), as an application's timer or signal does;
    // false when none is open.
    bool rejectDialog();

Q_SIGNALS:
    // For every showing; more is true when the same dialog is shown again afterwards.
    void dialogFinished(bool accepted, const QStringList &files, bool more);

private:
    QFileDialog *makeDialog();
    void setUp(QFileDialog *dialog, DemoOptions::Action action);
    void finishShowing(QFileDialog *dialog, bool accepted, bool more);

    DemoOptions m_options;
    QPlainTextEdit *m_log = nullptr;
    QPointer<QFileDialog> m_openDialog;
    QList<DemoOptions::Action> m_then;
};
