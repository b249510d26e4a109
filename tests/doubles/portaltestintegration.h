// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef PORTALTESTINTEGRATION_H
#define PORTALTESTINTEGRATION_H

#include <QtCore/QScopedPointer>
#include <qpa/qplatformintegration.h>

class PortalTestScreen;

class PortalTestIntegration : public QPlatformIntegration
{
public:
    PortalTestIntegration();
    ~PortalTestIntegration() override;

    void initialize() override;
    bool hasCapability(Capability cap) const override;

    QPlatformWindow *createPlatformWindow(QWindow *window) const override;
    QPlatformBackingStore *createPlatformBackingStore(QWindow *window) const override;
    QAbstractEventDispatcher *createEventDispatcher() const override;
    QPlatformFontDatabase *fontDatabase() const override;

    // The comma-separated names in PORTALTEST_THEME_NAMES, read afresh at each call.
    QStringList themeNames() const override;
    // A RecordingTheme for names that start with "integration-", otherwise none.
    QPlatformTheme *createPlatformTheme(const QString &name) const override;

private:
    PortalTestScreen *m_screen = nullptr;
    QScopedPointer<QPlatformFontDatabase> m_fontDatabase;
};

#endif // PORTALTESTINTEGRATION_H
