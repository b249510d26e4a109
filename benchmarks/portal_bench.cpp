// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// What a portal file dialog costs an application, beside the least that QtDBus allows.
//
// Everything runs against a fake portal in a process of its own on a private bus; the
// platform theme is loaded by the toolkit's own plugin loader from this build and proven to be
// the file built here. Besides Google Benchmark's own output, the figures behind the plots go
// to --out-dir as CSV files, with a summary.
#include "busstats.h"
#include "fakeportalprocess.h"
#include "loadedplugin.h"
#include "objectcounter.h"
#include "plugindialog.h"
#include "privatebus.h"
#include "processmemory.h"
#include "rawportalclient.h"
#include "xvfbserver.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeDatabase>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtGui/QGuiApplication>
#include <qpa/qplatformdialoghelper.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

const QString chosenUri = QStringLiteral("file:///tmp/bench-chosen.txt");

struct Settings
{
    bool smoke = false;
    QString outDir;
    int roundTrips = 2000; // per repetition, one client at a time
    int roundTripRepetitions = 1;
    int interleavedRounds = 5000; // one dialog of every client each
    int dialogs = 10000;
    int startupRuns = 60; // per mode
    int callgrindRuns = 0; // per mode
    QString startupProbe = QStringLiteral(STARTUP_PROBE);
};

struct ResourceSample
{
    QString mode;
    int dialogs;
    qint64 rssGrowthKiB;
    qint64 objectsDelta;
    int matchRulesDelta;
};

struct Results
{
    // By client ("plugin", "raw", and the raw exchange with the steps a careful client may
    // add): wall-clock time and CPU time of this process (all threads) per dialog, taken with
    // the clients interleaved dialog by dialog.
    std::map<QString, std::vector<double>> roundTripNs;
    std::map<QString, std::vector<double>> roundTripCpuNs;
    std::vector<ResourceSample> resources;
    // By platform plugin: starts with the portal theme and with no platform theme.
    struct StartUp
    {
        std::vector<double> pluginNs;
        std::vector<double> noneNs;
        std::vector<qint64> pluginInstructions;
        std::vector<qint64> noneInstructions;
    };
    std::map<QByteArray, StartUp> startUp;
    QString failure;
};

Settings settings;
Results results;
BusStats *busStats = nullptr;
QByteArray xDisplay; // empty: no X server, start-up is measured on offscreen only

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

qint64 median(std::vector<qint64> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double elapsedNs(Clock::time_point since)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - since).count();
}

void fail(benchmark::State &state, const char *why)
{
    if (results.failure.isEmpty())
        results.failure = QString::fromLatin1(why);
    state.SkipWithError(why);
}

bool chosenOne(const QList<QUrl> &files)
{
    return files.size() == 1 && files.constFirst() == QUrl(chosenUri);
}

// --- round trip -------------------------------------------------------------------------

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

// --- resources --------------------------------------------------------------------------

enum class ResourceMode { OneHelper, NewHelper, Raw };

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

        std::vector<int> points;
        for (int point = 10; point < settings.dialogs; point *= 10)
            points.push_back(point);
        points.push_back(settings.dialogs);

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
            last = { modeName(mode), done, ProcessMemory::residentKiB() - rss0,
                ObjectCounter::liveObjects() - objects0,
                busStats->matchRules(uniqueName) - rules0 };
            results.resources.push_back(last);
        }
        state.counters["dialogs"] = done;
        state.counters["rss_growth_KiB"] = double(last.rssGrowthKiB);
        state.counters["KiB_per_1000"] = 1000.0 * double(last.rssGrowthKiB) / done;
        state.counters["objects_left"] = double(last.objectsDelta);
        state.counters["match_rules_left"] = last.matchRulesDelta;
    }
}

// --- request assembly -------------------------------------------------------------------

enum class FilterKind { Name, Mime };

QStringList nameFilters(int count)
{
    QStringList filters;
    filters.reserve(count);
    for (int i = 0; i < count; ++i)
        filters.append(QStringLiteral("Kind %1 (*.a%1 *.b%1)").arg(i));
    return filters;
}

