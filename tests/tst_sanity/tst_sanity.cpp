/*
 * Drives the platform theme's native file dialog helper directly, without QFileDialog, from
 * creation through show() to a single reject() signal, with the session bus connected.
 */
#include "testmain.h"
#include <QtGui/QGuiApplication>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>
#include <qpa/qplatformdialoghelper.h>
#include <QtDBus/QDBusConnection>
#include <QSignalSpy>

class tst_Sanity : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loaded()
    {
        QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
        QVERIFY(theme->usePlatformNativeDialog(QPlatformTheme::FileDialog));
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        qDebug() << QDBusConnection::sessionBus().baseService() << qgetenv("DBUS_SESSION_BUS_ADDRESS");
        auto *h = static_cast<QPlatformFileDialogHelper *>(theme->createPlatformDialogHelper(QPlatformTheme::FileDialog));
        h->setOptions(QFileDialogOptions::create());
        // Connected before show(), so that a rejection emitted during that call is counted too.
        QSignalSpy rej(h, SIGNAL(reject()));
        QVERIFY(h->show(Qt::Dialog, Qt::ApplicationModal, nullptr));
        // show() can return true before the rejection comes, so this keeps events running while it
        // waits.
        QTRY_COMPARE(rej.count(), 1);
        h->exec(); // nothing pending: returns
        delete h;
    }
};
PORTAL_TEST_MAIN(tst_Sanity)
#include "tst_sanity.moc"
