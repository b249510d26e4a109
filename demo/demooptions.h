// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

// What one run of the demo asks of the file dialog, from its command line.
class DemoOptions
{
public:
    enum Action { Interactive, Open, OpenMany, Save, Folder };

    // Returns an error message for the user, or an empty string.
    QString parse(const QStringList &arguments);

    static QString actionName(Action action);

    Action action = Interactive;
    QString title;
    QString name;
    QString directory;
    QString acceptLabel;
    QStringList nameFilters;
    QStringList mimeTypeFilters;
    bool nonBlocking = false;
    bool printThemePlugin = false;
    bool printWindowId = false;
    bool helpRequested = false;
    QString helpText;
};