QStringList mimeTypeFilters(int count)
{
    static QStringList known;
    if (known.isEmpty()) {
        const QList<QMimeType> all = QMimeDatabase().allMimeTypes();
        for (const QMimeType &type : all)
            known.append(type.name());
        known.sort();
    }
    QStringList filters;
    filters.reserve(count);
    for (int i = 0; i < count; ++i)
        filters.append(known.at(i % known.size()));
    return filters;
}

// Times show(), which builds the request and hands it to the bus; the rest of the dialog is
// run outside the clock. show() also subscribes before it sends, a cost that does not depend
// on the filters (the case with none gives it).
void assembly(benchmark::State &state, FilterKind kind)
{
    const int count = int(state.range(0));
    std::unique_ptr<QPlatformFileDialogHelper> helper(PluginDialog::createHelper());
    helper->setOptions(kind == FilterKind::Name
            ? PluginDialog::openOptions(nameFilters(count))
            : PluginDialog::openOptions(QStringList(), mimeTypeFilters(count)));
    for (auto _ : state) {
        const bool shown = helper->show(Qt::Dialog, Qt::ApplicationModal, nullptr);
        state.PauseTiming();
        helper->exec();
        const QList<QUrl> files = helper->selectedFiles();
        PluginDialog::settle();
        if (!shown || !chosenOne(files)) {
            fail(state, "the dialog did not end with the file chosen");
            break;
        }
        state.ResumeTiming();
    }
    state.SetComplexityN(count);
    if (count > 0) {
        state.counters["per_filter"] = benchmark::Counter(double(count),
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}

// The toolkit's own price of naming a MIME filter: the description of each type, which the
// MIME database reads afresh for every QMimeType it hands out.
void mimeCommentFloor(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QStringList names = mimeTypeFilters(count);
    for (auto _ : state) {
        const QMimeDatabase database;
        for (const QString &name : names)
            benchmark::DoNotOptimize(database.mimeTypeForName(name).comment());
    }
    state.SetComplexityN(count);
    state.counters["per_filter"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// --- start-up ---------------------------------------------------------------------------

// The probe's environment: ours, with the platform and the theme (or none) of the case. The
// desktop is left unnamed, so that no platform asks for a desktop's own theme.
std::vector<QByteArray> probeEnvironment(const QByteArray &platform, bool withPlugin)
{
    std::vector<QByteArray> env;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (entry.startsWith("QT_QPA_PLATFORMTHEME=") || entry.startsWith("QT_QPA_PLATFORM=")
            || entry.startsWith("DISPLAY=") || entry.startsWith("XDG_CURRENT_DESKTOP=")
            || entry.startsWith("DESKTOP_SESSION="))
            continue;
        env.push_back(entry);
    }
    env.push_back("QT_QPA_PLATFORM=" + platform);
    if (platform == "xcb")
        env.push_back("DISPLAY=" + xDisplay);
    if (withPlugin)
        env.push_back("QT_QPA_PLATFORMTHEME=xdgdesktopportal");
    return env;
}

std::vector<char *> pointers(std::vector<QByteArray> &strings)
{
    std::vector<char *> result;
    for (QByteArray &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Exit status of the command, or -1 when it could not be run.
int spawnAndWait(std::vector<QByteArray> args, std::vector<QByteArray> env)
{
    std::vector<char *> argv = pointers(args);
    std::vector<char *> envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runProbe(const QByteArray &platform, bool withPlugin, const char *argument = nullptr)
{
    std::vector<QByteArray> args { settings.startupProbe.toLocal8Bit() };
    if (argument)
        args.emplace_back(argument);
    return spawnAndWait(args, probeEnvironment(platform, withPlugin));
}

void startUp(benchmark::State &state, const QByteArray &platform)
{
    if (runProbe(platform, true, "--verify=plugin") != 0
        || runProbe(platform, false, "--verify=none") != 0) {
        fail(state, "the start-up probe did not get the expected theme");
        return;
    }
    Results::StartUp &figures = results.startUp[platform];
    bool pluginFirst = true;
    for (auto _ : state) {
        // Alternating the order spreads any drift of the machine evenly over both.
        for (int round = 0; round < 2; ++round) {
            const bool withPlugin = (round == 0) == pluginFirst;
            const Clock::time_point start = Clock::now();
            if (runProbe(platform, withPlugin) != 0) {
                fail(state, "the start-up probe failed");
                return;
            }
            (withPlugin ? figures.pluginNs : figures.noneNs).push_back(elapsedNs(start));
        }
        pluginFirst = !pluginFirst;
    }
    const double plugin = median(figures.pluginNs);
    const double none = median(figures.noneNs);
    state.counters["median_plugin_ms"] = plugin / 1e6;
    state.counters["median_none_ms"] = none / 1e6;
    state.counters["ratio"] = none > 0 ? plugin / none : 0;
}

// Instructions of one start under callgrind, or -1.
qint64 callgrindInstructions(const QByteArray &platform, bool withPlugin)
{
    QTemporaryDir dir;
    const QByteArray out = QFile::encodeName(dir.filePath(QStringLiteral("callgrind.out")));
    const int status
        = spawnAndWait({ "valgrind", "--tool=callgrind", "-q", "--callgrind-out-file=" + out,
                           settings.startupProbe.toLocal8Bit() },
            probeEnvironment(platform, withPlugin));
    QFile file(QFile::decodeName(out));
    if (status != 0 || !file.open(QIODevice::ReadOnly))
        return -1;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith("summary:"))
            return line.mid(8).trimmed().toLongLong();
    }
    return -1;
}

std::vector<QByteArray> startUpPlatforms()
{
    std::vector<QByteArray> platforms { "offscreen" };
    if (!xDisplay.isEmpty())
        platforms.emplace_back("xcb");
    return platforms;
}

// --- output -----------------------------------------------------------------------------

bool writeFile(const QString &name, const QString &text)
{
    QFile file(QDir(settings.outDir).filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(text.toUtf8());
    return true;
}

QString summary()
{
    QString text;
    QTextStream out(&text);
    out.setRealNumberNotation(QTextStream::FixedNotation);

    const QString pluginName = QStringLiteral("plugin");
    const double plugin = median(results.roundTripNs[pluginName]);
    const double pluginCpu = median(results.roundTripCpuNs[pluginName]);
    for (const auto &entry : results.roundTripNs) {
        const double wall = median(entry.second);
        const double cpu = median(results.roundTripCpuNs[entry.first]);
        out.setRealNumberPrecision(1);
        out << "round trip " << entry.first << ": median " << wall / 1000 << " us wall, "
            << cpu / 1000 << " us CPU (" << entry.second.size() << " dialogs)";
        if (entry.first != pluginName) {
            out.setRealNumberPrecision(3);
            out << "; plugin / " << entry.first << " " << (wall > 0 ? plugin / wall : 0.0)
                << " wall, " << (cpu > 0 ? pluginCpu / cpu : 0.0) << " CPU";
        }
        out << "\n";
    }
    const double raw = median(results.roundTripNs[QStringLiteral("raw")]);
    out.setRealNumberPrecision(3);
    out << "round trip ratio (plugin / raw, medians of wall clock): "
        << (raw > 0 ? plugin / raw : 0.0) << "\n";

    out.setRealNumberPrecision(2);
    for (const ResourceSample &sample : results.resources) {
        if (sample.dialogs != settings.dialogs)
            continue;
        out << "resources " << sample.mode << ": " << sample.dialogs << " dialogs, RSS growth "
            << sample.rssGrowthKiB << " KiB ("
            << 1000.0 * double(sample.rssGrowthKiB) / sample.dialogs
            << " KiB per 1000), objects left " << sample.objectsDelta << ", match rules left "
            << sample.matchRulesDelta << "\n";
    }

    for (const auto &entry : results.startUp) {
        const Results::StartUp &figures = entry.second;
        const QString platform = QString::fromLatin1(entry.first);
        if (!figures.pluginNs.empty()) {
            const double withPlugin = median(figures.pluginNs);
            const double none = median(figures.noneNs);
            out.setRealNumberPrecision(2);
            out << "start-up on " << platform << ": with the plugin median " << withPlugin / 1e6
                << " ms, without a platform theme " << none / 1e6 << " ms ("
                << figures.pluginNs.size() << " starts each)\n";
            out.setRealNumberPrecision(3);
            out << "start-up ratio on " << platform
                << " (wall clock): " << (none > 0 ? withPlugin / none : 0.0) << "\n";
        }
        if (!figures.pluginInstructions.empty()) {
            const qint64 withPlugin = median(figures.pluginInstructions);
            const qint64 none = median(figures.noneInstructions);
            out << "start-up instructions on " << platform << " (callgrind, median of "
                << figures.pluginInstructions.size() << "): with the plugin " << withPlugin
                << ", without a platform theme " << none << "\n";
            out.setRealNumberPrecision(4);
            out << "start-up ratio on " << platform
                << " (instructions): " << (none > 0 ? double(withPlugin) / double(none) : 0.0)
                << "\n";
        }
    }
    return text;
}

bool writeResults()
{
    if (settings.outDir.isEmpty())
        return true;
    QDir().mkpath(settings.outDir);

    QString roundTrip = QStringLiteral("client,nanoseconds,cpu_nanoseconds\n");
    for (const auto &entry : results.roundTripNs) {
        const std::vector<double> &cpu = results.roundTripCpuNs[entry.first];
        for (size_t i = 0; i < entry.second.size(); ++i) {
            roundTrip += QStringLiteral("%1,%2,%3\n")
                             .arg(entry.first)
                             .arg(entry.second[i], 0, 'f', 0)
                             .arg(cpu[i], 0, 'f', 0);
        }
    }

    QString resources
        = QStringLiteral("mode,dialogs,rss_growth_kib,objects_left,match_rules_left\n");
    for (const ResourceSample &s : results.resources) {
        resources += QStringLiteral("%1,%2,%3,%4,%5\n")
                         .arg(s.mode)
                         .arg(s.dialogs)
                         .arg(s.rssGrowthKiB)
                         .arg(s.objectsDelta)
                         .arg(s.matchRulesDelta);
    }

    QString startup = QStringLiteral("platform,theme,measure,value\n");
    for (const auto &entry : results.startUp) {
        const QString platform = QString::fromLatin1(entry.first);
        const Results::StartUp &f = entry.second;
        for (double ns : f.pluginNs)
            startup
                += QStringLiteral("%1,plugin,nanoseconds,%2\n").arg(platform).arg(ns, 0, 'f', 0);
        for (double ns : f.noneNs)
            startup += QStringLiteral("%1,none,nanoseconds,%2\n").arg(platform).arg(ns, 0, 'f', 0);
        for (qint64 n : f.pluginInstructions)
            startup += QStringLiteral("%1,plugin,instructions,%2\n").arg(platform).arg(n);
        for (qint64 n : f.noneInstructions)
            startup += QStringLiteral("%1,none,instructions,%2\n").arg(platform).arg(n);
    }

    return writeFile(QStringLiteral("roundtrip.csv"), roundTrip)
        && writeFile(QStringLiteral("resources.csv"), resources)
        && writeFile(QStringLiteral("startup.csv"), startup)
        && writeFile(QStringLiteral("summary.txt"), summary());
}

// --- set-up -----------------------------------------------------------------------------

// Takes this program's own options out of argv; Google Benchmark gets the rest.
void parseSettings(int &argc, char **argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        auto value = [&arg](const char *prefix) { return arg.mid(int(std::strlen(prefix))); };
        if (arg == "--smoke") {
            settings.smoke = true;
            settings.roundTrips = 20;
            settings.roundTripRepetitions = 1;
            settings.interleavedRounds = 10;
            settings.dialogs = 20;
            settings.startupRuns = 2;
        } else if (arg.startsWith("--out-dir=")) {
            settings.outDir = QString::fromLocal8Bit(value("--out-dir="));
        } else if (arg.startsWith("--dialogs=")) {
            settings.dialogs = std::max(10, value("--dialogs=").toInt());
        } else if (arg.startsWith("--round-trip-repetitions=")) {
            settings.roundTripRepetitions = std::max(1, value("--round-trip-repetitions=").toInt());
        } else if (arg.startsWith("--interleaved-rounds=")) {
            settings.interleavedRounds = std::max(1, value("--interleaved-rounds=").toInt());
        } else if (arg.startsWith("--round-trips=")) {
            settings.roundTrips = std::max(1, value("--round-trips=").toInt());
        } else if (arg.startsWith("--startup-runs=")) {
            settings.startupRuns = std::max(1, value("--startup-runs=").toInt());
        } else if (arg.startsWith("--callgrind-runs=")) {
            settings.callgrindRuns = std::max(0, value("--callgrind-runs=").toInt());
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
}

void registerBenchmarks()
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

    for (ResourceMode mode :
        { ResourceMode::OneHelper, ResourceMode::NewHelper, ResourceMode::Raw }) {
        const QByteArray name = "Resources/" + modeName(mode).toLatin1();
        benchmark::RegisterBenchmark(name.constData(), resourceGrowth, mode)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }

    const std::vector<int> counts
        = settings.smoke ? std::vector<int> { 10, 1000 } : std::vector<int> { 10, 1000, 100000 };
    for (FilterKind kind : { FilterKind::Name, FilterKind::Mime }) {
        const char *name
            = kind == FilterKind::Name ? "Assembly/name_filters" : "Assembly/mime_filters";
        auto *bench = benchmark::RegisterBenchmark(name, assembly, kind);
        for (int count : counts)
            bench->Arg(count);
        bench->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
        if (settings.smoke)
            bench->Iterations(3);
        else
            bench->MinTime(0.5);
    }
    auto *floor = benchmark::RegisterBenchmark("Assembly/mime_comment_floor", mimeCommentFloor);
    for (int count : counts)
        floor->Arg(count);
    floor->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
    if (settings.smoke)
        floor->Iterations(3);
    else
        floor->MinTime(0.5);
    benchmark::RegisterBenchmark("Assembly/no_filters", assembly, FilterKind::Name)
        ->Arg(0)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(settings.smoke ? 3 : 2000);

    for (const QByteArray &platform : startUpPlatforms()) {
        const QByteArray name = "StartUp/" + platform;
        benchmark::RegisterBenchmark(name.constData(), startUp, platform)
            ->Iterations(settings.startupRuns)
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char **argv)
{
    ObjectCounter::install();
    parseSettings(argc, argv);
    if (!settings.outDir.isEmpty())
        QDir().mkpath(settings.outDir);

    PrivateBus bus;
    if (!bus.startAsSessionBus()) {
        std::fprintf(stderr, "portal_bench: could not start a private dbus-daemon\n");
        return 1;
    }
    // Forked before this process makes any QObject or thread.
    FakePortalProcess portal;
    if (!portal.start(bus.address(), { chosenUri })) {
        std::fprintf(stderr, "portal_bench: the fake portal did not start\n");
        return 1;
    }

    // Start-up is also measured on X11, where the platform plugin itself already uses QtDBus.
    XvfbServer xvfb;
    xDisplay = xvfb.start();
    if (xDisplay.isEmpty())
        std::fprintf(stderr, "portal_bench: no Xvfb, start-up is measured on offscreen only\n");

    // A runtime folder of our own, so that nothing in the toolkit falls back to a shared one.
    QTemporaryDir runtimeDir(QDir::tempPath() + QStringLiteral("/portal-bench-runtime-XXXXXX"));
    if (!runtimeDir.isValid()) {
        std::fprintf(stderr, "portal_bench: could not make a runtime folder\n");
        return 1;
    }
    QFile::setPermissions(runtimeDir.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()).constData(), 1);
    setenv("QT_PLUGIN_PATH", PORTAL_BUILD_DIR, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal", 1);
    unsetenv("QT_STYLE_OVERRIDE");

    int status = 1;
    {
        QGuiApplication app(argc, argv);
        const QString wrong = LoadedPlugin::verifyBuiltThemeLoaded();
        if (!wrong.isEmpty()) {
            std::fprintf(stderr, "portal_bench: %s\n", qPrintable(wrong));
            return 1;
        }
        BusStats stats(QString::fromLocal8Bit(bus.address()));
        busStats = &stats;

        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return 1;
        registerBenchmarks();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        for (const QByteArray &platform : startUpPlatforms()) {
            Results::StartUp &figures = results.startUp[platform];
            for (int i = 0; i < settings.callgrindRuns; ++i) {
                figures.pluginInstructions.push_back(callgrindInstructions(platform, true));
                figures.noneInstructions.push_back(callgrindInstructions(platform, false));
            }
        }

        std::fputs(qPrintable(summary()), stdout);
        status = writeResults() ? 0 : 1;
        if (!results.failure.isEmpty()) {
            std::fprintf(stderr, "portal_bench: %s\n", qPrintable(results.failure));
            status = 1;
        }
        busStats = nullptr;
    }
    portal.stop();
    bus.stop();
    return status;
}
