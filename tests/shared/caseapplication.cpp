// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "caseapplication.h"

#include "loadedplugin.h"

CaseApplication::CaseApplication(const char *name) : m_name(name) { }

CaseApplication::~CaseApplication() = default;

QString CaseApplication::start()
{
    // The application object keeps argc and argv for its lifetime.
    m_argc = 1;
    m_argv[0] = m_name.data();
    m_application.reset(new QGuiApplication(m_argc, m_argv));
    return LoadedPlugin::verifyBuiltThemeLoaded();
}

void CaseApplication::end()
{
    m_application.reset();
}
