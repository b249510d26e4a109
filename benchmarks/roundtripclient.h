// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef ROUNDTRIPCLIENT_H
#define ROUNDTRIPCLIENT_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>
#include <vector>

// One client of the portal's file chooser in the round-trip benchmark: the plugin, the raw
// QtDBus exchange, or a peer written with another library (libdbus, libportal, GTK).
class RoundTripClient
{
public:
    virtual ~RoundTripClient();

    // One dialog to its end: the files chosen (empty when it did not end with a choice).
    virtual QList<QUrl> openFile() = 0;

    // The unique name of the bus connection the client's dialogs go over.
    virtual QString uniqueName() const = 0;

    // Asks the bus daemon, over that connection, whether `name` has an owner, and waits for
    // the answer: the daemon has then taken everything the client sent before. The bus
    // monitor uses the call as a marker between dialogs.
    virtual bool askBus(const QString &name) = 0;

    // Dialogs opened together and left to end on their own.
    class OpenDialogs
    {
    public:
        virtual ~OpenDialogs();
        // Runs the event loop until every one has ended, ten seconds at most: the files each
        // reports, in the order they were opened.
        virtual std::vector<QList<QUrl>> wait() = 0;
    };
    // Opens count dialogs and returns at once; null when the client does not take part.
    virtual std::unique_ptr<OpenDialogs> openFiles(int count);
};

// Each peer is optional; a factory gives null, and says why, when the peer cannot run here.
using RoundTripClientPtr = std::unique_ptr<RoundTripClient>;

#ifdef PORTAL_BENCH_LIBDBUS
RoundTripClientPtr makeLibdbusClient(QString *why);
#endif
#ifdef PORTAL_BENCH_LIBPORTAL
RoundTripClientPtr makeLibportalClient(QString *why);
#endif
#ifdef PORTAL_BENCH_GTK
// display: the X server GTK opens (the benchmark's own Xvfb).
RoundTripClientPtr makeGtkClient(const QByteArray &display, QString *why);
#endif

#endif // ROUNDTRIPCLIENT_H
