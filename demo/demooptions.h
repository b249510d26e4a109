// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#pragma once

#include <QtCore/QList>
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
    // Interactive for a word that names no action.
    static Action actionNamed(const QString &word);

    Action action = Interactive;
    // Shown afterwards with the same dialog object, in order.
    QList<Action> thenActions;
    QString title;
    QString name;
    QString directory;
    QString acceptLabel;
    QString defaultSuffix;
    QString selectedFilter;
    QStringList nameFilters;
    QStringList mimeTypeFilters;
    bool nonBlocking = false;
    bool destroyOnSignal = false;
    bool destroyAtOnce = false;
    bool rejectOnSignal = false;
    bool hideOnSignal = false;
    bool noParent = false;
    bool printThemePlugin = false;
    bool printWindowId = false;
    bool printSelectedFilter = false;
    bool helpRequested = false;
    QString helpText;
};
