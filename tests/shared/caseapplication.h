// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef CASEAPPLICATION_H
#define CASEAPPLICATION_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QGuiApplication>

#include <memory>

// An application object of a test case's own, so that the case's first dialog is the
// application's first. Its theme must be the plugin built here.
class CaseApplication
{
public:
    explicit CaseApplication(const char *name);
    ~CaseApplication();
    CaseApplication(const CaseApplication &) = delete;
    CaseApplication &operator=(const CaseApplication &) = delete;

    // Makes a new application object; empty when its theme is the plugin built here and no
    // other theme plugin is mapped, otherwise says what is wrong.
    QString start();
    void end();
    QGuiApplication *get() const { return m_application.get(); }

private:
    QByteArray m_name;
    int m_argc = 1;
    char *m_argv[2] = { nullptr, nullptr };
    std::unique_ptr<QGuiApplication> m_application;
};

#endif // CASEAPPLICATION_H
