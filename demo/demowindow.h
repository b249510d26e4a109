// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#pragma once

#include "demooptions.h"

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
    void runDialog(DemoOptions::Action action);

Q_SIGNALS:
    void dialogFinished(bool accepted, const QStringList &files);

private:
    QFileDialog *makeDialog(DemoOptions::Action action);
    void finishDialog(QFileDialog *dialog, bool accepted);

    DemoOptions m_options;
    QPlainTextEdit *m_log = nullptr;
};
