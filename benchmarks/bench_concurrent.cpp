// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// Dialogs open at once: K dialogs shown, the portal holds every Response until all K calls
// have come, then answers them together. What a dialog costs should not grow with the number
// of dialogs open beside it. The plugin, and libportal beside it when it is built.
#include "benchcommon.h"
#include "fakeportalprocess.h"
#include "plugindialog.h"
#include "roundtripclient.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <qpa/qplatformdialoghelper.h>

#include <functional>
#include <memory>

namespace Bench {

namespace {

const int openCounts[] = { 1, 10, 100 };

// K helpers of the plugin, shown one after the other and left to end on their own, as an
// application with K non-modal file dialogs has them.
class PluginBatch
{
public:
    bool make(int count)
    {
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<QPlatformFileDialogHelper> helper(PluginDialog::createHelper());
            if (!helper)
                return false;
            helper->setOptions(PluginDialog::openOptions());
            QObject::connect(helper.get(), &QPlatformDialogHelper::accept, &m_context,
                [this] { ++m_ended; });
            QObject::connect(helper.get(), &QPlatformDialogHelper::reject, &m_context,
                [this] { ++m_ended; });
            m_helpers.push_back(std::move(helper));
        }
        return true;
    }

    std::vector<QList<QUrl>> run()
    {
        m_ended = 0;
        for (const auto &helper : m_helpers) {
            if (!helper->show(Qt::Dialog, Qt::NonModal, nullptr))
                return {};
        }
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        const int count = int(m_helpers.size());
        while (m_ended < count && clock.elapsed() < 10000)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        std::vector<QList<QUrl>> files;
        for (const auto &helper : m_helpers)
            files.push_back(helper->selectedFiles());
        PluginDialog::settle();
        return files;
    }

private:
    QObject m_context;
    std::vector<std::unique_ptr<QPlatformFileDialogHelper>> m_helpers;
    int m_ended = 0;
};

using Batch = std::function<std::vector<QList<QUrl>>()>;

bool allChosen(const std::vector<QList<QUrl>> &files, int count)
{
    if (int(files.size()) != count)
        return false;
    for (const QList<QUrl> &one : files) {
        if (!chosenOne(one))
            return false;
    }
    return true;
}

void openAtOnce(benchmark::State &state, const QString &client, int count)
{
    PluginBatch plugin;
    RoundTripClientPtr peer;
    Batch batch;
    if (client == QLatin1String("plugin")) {
        if (!plugin.make(count)) {
            fail(state, "the platform theme gives no file dialog helper");
            return;
        }
        batch = [&plugin] { return plugin.run(); };
    } else {
#ifdef PORTAL_BENCH_LIBPORTAL
        QString why;
        peer = makeLibportalClient(&why);
        if (!peer) {
            const QByteArray message = ("libportal: " + why).toLocal8Bit();
            std::fprintf(stderr, "portal_bench: left out %s\n", message.constData());
            state.SkipWithError(message.constData());
            return;
        }
        batch = [&peer, count] { return peer->openFilesAtOnce(count); };
#endif
    }
    if (!fakePortal->setAnswer(1, count)) {
        fail(state, "the fake portal did not take its answer");
        return;
    }
    // A warm-up batch first: the first dialog of a process may make what every later one
    // shares (the bus layer's caches, a subscription kept for the application).
    bool ok = allChosen(batch(), count);
    std::vector<double> &perDialog = results.concurrentNs[client][count];
    for (auto _ : state) {
        if (!ok)
            break;
        const Clock::time_point start = Clock::now();
        ok = allChosen(batch(), count);
        perDialog.push_back(elapsedNs(start) / count);
    }
    if (!fakePortal->setAnswer(1, 0))
        ok = false;
    if (!ok) {
        fail(state, "a dialog open beside others did not end with the file chosen");
        return;
    }
    state.counters["open"] = count;
    state.counters["median_us_per_dialog"] = median(perDialog) / 1000;
    state.SetItemsProcessed(state.iterations() * count);
}

} // namespace

void registerConcurrent()
{
    QStringList clients { QStringLiteral("plugin") };
#ifdef PORTAL_BENCH_LIBPORTAL
    clients << QStringLiteral("libportal");
#endif
    // The name says how many are open at once; iterations are batches, so that every case
    // runs settings.concurrentDialogs dialogs.
    for (const QString &client : qAsConst(clients)) {
        for (int count : openCounts) {
            const QByteArray name = "Concurrent/" + client.toLatin1() + "/open:"
                + QByteArray::number(count);
            benchmark::RegisterBenchmark(name.constData(), openAtOnce, client, count)
                ->Iterations(std::max(1, settings.concurrentDialogs / count))
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

} // namespace Bench
