// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef PORTALDIALOG_H
#define PORTALDIALOG_H

#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtTest/QSignalSpy>
#include <qpa/qplatformdialoghelper.h>

#include <memory>

class FakePortal;
class QDBusConnection;
class QPlatformTheme;

// A new file dialog helper from the theme (the application's platform theme when null), as
// QFileDialog asks for one; the caller owns it.
QPlatformFileDialogHelper *newFileDialogHelper(QPlatformTheme *theme = nullptr);

// A file dialog helper as QFileDialog holds it, made by the loaded theme (or by the
// theme given), with what it emitted.
struct PortalDialog
{
    std::unique_ptr<QPlatformFileDialogHelper> helper;
    std::unique_ptr<QSignalSpy> accepted;
    std::unique_ptr<QSignalSpy> rejected;

    explicit PortalDialog(QPlatformTheme *theme = nullptr);
    int ends() const { return accepted->count() + rejected->count(); }
    bool show(Qt::WindowModality modality = Qt::ApplicationModal)
    {
        return helper->show(Qt::Dialog, modality, nullptr);
    }
};

// What QFileDialog::setMimeTypeFilters() makes of a type for its name filters.
QString nameFilterOf(const QString &mimeType);

// The match rules the application's connection holds on the bus.
QStringList appMatchRules();

// Each text as a URL, as Qt reads a selection back.
QList<QUrl> urls(const QStringList &texts);

// A whole dialog of its own through the portal, cancelled by it. Everything the portal sent
// before has been handled by the application once it has ended.
bool roundTrip(FakePortal &portal);

// Returns once the bus thread has read everything the bus daemon had for this connection
// when it was called (and queued it for the application's threads).
bool syncWithBus(const QDBusConnection &connection);

// Shows the helper with the application's thread held right after it has sent the call, until
// the portal has handled the call and the bus thread has read all it sent (see SendHold).
void showHeldUntilHandled(QPlatformFileDialogHelper *helper, FakePortal &portal);

#endif // PORTALDIALOG_H
