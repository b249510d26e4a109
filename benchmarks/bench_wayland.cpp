// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// What a dialog with a parent window costs on Wayland, where the window is exported with
// xdg-foreign before the portal is called, beside the same dialog without a parent (nothing
// exported, "parent_window" ""). Runs on the compositor WAYLAND_DISPLAY names (the benchmark
// script starts a headless sway), against the fake portal in a process of its own on a private
// bus, with the platform theme loaded by Qt's plugin loader from this build and proven to be
// the file built here. The two kinds of dialog alternate, one of each a round, in one run.
//
// Per dialog: the GUI thread's CPU time from show() to the end of the dialog, the wall-clock time
// from show() to the call reaching the portal, and to the end of the dialog. With --only=KIND
// one kind runs alone, so that its instructions can be counted under callgrind: the counts are
// zeroed after the warm-up and dumped as "dialogs" after the last dialog, so that set-up and
// exit stay out of them.
#include "fakeportalprocess.h"
#include "loadedplugin.h"
#include "plugindialog.h"
#include "privatebus.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtGui/QGuiApplication>
#include <QtGui/QRasterWindow>
#include <qpa/qplatformdialoghelper.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QString chosenUri = QStringLiteral("file:///tmp/bench-chosen.txt");

struct Settings
{
    int dialogs = 300; // of each kind
    int warmUp = 20; // of each kind, before the figures
    QString only; // "parented" or "parentless": that kind alone
    QString outDir;
};

struct Sample
{
    double cpuNs;
    double toCallNs;
    double wallNs;
};

qint64 threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 steadyNs()
{
    return Clock::now().time_since_epoch().count();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

bool parseSettings(int argc, char **argv, Settings *settings)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        auto value = [&arg](const char *prefix) { return arg.mid(int(std::strlen(prefix))); };
        if (arg == "--smoke") {
            settings->dialogs = 5;
            settings->warmUp = 1;
        } else if (arg.startsWith("--dialogs=")) {
            settings->dialogs = std::max(1, value("--dialogs=").toInt());
        } else if (arg.startsWith("--warm-up=")) {
            settings->warmUp = std::max(0, value("--warm-up=").toInt());
        } else if (arg.startsWith("--only=")) {
            settings->only = QString::fromLatin1(value("--only="));
            if (settings->only != QLatin1String("parented")
                && settings->only != QLatin1String("parentless"))
                return false;
        } else if (arg.startsWith("--out-dir=")) {
            settings->outDir = QString::fromLocal8Bit(value("--out-dir="));
        } else {
            return false;
        }
    }
    return true;
}

// A window the compositor has shown, as an application's main window is when it opens a
// dialog.
bool showParent(QRasterWindow *window)
{
    window->resize(320, 240);
    window->show();
    QElapsedTimer waited;
    waited.start();
    while (!window->isExposed() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return window->isExposed();
}

} // namespace

