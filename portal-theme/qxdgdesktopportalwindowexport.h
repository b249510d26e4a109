// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALWINDOWEXPORT_H
#define QXDGDESKTOPPORTALWINDOWEXPORT_H

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QWindow>

QT_BEGIN_NAMESPACE

// A window's toplevel exported with xdg-foreign, for the portal's "parent_window" on Wayland:
// "wayland:HANDLE", with the handle the compositor named, or "" where the window cannot be
// exported (no window, not shown, a popup or tool tip, no exporter, a shell that is not known to
// be xdg-shell). The compositor's answer is taken as Qt's own dispatch of the display delivers
// it; nothing here waits for it. The handle stays valid exactly as long as this object, or until
// releaseAll().
class QXdgDesktopPortalWindowExport : public QObject
{
    Q_OBJECT

public:
    // Whether the parent window of this platform is named by an export: the wayland platform,
    // with support for it built in.
    static bool isPlatformSupported();

    // Exports window's toplevel; the answer comes through parentWindowKnown(), from the event
    // loop, once.
    QXdgDesktopPortalWindowExport(QWindow *window, QObject *parent);
    ~QXdgDesktopPortalWindowExport() override;

    // Unexports: the handle is no longer valid, and nothing is emitted any more.
    void release();

    // Releases every export and what the exports share, before Qt disconnects the display
    // (the theme goes first). Exports made later start afresh.
    static void releaseAll();

Q_SIGNALS:
    // "wayland:HANDLE", or "" when the window cannot be exported.
    void parentWindowKnown(const QString &parentWindow);

private:
    friend struct QXdgDesktopPortalWaylandClient;
    void takeHandle(const char *handle);
    void fail(const char *why);
    void exportSurface();

    // The window, until its surface is exported: Qt makes a new surface each time it is shown.
    QPointer<QWindow> m_window;
    void *m_exported = nullptr; // zxdg_exported_v1 or _v2, while it lives
    bool m_done = false; // answered, or released
    bool m_released = false;
};

QT_END_NAMESPACE

#endif // QXDGDESKTOPPORTALWINDOWEXPORT_H
