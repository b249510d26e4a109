// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// The dialog round trip: the plugin beside the raw exchange, the steps a careful client may
// add to it, and the peers (libdbus by hand, libportal, GTK 3), one client at a time and all
// of them interleaved; then the bus messages of each client's dialogs, counted from the bus.
#include "benchcommon.h"
#include "plugindialog.h"
#include "rawportalclient.h"
#include "roundtripclient.h"
#include "safeportalclient.h"
#ifdef PORTAL_BENCH_LIBDBUS
#include "busmonitor.h"
#endif

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <qpa/qplatformdialoghelper.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <numeric>
#include <random>

RoundTripClient::~RoundTripClient() = default;

RoundTripClient::OpenDialogs::~OpenDialogs() = default;

std::unique_ptr<RoundTripClient::OpenDialogs> RoundTripClient::openFiles(int)
{
    return nullptr;
}

namespace Bench {

namespace {

// The plugin and the raw exchange go over QtDBus's session connection.
class QtDBusClient : public RoundTripClient
{
public:
    QString uniqueName() const override { return QDBusConnection::sessionBus().baseService(); }

    bool askBus(const QString &name) override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("NameHasOwner"));
        call << name;
        return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
    }
};

class PluginClient : public QtDBusClient
{
public:
    explicit PluginClient(QPlatformFileDialogHelper *helper) : m_helper(helper)
    {
        m_helper->setOptions(PluginDialog::openOptions());
    }
    QList<QUrl> openFile() override { return PluginDialog::run(m_helper.get()); }

private:
    std::unique_ptr<QPlatformFileDialogHelper> m_helper;
};

class RawClient : public QtDBusClient
{
public:
    explicit RawClient(RawPortalClient::Extras extras) : m_raw(extras) { }
    QList<QUrl> openFile() override { return m_raw.openFile(); }

private:
    RawPortalClient m_raw;
};

// The floor: the least QtDBus client that is as safe as the plugin.
class FloorClient : public QtDBusClient
{
public:
    QList<QUrl> openFile() override { return m_safe.openFile(); }

private:
    SafePortalClient m_safe;
};

QString variantName(RawPortalClient::Extras extras)
{
    QString name = QStringLiteral("raw");
    if (extras & RawPortalClient::WaitForReply)
        name += QStringLiteral("_reply");
    if (extras & RawPortalClient::WatchOwner)
        name += QStringLiteral("_owner");
    if (extras & RawPortalClient::WatchOwnerSharedRule)
        name += QStringLiteral("_owner_shared_rule");
    return name;
}

const RawPortalClient::Extras rawVariants[] = { RawPortalClient::NoExtra,
    RawPortalClient::WaitForReply, RawPortalClient::WaitForReply | RawPortalClient::WatchOwner,
    RawPortalClient::WaitForReply | RawPortalClient::WatchOwnerSharedRule };

// A client of the benchmark: its name in the figures, how to make it, how often it runs (one
// dialog in every `share` rounds of the interleaved run, and 1/share of the dialogs of the
// others when alone; GTK's dialog costs some thirty times the others'), and whether it is a
// peer that may be left out, with one line, when it cannot run here.
struct ClientKind
{
    QString name;
    std::function<RoundTripClientPtr(QString *why)> make;
    int share = 1;
    bool optional = true;
};

RoundTripClientPtr makePluginClient(QString *why)
{
    QPlatformFileDialogHelper *helper = PluginDialog::createHelper();
    if (!helper) {
        *why = QStringLiteral("the platform theme gives no file dialog helper");
        return nullptr;
    }
    return RoundTripClientPtr(new PluginClient(helper));
}

std::vector<ClientKind> clientKinds()
{
    std::vector<ClientKind> kinds;
    kinds.push_back({ QStringLiteral("plugin"), makePluginClient, 1, false });
    kinds.push_back({ QStringLiteral("qtdbus_floor"),
        [](QString *) { return RoundTripClientPtr(new FloorClient); }, 1, false });
    for (RawPortalClient::Extras extras : rawVariants) {
        kinds.push_back({ variantName(extras),
            [extras](QString *) { return RoundTripClientPtr(new RawClient(extras)); }, 1, false });
    }
#ifdef PORTAL_BENCH_LIBDBUS
    kinds.push_back({ QStringLiteral("libdbus"), makeLibdbusClient });
#endif
#ifdef PORTAL_BENCH_LIBPORTAL
    kinds.push_back({ QStringLiteral("libportal"), makeLibportalClient });
#endif
#ifdef PORTAL_BENCH_GTK
    kinds.push_back({ QStringLiteral("gtk"),
        [](QString *why) { return makeGtkClient(xDisplay, why); }, settings.gtkShare });
#endif
    return kinds;
}

RoundTripClientPtr makeClient(benchmark::State &state, const ClientKind &kind)
{
    QString why;
    RoundTripClientPtr client = kind.make(&why);
    if (client)
        return client;
    const QByteArray message = (kind.name + QStringLiteral(": ") + why).toLocal8Bit();
    if (kind.optional) {
        std::fprintf(stderr, "portal_bench: left out %s\n", message.constData());
        state.SkipWithError(message.constData());
    } else {
        fail(state, "a client of the round trip could not be made");
    }
    return client;
}

double processCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

void roundTripAlone(benchmark::State &state, const ClientKind &kind)
{
    const RoundTripClientPtr client = makeClient(state, kind);
    if (!client)
        return;
    for (auto _ : state) {
        const QList<QUrl> files = client->openFile();
        PluginDialog::settle();
        if (!chosenOne(files)) {
            fail(state, "a dialog did not end with the file chosen");
            break;
        }
    }
}

// The messages of settings.countedDialogs dialogs of each client, taken from a bus monitor:
// everything the client's connection sends and everything the bus passes on to it by name.
void countBusMessages(
    const std::vector<ClientKind> &kinds, const std::vector<RoundTripClientPtr> &clients)
{
#ifdef PORTAL_BENCH_LIBDBUS
    BusMonitor monitor(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    if (!monitor.isValid()) {
        std::fprintf(stderr, "portal_bench: no bus monitor, bus messages not counted: %s\n",
            qPrintable(monitor.error()));
        return;
    }
    for (size_t c = 0; c < clients.size(); ++c) {
        RoundTripClient &client = *clients[c];
        const QString name = client.uniqueName();
        QStringList before;
        QString marker = monitor.nextMarker();
        if (!client.askBus(marker) || !monitor.readUntilMarker(name, marker, &before))
            continue;
        for (int i = 0; i < settings.countedDialogs; ++i) {
            const QList<QUrl> files = client.openFile();
            PluginDialog::settle();
            QStringList messages;
            marker = monitor.nextMarker();
            if (!chosenOne(files) || !client.askBus(marker)
                || !monitor.readUntilMarker(name, marker, &messages)) {
                results.failure = QStringLiteral("the bus messages of a dialog were not counted");
                return;
            }
            results.busMessages[kinds[c].name].push_back(messages);
        }
    }
#else
    Q_UNUSED(kinds)
    Q_UNUSED(clients)
#endif
}

// Every client in turn, one dialog each, in a new order every round: on a shared machine the
// load changes from second to second, and only dialogs taken side by side compare fairly.
void roundTripInterleaved(benchmark::State &state)
{
    std::vector<ClientKind> kinds;
    std::vector<RoundTripClientPtr> clients;
    for (const ClientKind &kind : clientKinds()) {
        QString why;
        RoundTripClientPtr client = kind.make(&why);
        if (client) {
            kinds.push_back(kind);
            clients.push_back(std::move(client));
        } else if (kind.optional) {
            std::fprintf(
                stderr, "portal_bench: left out %s: %s\n", qPrintable(kind.name), qPrintable(why));
        } else {
            fail(state, "a client of the round trip could not be made");
            return;
        }
    }
    // A new order every round, the same in every run: a client's dialog also pays for what the
    // one before it left behind (GLib's worker thread finishing libportal's call, replies still
    // on their way), so no client may always follow the same one.
    std::vector<size_t> order(clients.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 shuffler(1);
    int round = 0;
    for (auto _ : state) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const size_t c : order) {
            if (round % kinds[c].share != 0)
                continue;
            const double cpuStart = processCpuNs();
            const Clock::time_point start = Clock::now();
            const QList<QUrl> files = clients[c]->openFile();
            PluginDialog::settle();
            results.roundTripNs[kinds[c].name].push_back(elapsedNs(start));
            results.roundTripCpuNs[kinds[c].name].push_back(processCpuNs() - cpuStart);
            if (!chosenOne(files)) {
                fail(state, "a dialog did not end with the file chosen");
                return;
            }
        }
        ++round;
    }
    // After the timed rounds: the monitor makes the bus daemon copy every message to it.
    countBusMessages(kinds, clients);

    for (const ClientKind &kind : kinds) {
        const QByteArray counter = kind.name.toLatin1() + "_median_us";
        state.counters[counter.constData()] = median(results.roundTripNs[kind.name]) / 1000;
    }
    const double plugin = median(results.roundTripNs[QStringLiteral("plugin")]);
    const double floor = median(results.roundTripNs[QStringLiteral("qtdbus_floor")]);
    state.counters["ratio"] = floor > 0 ? plugin / floor : 0;
}

} // namespace

void registerRoundTrip()
{
    // One client at a time (for callgrind and Google Benchmark's own figures), then all
    // interleaved (for the medians, the ratio, the distribution and the bus messages).
    for (const ClientKind &kind : clientKinds()) {
        const QByteArray name = "RoundTrip/" + kind.name.toLatin1();
        benchmark::RegisterBenchmark(name.constData(), roundTripAlone, kind)
            ->Iterations(std::max(1, settings.roundTrips / kind.share))
            ->Repetitions(settings.roundTripRepetitions)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("RoundTrip/interleaved", roundTripInterleaved)
        ->Iterations(settings.interleavedRounds)
        ->Unit(benchmark::kMicrosecond);
}

} // namespace Bench
