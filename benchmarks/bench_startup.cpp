// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// Application start-up with the plugin and with no platform theme, timed and counted in
// instructions, on offscreen and (with an X server) on xcb.
#include "benchcommon.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace Bench {

namespace {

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

} // namespace

void countStartUpInstructions()
{
    for (const QByteArray &platform : startUpPlatforms()) {
        // Only beside the timed starts: a run filtered to other parts counts none.
        const auto timed = results.startUp.find(platform);
        if (timed == results.startUp.end() || timed->second.pluginNs.empty())
            continue;
        Results::StartUp &figures = timed->second;
        for (int i = 0; i < settings.callgrindRuns; ++i) {
            figures.pluginInstructions.push_back(callgrindInstructions(platform, true));
            figures.noneInstructions.push_back(callgrindInstructions(platform, false));
        }
    }
}

void registerStartUp()
{
    for (const QByteArray &platform : startUpPlatforms()) {
        const QByteArray name = "StartUp/" + platform;
        benchmark::RegisterBenchmark(name.constData(), startUp, platform)
            ->Iterations(settings.startupRuns)
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace Bench
