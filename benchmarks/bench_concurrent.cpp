// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// Dialogs open at once, K of them, in two ways: K shown together and answered together once
// the portal has all K calls (batch), and one dialog after the other while K - 1 others stay
// open, unanswered, beside it (beside). What a dialog costs should not grow with the number of
// dialogs open with it. The plugin, and libportal beside it when it is built.
#include "benchcommon.h"
#include "fakeportalprocess.h"
#include "plugindialog.h"
#include "roundtripclient.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <qpa/qplatformdialoghelper.h>

#include <cstdio>
#include <memory>

namespace Bench {

namespace {

const int openCounts[] = { 1, 10, 100 };

enum class Way { Batch, Beside };

// Helpers of the plugin shown one after the other and left to end on their own, as an
// application with several non-modal file dialogs has them. Made once, shown again each time.
class PluginDialogs
{
public:
    bool make(int count)
    {
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<QPlatformFileDialogHelper> helper(PluginDialog::createHelper());
            if (!helper)
                return false;
            helper->setOptions(PluginDialog::openOptions());
            QObject::connect(
                helper.get(), &QPlatformDialogHelper::accept, &m_context, [this] { ++m_ended; });
            QObject::connect(
                helper.get(), &QPlatformDialogHelper::reject, &m_context, [this] { ++m_ended; });
            m_helpers.push_back(std::move(helper));
        }
        return true;
    }

    bool open()
    {
        m_ended = 0;
        for (const auto &helper : m_helpers) {
            if (!helper->show(Qt::Dialog, Qt::NonModal, nullptr))
                return false;
        }
        return true;
    }

