// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef BENCHCOMMON_H
#define BENCHCOMMON_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <vector>

class BusStats;
class FakePortalProcess;

// What the parts of portal_bench share: its settings, the figures it collects for the CSV
// files and the summary, and a few helpers.
namespace Bench {

using Clock = std::chrono::steady_clock;

// The one file the fake portal answers every dialog with.
extern const QString chosenUri;

struct Settings
{
    bool smoke = false;
    QString outDir;
    int roundTrips = 2000; // per repetition, one client at a time
    int roundTripRepetitions = 1;
    int interleavedRounds = 5000; // one dialog of every client each
    int gtkShare = 10; // GTK runs one dialog in every gtkShare rounds
    int countedDialogs = 20; // per client, for the bus messages
    int dialogs = 10000;
    int concurrentDialogs = 1200; // per client and number open at once
    int largeAnswerUris = 10000;
    int largeAnswerDialogs = 10; // per number of selectedFiles() calls, one at a time
    int largeAnswerRounds = 40; // one dialog of each number of calls each, interleaved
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
    int matchRulesHeld; // by the application's connection at the baseline, after the warm-up
};

struct Results
{
    // By client ("plugin", "raw", the raw exchange with the steps a careful client may add,
    // and the peers "libdbus", "libportal", "gtk"): wall-clock time and CPU time of this process
    // (all threads) per dialog, taken with the clients interleaved dialog by dialog.
    std::map<QString, std::vector<double>> roundTripNs;
    std::map<QString, std::vector<double>> roundTripCpuNs;
    // By client: the messages of each dialog counted on the bus, named by member ("AddMatch",
    // "Response"), "reply" or "error".
    std::map<QString, std::vector<QStringList>> busMessages;
    std::vector<ResourceSample> resources;
    // By client and way ("plugin batch", "libportal beside") and number of dialogs open at once:
    // wall-clock time per dialog, of each batch (batch) or each dialog (beside).
    std::map<QString, std::map<int, std::vector<double>>> concurrentNs;
    // By number of selectedFiles() calls after a dialog answered with settings.largeAnswerUris
    // URIs: wall-clock time from show() to the end of the last call, one entry per dialog; and
    // the time of each call apart, the first one and the later ones.
    std::map<int, std::vector<double>> largeAnswerNs;
    std::vector<double> firstCallNs;
    std::vector<double> laterCallNs;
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

extern Settings settings;
extern Results results;
extern BusStats *busStats;
extern FakePortalProcess *fakePortal;
extern QByteArray xDisplay; // empty: no X server, start-up is measured on offscreen only

double median(std::vector<double> values);
qint64 median(std::vector<qint64> values);
double elapsedNs(Clock::time_point since);
void fail(benchmark::State &state, const char *why);
bool chosenOne(const QList<QUrl> &files);

// Each part registers its benchmarks with Google Benchmark.
void registerRoundTrip();
void registerResources();
void registerConcurrent();
void registerLargeAnswer();
void registerAssembly();
void registerStartUp();

// Start-up instructions under callgrind, settings.callgrindRuns starts of each kind.
void countStartUpInstructions();

// The summary, and the CSV files and summary in settings.outDir.
QString summary();
bool writeResults();

} // namespace Bench

#endif // BENCHCOMMON_H
