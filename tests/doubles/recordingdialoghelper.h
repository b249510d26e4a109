// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef RECORDINGDIALOGHELPER_H
#define RECORDINGDIALOGHELPER_H

#include <qpa/qplatformdialoghelper.h>

// A dialog helper of some other kind than a file dialog; only its identity matters.
class RecordingDialogHelper : public QPlatformDialogHelper
{
    Q_OBJECT

public:
    void exec() override { }
    bool show(Qt::WindowFlags, Qt::WindowModality, QWindow *) override { return false; }
    void hide() override { }
};

#endif // RECORDINGDIALOGHELPER_H
