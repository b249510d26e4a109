// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fuzzharness.h"

#include "portalsink.h"
#include "privatebus.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <qpa/qplatformdialoghelper.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Builds one process-wide bus, application and portal, then drives the event loop until a dialog's
// call arrives or the wait runs out. Except for fail(), the other functions need initialize()
// first, since they dereference the shared portal pointer unchecked. showAndTakeCall() waits
// through waitUntil(), and failures end in fail(), which aborts.
PrivateBus *bus = nullptr;
QCoreApplication *app = nullptr;
PortalSink *portal = nullptr;

// Runs at exit(), but not after abort(), which skips such handlers. The portal goes first, so its
// connection closes before the bus is stopped.
void shutDown()
{
    delete portal;
    portal = nullptr;
    if (bus)
        bus->stop();
}

} // namespace

namespace FuzzHarness {

void initialize(int *argc, char ***argv)
{
    if (app)
        return;
    bus = new PrivateBus;
    if (!bus->startAsSessionBus())
        fail(QStringLiteral("could not start a private dbus-daemon"));
    // The application is never destroyed: the fuzzer ends the process with exit().
    app = new QCoreApplication(*argc, *argv);
    portal = new PortalSink;
    if (!portal->start(bus->address()))
        fail(QStringLiteral("could not put the portal on the private bus"));
    atexit(shutDown);
}

PortalSink &sink()
{
    return *portal;
}

void waitUntil(const std::function<bool()> &done, const char *what)
{
    bool late = false;
    // Only a safety net: every wait here ends in well under a second unless something hangs.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &guard, [&late] { late = true; });
    guard.start(30000);
    while (!done()) {
        if (late)
            fail(QStringLiteral("waited in vain: %1").arg(QLatin1String(what)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Messages libdbus has already read off the socket no longer wake the notifier, so they
        // are collected here.
        portal->pump();
    }
}

void settle()
{
    portal->pump();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // With no event loop running, processEvents() leaves deleteLater() objects alone, so their
    // deletion is forced.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void fail(const QString &what)
{
    fprintf(stderr, "FUZZ FINDING: %s\n", qPrintable(what));
    fflush(stderr);
    abort();
}

DBusMessage *showAndTakeCall(QPlatformDialogHelper *dialog, Qt::WindowModality modality, Ends &ends)
{
    // Connected before show(), so an end signalled during it counts too. The lambdas hold ends by
    // reference: it must outlive the dialog's signals.
    QObject::connect(dialog, &QPlatformDialogHelper::accept, dialog, [&ends] { ++ends.accepted; });
    QObject::connect(dialog, &QPlatformDialogHelper::reject, dialog, [&ends] { ++ends.rejected; });
    if (!dialog->show(Qt::Dialog, modality, nullptr))
        fail(QStringLiteral("show() failed without a fallback"));

    PortalSink &portal = sink();
    waitUntil([&] { return portal.hasCall() || ends.total() > 0; }, "the call to reach the portal");
    DBusMessage *call = portal.takeCall();
    if (!call)
        fail(QStringLiteral("the dialog ended without asking the portal"));
    return call;
}

} // namespace FuzzHarness