    std::vector<QList<QUrl>> wait()
    {
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        while (m_ended < int(m_helpers.size()) && clock.elapsed() < 10000)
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

// One client's dialogs, whichever library they go through.
class Client
{
public:
    virtual ~Client() = default;
    // Opens count dialogs (a count made once, the same each time) and returns at once.
    virtual bool open(int count) = 0;
    virtual std::vector<QList<QUrl>> wait() = 0;
    // One dialog to its end, the others left as they are.
    virtual QList<QUrl> one() = 0;
};

class PluginClient : public Client
{
public:
    bool make(int count)
    {
        m_helper.reset(PluginDialog::createHelper());
        if (!m_helper)
            return false;
        m_helper->setOptions(PluginDialog::openOptions());
        return m_dialogs.make(count);
    }
    bool open(int) override { return m_dialogs.open(); }
    std::vector<QList<QUrl>> wait() override { return m_dialogs.wait(); }
    QList<QUrl> one() override
    {
        const QList<QUrl> files = PluginDialog::run(m_helper.get());
        PluginDialog::settle();
        return files;
    }

private:
    PluginDialogs m_dialogs;
    std::unique_ptr<QPlatformFileDialogHelper> m_helper;
};

class PeerClient : public Client
{
public:
    explicit PeerClient(RoundTripClientPtr peer) : m_peer(std::move(peer)) { }
    bool open(int count) override
    {
        m_open = m_peer->openFiles(count);
        return bool(m_open);
    }
    std::vector<QList<QUrl>> wait() override
    {
        std::vector<QList<QUrl>> files = m_open->wait();
        m_open.reset();
        return files;
    }
    QList<QUrl> one() override { return m_peer->openFile(); }

private:
    RoundTripClientPtr m_peer;
    std::unique_ptr<RoundTripClient::OpenDialogs> m_open;
};

bool allChosen(const std::vector<QList<QUrl>> &files, size_t count)
{
    if (files.size() != count)
        return false;
    for (const QList<QUrl> &one : files) {
        if (!chosenOne(one))
            return false;
    }
    return true;
}

std::unique_ptr<Client> makeClient(benchmark::State &state, const QString &name, int count)
{
    if (name == QLatin1String("plugin")) {
        std::unique_ptr<PluginClient> plugin(new PluginClient);
        if (plugin->make(count))
            return plugin;
        fail(state, "the platform theme gives no file dialog helper");
        return nullptr;
    }
#ifdef PORTAL_BENCH_LIBPORTAL
    QString why;
    RoundTripClientPtr peer = makeLibportalClient(&why);
    if (peer)
        return std::unique_ptr<Client>(new PeerClient(std::move(peer)));
    const QByteArray message = ("libportal: " + why).toLocal8Bit();
    std::fprintf(stderr, "portal_bench: left out %s\n", message.constData());
    state.SkipWithError(message.constData());
#endif
    return nullptr;
}

// K shown together, answered together.
bool batches(benchmark::State &state, Client &client, int count, std::vector<double> &perDialog)
{
    if (!fakePortal->setAnswer(1, count))
        return false;
    // A warm-up batch first: the first dialog of a process may make what every later one
    // shares (the bus layer's caches, a subscription kept for the application).
    bool ok = client.open(count) && allChosen(client.wait(), size_t(count));
    for (auto _ : state) {
        if (!ok)
            break;
        const Clock::time_point start = Clock::now();
        ok = client.open(count) && allChosen(client.wait(), size_t(count));
        perDialog.push_back(elapsedNs(start) / count);
    }
    return fakePortal->setAnswer(1, 0) && ok;
}

// One dialog at a time, count - 1 others open beside it.
bool beside(benchmark::State &state, Client &client, int count, std::vector<double> &perDialog)
{
    const int others = count - 1;
    bool ok = chosenOne(client.one()); // the warm-up
    ok = ok && fakePortal->setAnswer(1, 0, others) && client.open(others)
        && fakePortal->waitUntilHeld();
    for (auto _ : state) {
        if (!ok)
            break;
        const Clock::time_point start = Clock::now();
        ok = chosenOne(client.one());
        perDialog.push_back(elapsedNs(start));
    }
    // The others are answered now and end.
    return fakePortal->setAnswer(1, 0) && allChosen(client.wait(), size_t(others)) && ok;
}

void openAtOnce(benchmark::State &state, const QString &name, Way way, int count)
{
    const int made = way == Way::Batch ? count : count - 1;
    const std::unique_ptr<Client> client = makeClient(state, name, made);
    if (!client)
        return;
    const QString wayName = way == Way::Batch ? QStringLiteral("batch") : QStringLiteral("beside");
    std::vector<double> &perDialog = results.concurrentNs[name + QLatin1Char(' ') + wayName][count];
    const bool ok = way == Way::Batch ? batches(state, *client, count, perDialog)
                                      : beside(state, *client, count, perDialog);
    if (!ok) {
        fail(state, "a dialog open beside others did not end with the file chosen");
        return;
    }
    state.counters["open"] = count;
    state.counters["median_us_per_dialog"] = median(perDialog) / 1000;
    state.SetItemsProcessed(state.iterations() * (way == Way::Batch ? count : 1));
}

} // namespace

void registerConcurrent()
{
    QStringList clients { QStringLiteral("plugin") };
#ifdef PORTAL_BENCH_LIBPORTAL
    clients << QStringLiteral("libportal");
#endif
    // The name says how many are open at once. Every case runs settings.concurrentDialogs
    // dialogs: in batches of K (the iterations are batches), or one at a time.
    for (const QString &client : qAsConst(clients)) {
        for (Way way : { Way::Batch, Way::Beside }) {
            for (int count : openCounts) {
                const QByteArray name = "Concurrent/" + client.toLatin1()
                    + (way == Way::Batch ? "/batch:" : "/beside:") + QByteArray::number(count);
                const int iterations = way == Way::Batch ? settings.concurrentDialogs / count
                                                         : settings.concurrentDialogs;
                benchmark::RegisterBenchmark(name.constData(), openAtOnce, client, way, count)
                    ->Iterations(std::max(1, iterations))
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

} // namespace Bench
