// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "portaldialog.h"

#include "fakeportal.h"
#include "sendhold.h"

#include <QtCore/QMimeDatabase>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtGui/private/qguiapplication_p.h>
#include <QtTest/QTest>
#include <qpa/qplatformtheme.h>

// Makes file dialog helpers from a theme and gives tests fixed points at which bus traffic is
// known to have arrived. PortalDialog pairs a helper with spies on its two outcomes, and
// roundTrip() uses one as a probe. syncWithBus() covers only what the bus thread has read, and
// showHeldUntilHandled() builds on it.
QPlatformFileDialogHelper *newFileDialogHelper(QPlatformTheme *theme)
{
    if (!theme)
        theme = QGuiApplicationPrivate::platformTheme();
    return static_cast<QPlatformFileDialogHelper *>(
        theme->createPlatformDialogHelper(QPlatformTheme::FileDialog));
}

PortalDialog::PortalDialog(QPlatformTheme *theme) : helper(newFileDialogHelper(theme))
{
    // Until this is set, the helper's options() is a null pointer.
    helper->setOptions(QFileDialogOptions::create());
    accepted.reset(new QSignalSpy(helper.get(), SIGNAL(accept())));
    rejected.reset(new QSignalSpy(helper.get(), SIGNAL(reject())));
}

QString nameFilterOf(const QString &mimeType)
{
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    // A type with the comment "Text" and the globs *.txt and *.asc gives "Text (*.txt *.asc)".
    return type.comment() + QStringLiteral(" (") + type.globPatterns().join(QLatin1Char(' '))
        + QLatin1Char(')');
}

QStringList appMatchRules()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return FakePortal::matchRules(bus, bus.baseService());
}

QList<QUrl> urls(const QStringList &texts)
{
    QList<QUrl> result;
    result.reserve(texts.size());
    for (const QString &text : texts)
        result.append(QUrl(text, QUrl::TolerantMode));
    return result;
}

bool roundTrip(FakePortal &portal)
{
    FakePortal::Behaviour cancel;
    cancel.response = 2;
    // The queue is served in order, so a behaviour still waiting in it would go to the probe
    // instead of this one.
    portal.enqueueBehaviour(cancel);
    PortalDialog probe;
    if (!probe.show())
        return false;
    // False as well when no rejection comes before qWaitFor's default timeout.
    return QTest::qWaitFor([&] { return probe.rejected->count() == 1; })
        && probe.accepted->count() == 0;
}

bool syncWithBus(const QDBusConnection &connection)
{
    // The daemon answers in turn, so its answer comes behind whatever it had queued for us.
    const QDBusMessage getId = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    return connection.call(getId).type() == QDBusMessage::ReplyMessage;
}

void showHeldUntilHandled(QPlatformFileDialogHelper *helper, FakePortal &portal)
{
    // Taken before show(), so the target is the call about to be sent: after 2 calls it waits for
    // the third.
    const int calls = portal.callCount() + 1;
    SendHold hold([&portal, calls] {
        QVERIFY(portal.waitForHandledCalls(calls, 10000));
        // Has to follow the wait: by then the portal's messages are at the daemon, so the GetId
        // answer queues behind them.
        QVERIFY(syncWithBus(QDBusConnection::sessionBus()));
    });
    QVERIFY(helper->show(Qt::Dialog, Qt::ApplicationModal, nullptr));
    QVERIFY(hold.held());
}
