// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// What a portal file dialog costs an application, beside the least that QtDBus allows.
//
// Everything runs against a fake portal in a process of its own on a private bus; the
// platform theme is loaded by Qt's own plugin loader from this build and proven to be
// the file built here. Besides Google Benchmark's own output, the figures behind the plots go
// to --out-dir as CSV files, with a summary.
//
// Each measure has a file of its own: the round trip (bench_roundtrip.cpp), what dialogs leave
// behind (bench_resources.cpp), dialogs open at once (bench_concurrent.cpp), a large answer
// (bench_largeanswer.cpp), request assembly (bench_assembly.cpp) and start-up
// (bench_startup.cpp); benchoutput.cpp writes the figures. This file runs them.
#include "benchcommon.h"
#include "busstats.h"
#include "fakeportalprocess.h"
#include "loadedplugin.h"
#include "objectcounter.h"
#include "privatebus.h"
#include "xvfbserver.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Bench;

namespace {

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
            settings.countedDialogs = 2;
            settings.dialogs = 20;
            settings.concurrentDialogs = 100;
            settings.largeAnswerDialogs = 2;
            settings.largeAnswerRounds = 2;
            settings.startupRuns = 2;
        } else if (arg.startsWith("--out-dir=")) {
            settings.outDir = QString::fromLocal8Bit(value("--out-dir="));
        } else if (arg.startsWith("--dialogs=")) {
            settings.dialogs = std::max(10, value("--dialogs=").toInt());
        } else if (arg.startsWith("--round-trip-repetitions=")) {
            settings.roundTripRepetitions = std::max(1, value("--round-trip-repetitions=").toInt());
        } else if (arg.startsWith("--interleaved-rounds=")) {
            settings.interleavedRounds = std::max(1, value("--interleaved-rounds=").toInt());
        } else if (arg.startsWith("--gtk-share=")) {
            settings.gtkShare = std::max(1, value("--gtk-share=").toInt());
        } else if (arg.startsWith("--counted-dialogs=")) {
            settings.countedDialogs = std::max(0, value("--counted-dialogs=").toInt());
        } else if (arg.startsWith("--concurrent-dialogs=")) {
            settings.concurrentDialogs = std::max(100, value("--concurrent-dialogs=").toInt());
        } else if (arg.startsWith("--large-answer-dialogs=")) {
            settings.largeAnswerDialogs = std::max(1, value("--large-answer-dialogs=").toInt());
        } else if (arg.startsWith("--large-answer-rounds=")) {
            settings.largeAnswerRounds = std::max(1, value("--large-answer-rounds=").toInt());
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
    registerRoundTrip();
    registerResources();
    registerConcurrent();
    registerLargeAnswer();
    registerAssembly();
    registerStartUp();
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

    // A runtime folder of our own, so that nothing in Qt falls back to a shared one.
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
        fakePortal = &portal;

        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return 1;
        registerBenchmarks();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        // Still the theme built here, and no other: the peers' libraries (GTK, libportal) run
        // in this process too, and every part's dialogs came from the theme loaded.
        const QString after = LoadedPlugin::verifyBuiltThemeLoaded();
        if (!after.isEmpty() && results.failure.isEmpty())
            results.failure = QStringLiteral("after the benchmarks: ") + after;

        countStartUpInstructions();

        std::fputs(qPrintable(summary()), stdout);
        status = writeResults() ? 0 : 1;
        if (!results.failure.isEmpty()) {
            std::fprintf(stderr, "portal_bench: %s\n", qPrintable(results.failure));
            status = 1;
        }
        busStats = nullptr;
        fakePortal = nullptr;
    }
    portal.stop();
    bus.stop();
    return status;
}
