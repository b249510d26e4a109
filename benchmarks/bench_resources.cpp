// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// What thousands of dialogs leave behind: resident memory, objects and match rules.
#include "benchcommon.h"
#include "busstats.h"
#include "objectcounter.h"
#include "plugindialog.h"
#include "processmemory.h"
#include "rawportalclient.h"

#include <QtDBus/QDBusConnection>
#include <qpa/qplatformdialoghelper.h>

#include <memory>

namespace Bench {

namespace {

// What tells the modes apart is how long the dialog's object lives: one helper reused for every
// dialog, a helper made and destroyed for each, or one raw client that goes round the platform
// helper altogether.
enum class ResourceMode { OneHelper, NewHelper, Raw };

// Gives both the benchmark's name and the label of its samples, so the two stay in step. The
// switch has no default, which lets a compiler warn when a new mode is not handled.
QString modeName(ResourceMode mode)
{
    switch (mode) {
    case ResourceMode::OneHelper:
        return QStringLiteral("plugin-one-helper");
    case ResourceMode::NewHelper:
        return QStringLiteral("plugin-new-helper");
    case ResourceMode::Raw:
        return QStringLiteral("raw-client");
    }
    return QString();
}

// Takes a baseline after a warm-up, then runs dialogs up to growing totals and records at each how
// far memory, objects and match rules have moved from it.
void resourceGrowth(benchmark::State &state, ResourceMode mode)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString uniqueName = bus.baseService();
    std::unique_ptr<QPlatformFileDialogHelper> shared;
    if (mode == ResourceMode::OneHelper) {
        shared.reset(PluginDialog::createHelper());
        shared->setOptions(PluginDialog::openOptions());
    }
    RawPortalClient client;

    auto dialog = [&]() -> bool {
        QList<QUrl> files;
        switch (mode) {
        case ResourceMode::OneHelper:
            files = PluginDialog::run(shared.get());
            break;
        // This helper is destroyed at the end of the case, before settle() runs and before
        // anything is counted, so what remains was left behind by a finished dialog.
        case ResourceMode::NewHelper: {
            std::unique_ptr<QPlatformFileDialogHelper> helper(PluginDialog::createHelper());
            helper->setOptions(PluginDialog::openOptions());
            files = PluginDialog::run(helper.get());
            break;
        }
        case ResourceMode::Raw:
            files = client.openFile();
            break;
        }
        PluginDialog::settle();
        return chosenOne(files);
    };

    for (auto _ : state) {
        // Whatever is made once per process (the bus layer's caches, the MIME database,
        // the allocator's arenas) is made before the baseline is taken.
        for (int i = 0; i < 50; ++i)
            dialog();
        BusStats::flush(bus);
        const qint64 rss0 = ProcessMemory::residentKiB();
        const qint64 objects0 = ObjectCounter::liveObjects();
        const int rules0 = busStats->matchRules(uniqueName);

        // Powers of ten below the total, then the total itself: 5000 gives 10, 100, 1000, 5000.
        // The strict comparison keeps 1000 from being listed twice when it is the total.
        std::vector<int> points;
        for (int point = 10; point < settings.dialogs; point *= 10)
            points.push_back(point);
        points.push_back(settings.dialogs);

        // Runs on across the points: going from 10 to 100 takes 90 more dialogs.
        int done = 0;
        ResourceSample last {};
        for (int point : points) {
            while (done < point) {
                if (!dialog()) {
                    fail(state, "a dialog did not end with the file chosen");
                    return;
                }
                ++done;
            }
            BusStats::flush(bus);
            // Differences are from the baseline, not from the point before. rules0 is kept as an
            // absolute count.
            last = { modeName(mode), done, ProcessMemory::residentKiB() - rss0,
                ObjectCounter::liveObjects() - objects0, busStats->matchRules(uniqueName) - rules0,
                rules0 };
            results.resources.push_back(last);
        }
        state.counters["dialogs"] = done;
        state.counters["rss_growth_KiB"] = double(last.rssGrowthKiB);
        // Growth of 500 KiB over 5000 dialogs gives 100.
        state.counters["KiB_per_1000"] = 1000.0 * double(last.rssGrowthKiB) / done;
        state.counters["objects_left"] = double(last.objectsDelta);
        state.counters["match_rules_left"] = last.matchRulesDelta;
        state.counters["match_rules_held"] = rules0;
    }
}

} // namespace

void registerResources()
{
    for (ResourceMode mode :
        { ResourceMode::OneHelper, ResourceMode::NewHelper, ResourceMode::Raw }) {
        const QByteArray name = "Resources/" + modeName(mode).toLatin1();
        // One iteration is the whole series; a second would add its samples to the same results,
        // against a later baseline.
        benchmark::RegisterBenchmark(name.constData(), resourceGrowth, mode)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace Bench
