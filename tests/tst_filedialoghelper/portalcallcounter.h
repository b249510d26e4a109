// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef PORTALCALLCOUNTER_H
#define PORTALCALLCOUNTER_H

#include <QtCore/QObject>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusObjectPath>

// Holds the portal's bus name on a connection of its own and counts the file chooser calls
// that reach it; it answers nothing further. Calls from the application's connection arrive
// in the order they were sent, so once a later marker call has come back, any file chooser
// call sent before it has been counted.
class PortalCallCounter : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    PortalCallCounter();
    ~PortalCallCounter() override;

    bool isRegistered() const { return m_registered; }
    int calls() const { return m_calls; }

    // Sends a marker call from the application's connection and waits for its answer.
    bool sync();

public Q_SLOTS:
    QDBusObjectPath OpenFile(
        const QString &parentWindow, const QString &title, const QVariantMap &options);
    QDBusObjectPath SaveFile(
        const QString &parentWindow, const QString &title, const QVariantMap &options);
    void Marker();

private:
    QDBusObjectPath count();

    QDBusConnection m_connection;
    bool m_registered = false;
    int m_calls = 0;
};

#endif // PORTALCALLCOUNTER_H