int main(int argc, char **argv)
{
    Settings settings;
    if (!parseSettings(argc, argv, &settings)) {
        std::fprintf(stderr,
            "usage: portal_wayland_bench [--dialogs=N] [--warm-up=N] "
            "[--only=parented|parentless] [--out-dir=DIR] [--smoke]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "portal_wayland_bench: no compositor: WAYLAND_DISPLAY is not set\n");
        return 2;
    }

    PrivateBus bus;
    if (!bus.startAsSessionBus()) {
        std::fprintf(stderr, "portal_wayland_bench: could not start a private dbus-daemon\n");
        return 1;
    }
    // Forked before this process makes any QObject or thread.
    FakePortalProcess portal;
    if (!portal.start(bus.address(), { chosenUri }) || !portal.reportCalls()) {
        std::fprintf(stderr, "portal_wayland_bench: the fake portal did not start\n");
        return 1;
    }

    // A runtime folder of our own; the compositor's socket is named by an absolute path.
    QTemporaryDir runtimeDir(QDir::tempPath() + QStringLiteral("/portal-bench-runtime-XXXXXX"));
    if (!runtimeDir.isValid()) {
        std::fprintf(stderr, "portal_wayland_bench: could not make a runtime folder\n");
        return 1;
    }
    QFile::setPermissions(runtimeDir.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()).constData(), 1);
    setenv("QT_PLUGIN_PATH", PORTAL_BUILD_DIR, 1);
    setenv("QT_QPA_PLATFORM", "wayland", 1);
    setenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal", 1);
    unsetenv("QT_STYLE_OVERRIDE");

    QGuiApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        std::fprintf(stderr, "portal_wayland_bench: the platform is %s, not wayland\n",
            qPrintable(QGuiApplication::platformName()));
        return 1;
    }
    const QString wrong = LoadedPlugin::verifyBuiltThemeLoaded();
    if (!wrong.isEmpty()) {
        std::fprintf(stderr, "portal_wayland_bench: %s\n", qPrintable(wrong));
        return 1;
    }
    QRasterWindow parent;
    if (!showParent(&parent)) {
        std::fprintf(stderr, "portal_wayland_bench: the compositor did not show the window\n");
        return 1;
    }
    const std::unique_ptr<QPlatformFileDialogHelper> helper(PluginDialog::createHelper());
    if (!helper) {
        std::fprintf(stderr, "portal_wayland_bench: the theme offers no file dialog\n");
        return 1;
    }
    helper->setOptions(PluginDialog::openOptions());

    // One dialog to its end: null, or why it did not go as it should.
    auto runDialog = [&](bool parented, Sample *sample) -> const char * {
        const qint64 cpuStart = threadCpuNs();
        const qint64 start = steadyNs();
        if (!helper->show(Qt::Dialog, Qt::ApplicationModal, parented ? &parent : nullptr))
            return "show() failed";
        helper->exec();
        const QList<QUrl> files = helper->selectedFiles();
        const qint64 end = steadyNs();
        const qint64 cpuEnd = threadCpuNs();
        PluginDialog::settle();
        FakePortalProcess::CallReport call {};
        if (!portal.takeCall(&call, 10000))
            return "the portal reported no call";
        if (files.size() != 1 || files.constFirst() != QUrl(chosenUri))
            return "the dialog did not end with the chosen file";
        if (call.namedWindow != parented)
            return parented ? "a dialog with a parent sent \"parent_window\" \"\""
                            : "a dialog without a parent named a window";
        *sample = { double(cpuEnd - cpuStart), double(call.steadyNs - start), double(end - start) };
        return nullptr;
    };

    const bool both = settings.only.isEmpty();
    const bool onlyParented = settings.only == QLatin1String("parented");
    std::vector<Sample> withParent;
    std::vector<Sample> without;
    withParent.reserve(size_t(settings.dialogs));
    without.reserve(size_t(settings.dialogs));
    for (int round = 0; round < settings.warmUp + settings.dialogs; ++round) {
#ifdef CALLGRIND_ZERO_STATS
        if (round == settings.warmUp)
            CALLGRIND_ZERO_STATS;
#endif
        // Which kind goes first alternates, so that neither always follows the other.
        const bool parentedFirst = round % 2 == 0;
        for (int i = 0; i < 2; ++i) {
            const bool parented = (i == 0) == parentedFirst;
            if (!both && parented != onlyParented)
                continue;
            Sample sample {};
            if (const char *why = runDialog(parented, &sample)) {
                std::fprintf(stderr, "portal_wayland_bench: %s\n", why);
                return 1;
            }
            if (round >= settings.warmUp)
                (parented ? withParent : without).push_back(sample);
        }
    }
#ifdef CALLGRIND_DUMP_STATS_AT
    CALLGRIND_DUMP_STATS_AT("dialogs");
#endif

    QFile csv;
    QTextStream csvOut;
    if (!settings.outDir.isEmpty()) {
        QDir().mkpath(settings.outDir);
        csv.setFileName(settings.outDir + QStringLiteral("/wayland.csv"));
        if (!csv.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(
                stderr, "portal_wayland_bench: could not write %s\n", qPrintable(csv.fileName()));
            return 1;
        }
        csvOut.setDevice(&csv);
        csvOut << "dialog,cpu_nanoseconds,to_call_nanoseconds,nanoseconds\n";
    }
    std::printf("Wayland, %d dialogs of each kind (after %d), per dialog, median (p90):\n",
        settings.dialogs, settings.warmUp);
    for (const auto &kind :
        { std::make_pair("parented", &withParent), std::make_pair("parentless", &without) }) {
        const std::vector<Sample> &samples = *kind.second;
        if (samples.empty())
            continue;
        std::vector<double> cpu;
        std::vector<double> toCall;
        std::vector<double> wall;
        for (const Sample &s : samples) {
            cpu.push_back(s.cpuNs);
            toCall.push_back(s.toCallNs);
            wall.push_back(s.wallNs);
            if (csv.isOpen())
                csvOut << kind.first << ',' << qint64(s.cpuNs) << ',' << qint64(s.toCallNs) << ','
                       << qint64(s.wallNs) << '\n';
        }
        std::printf("  %-10s GUI thread CPU %7.1f us (%7.1f), show() to the portal's call "
                    "%7.1f us (%7.1f), to the end %7.1f us (%7.1f)\n",
            kind.first, percentile(cpu, 0.5) / 1e3, percentile(cpu, 0.9) / 1e3,
            percentile(toCall, 0.5) / 1e3, percentile(toCall, 0.9) / 1e3,
            percentile(wall, 0.5) / 1e3, percentile(wall, 0.9) / 1e3);
    }
    return 0;
}
