// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// The dialog round trip: the plugin beside the raw exchange and the steps a careful client
// may add to it, one client at a time and all of them interleaved.
#include "benchcommon.h"
#include "plugindialog.h"
#include "rawportalclient.h"

#include <qpa/qplatformdialoghelper.h>

#include <ctime>
#include <memory>

namespace Bench {

namespace {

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

double processCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

void roundTripPlugin(benchmark::State &state)
{
    std::unique_ptr<QPlatformFileDialogHelper> helper(PluginDialog::createHelper());
    if (!helper) {
        fail(state, "the platform theme gives no file dialog helper");
        return;
    }
    helper->setOptions(PluginDialog::openOptions());
    for (auto _ : state) {
        const QList<QUrl> files = PluginDialog::run(helper.get());
        PluginDialog::settle();
        if (!chosenOne(files)) {
            fail(state, "the dialog did not end with the file chosen");
            break;
        }
    }
}

void roundTripRaw(benchmark::State &state, RawPortalClient::Extras extras)
{
    RawPortalClient client(extras);
    for (auto _ : state) {
        const QList<QUrl> files = client.openFile();
        PluginDialog::settle();
        if (!chosenOne(files)) {
            fail(state, "the raw exchange did not end with the file chosen");
            break;
        }
    }
}

// Every client in turn, one dialog each, the order rotating: on a shared machine the load
// changes from second to second, and only dialogs taken side by side compare fairly.
void roundTripInterleaved(benchmark::State &state)
{
    std::unique_ptr<QPlatformFileDialogHelper> helper(PluginDialog::createHelper());
    if (!helper) {
        fail(state, "the platform theme gives no file dialog helper");
        return;
    }
    helper->setOptions(PluginDialog::openOptions());
    std::vector<std::unique_ptr<RawPortalClient>> raw;
    std::vector<QString> names { QStringLiteral("plugin") };
    for (RawPortalClient::Extras extras : rawVariants) {
        raw.emplace_back(new RawPortalClient(extras));
        names.push_back(variantName(extras));
    }
    const size_t clients = names.size();
    size_t first = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < clients; ++k) {
            const size_t client = (first + k) % clients;
            const double cpuStart = processCpuNs();
            const Clock::time_point start = Clock::now();
            const QList<QUrl> files
                = client == 0 ? PluginDialog::run(helper.get()) : raw[client - 1]->openFile();
            PluginDialog::settle();
            results.roundTripNs[names[client]].push_back(elapsedNs(start));
            results.roundTripCpuNs[names[client]].push_back(processCpuNs() - cpuStart);
            if (!chosenOne(files)) {
                fail(state, "a dialog did not end with the file chosen");
                return;
            }
        }
        first = (first + 1) % clients;
    }
    const double plugin = median(results.roundTripNs[names[0]]);
    const double floor = median(results.roundTripNs[names[1]]);
    state.counters["plugin_median_us"] = plugin / 1000;
    state.counters["raw_median_us"] = floor / 1000;
    state.counters["ratio"] = floor > 0 ? plugin / floor : 0;
}

} // namespace

void registerRoundTrip()
{
    // One client at a time (for callgrind and Google Benchmark's own figures), then all
    // interleaved (for the medians, the ratio and the distribution).
    benchmark::RegisterBenchmark("RoundTrip/plugin", roundTripPlugin)
        ->Iterations(settings.roundTrips)
        ->Repetitions(settings.roundTripRepetitions)
        ->Unit(benchmark::kMicrosecond);
    for (RawPortalClient::Extras extras : rawVariants) {
        const QByteArray name = "RoundTrip/" + variantName(extras).toLatin1();
        benchmark::RegisterBenchmark(name.constData(), roundTripRaw, extras)
            ->Iterations(settings.roundTrips)
            ->Repetitions(settings.roundTripRepetitions)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("RoundTrip/interleaved", roundTripInterleaved)
        ->Iterations(settings.interleavedRounds)
        ->Unit(benchmark::kMicrosecond);
}

} // namespace Bench
