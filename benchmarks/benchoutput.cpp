// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// The figures collected by the parts: a summary and the CSV files behind the plots.
#include "benchcommon.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTextStream>

#include <algorithm>

namespace Bench {

namespace {

const char *verdict(bool met)
{
    return met ? "met" : "missed";
}

// Replaces the file of an earlier run. The folder has to exist by now, which writeResults() sees
// to; false means the file could not be opened.
bool writeFile(const QString &name, const QString &text)
{
    QFile file(QDir(settings.outDir).filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(text.toUtf8());
    return true;
}

} // namespace

// Looking up a client with operator[] adds an empty entry when it did not run, and median() of
// that is 0. Hence the checks for > 0 below: zero means no figures, and must not become a divisor.
QString summary()
{
    QString text;
    QTextStream out(&text);
    // In fixed notation the precision counts the digits after the point. It stays set on the
    // stream, so each block sets its own before it prints figures.
    out.setRealNumberNotation(QTextStream::FixedNotation);

    const QString pluginName = QStringLiteral("plugin");
    const double plugin = median(results.roundTripNs[pluginName]);
    const double pluginCpu = median(results.roundTripCpuNs[pluginName]);
    for (const auto &entry : results.roundTripNs) {
        const double wall = median(entry.second);
        // This may insert into roundTripCpuNs, which is not the map being iterated.
        const double cpu = median(results.roundTripCpuNs[entry.first]);
        out.setRealNumberPrecision(1);
        out << "round trip " << entry.first << ": median " << wall / 1000 << " us wall, "
            << cpu / 1000 << " us CPU (" << entry.second.size() << " dialogs)";
        // Below 1 the plugin is the faster one: 400 us against 500 us prints 0.800. The plugin is
        // not compared with itself.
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

    const double floor = median(results.roundTripNs[QStringLiteral("qtdbus_floor")]);
    const double floorCpu = median(results.roundTripCpuNs[QStringLiteral("qtdbus_floor")]);
    // Left out unless both clients have figures. The verdict takes the unrounded ratio, so 1.1004
    // prints as 1.100 and is still missed. The CPU ratio is only shown and has no verdict.
    if (plugin > 0 && floor > 0) {
        out << "target: plugin / safe QtDBus floor, median wall: " << plugin / floor
            << " (at most 1.10): " << verdict(plugin / floor <= 1.10) << "; median CPU "
            << (floorCpu > 0 ? pluginCpu / floorCpu : 0.0) << "\n";
    }

    const double libportal = median(results.roundTripNs[QStringLiteral("libportal")]);
    const double libportalCpu = median(results.roundTripCpuNs[QStringLiteral("libportal")]);
    // The plugin has to be clearly faster here, not just level: 400 us against 500 us is 0.800 and
    // met, 450 us is 0.900 and missed.
    if (plugin > 0 && libportal > 0) {
        out.setRealNumberPrecision(3);
        out << "target: plugin / libportal, median wall: " << plugin / libportal
            << " (at most 0.85): " << verdict(plugin / libportal <= 0.85) << "; median CPU "
            << (libportalCpu > 0 ? pluginCpu / libportalCpu : 0.0) << "\n";
    }

    for (const auto &entry : results.busMessages) {
        const std::vector<QStringList> &dialogs = entry.second;
        // Everything below needs at least one dialog: min_element and max_element are
        // dereferenced.
        if (dialogs.empty())
            continue;
        std::vector<qint64> counts;
        for (const QStringList &messages : dialogs)
            counts.push_back(messages.size());
        const qint64 middle = median(counts);
        // Finds a dialog of median length to print as the example. One exists because the integer
        // median() returns one of the counts: for 3, 3, 4, 4 it is 4, where an average of 3.5
        // would match no dialog and leave shown at the end, not to be dereferenced.
        const auto shown = std::find_if(dialogs.begin(), dialogs.end(),
            [middle](const QStringList &messages) { return messages.size() == middle; });
        out << "bus messages " << entry.first << ": median " << middle << " per dialog (min "
            << *std::min_element(counts.begin(), counts.end()) << ", max "
            << *std::max_element(counts.begin(), counts.end()) << ", " << dialogs.size()
            << " dialogs): " << shown->join(QLatin1Char(' ')) << "\n";
    }

    const std::vector<QStringList> &pluginMessages = results.busMessages[pluginName];
    if (!pluginMessages.empty()) {
        std::vector<qint64> counts;
        for (const QStringList &messages : pluginMessages)
            counts.push_back(messages.size());
        const qint64 most = *std::max_element(counts.begin(), counts.end());
        // The verdict goes by the largest count and wants exactly 3. A single dialog with 4
        // messages misses the target even when the median is 3, and so does a maximum of 2.
        out << "target: plugin bus messages per dialog: " << median(counts) << " (max " << most
            << ", 3): " << verdict(most == 3) << "\n";
    }

    for (const auto &client : results.concurrentNs) {
        const auto &byCount = client.second;
        // The runs with one dialog open are the base of the ratios; a client without them gets its
        // medians but no ratio. With 500 us at one open and 200 us at ten, the line for ten ends
        // in "0.400 x 1 open".
        const auto single = byCount.find(1);
        for (const auto &entry : byCount) {
            out.setRealNumberPrecision(1);
            out << "open at once, " << client.first << ", " << entry.first << " open: median "
                << median(entry.second) / 1000 << " us wall per dialog (" << entry.second.size()
                << " samples)";
            if (single != byCount.end() && entry.first != 1) {
                const double one = median(single->second);
                out.setRealNumberPrecision(3);
                out << "; " << (one > 0 ? median(entry.second) / one : 0.0) << " x 1 open";
            }
            out << "\n";
        }
    }

    // The keys are the numbers of selectedFiles() calls after a dialog. Both kinds are needed for
    // the comparison.
    if (!results.largeAnswerNs[1].empty() && !results.largeAnswerNs[10].empty()) {
        const double one = median(results.largeAnswerNs[1]);
        const double ten = median(results.largeAnswerNs[10]);
        out.setRealNumberPrecision(2);
        out << "large answer (" << settings.largeAnswerUris
            << " URIs), show() to the last selectedFiles(): one call median " << one / 1e6
            << " ms, ten calls " << ten / 1e6 << " ms (" << results.largeAnswerNs[1].size()
            << " dialogs each); selectedFiles() alone: first call median "
            << median(results.firstCallNs) / 1e3 << " us, later calls "
            << median(results.laterCallNs) / 1e3 << " us\n";
        out.setRealNumberPrecision(3);
        // Tells whether repeated calls cost much beyond the first: 8 ms for one call and 10 ms for
        // ten give 1.250, which is met. Without a usable base the ratio prints as 0 but the
        // verdict is missed.
        out << "target: large answer, ten calls / one call (wall): " << (one > 0 ? ten / one : 0.0)
            << " (at most 1.5): " << verdict(one > 0 && ten / one <= 1.5) << "\n";
    }

    out.setRealNumberPrecision(2);
    for (const ResourceSample &sample : results.resources) {
        // Only samples taken at the full number of dialogs are summed up here; those at other
        // counts appear in resources.csv alone.
        if (sample.dialogs != settings.dialogs)
            continue;
        out << "resources " << sample.mode << ": " << sample.dialogs << " dialogs, RSS growth "
            << sample.rssGrowthKiB << " KiB ("
            << 1000.0 * double(sample.rssGrowthKiB) / sample.dialogs
            << " KiB per 1000), objects left " << sample.objectsDelta << ", match rules left "
            << sample.matchRulesDelta << " (held after the warm-up " << sample.matchRulesHeld
            << ")\n";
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
        // Filled by countStartUpInstructions(), so empty when no callgrind runs were asked for. A
        // run that failed is stored as -1.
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

// True when no folder was asked for, as there is nothing to write, or when every file could be
// opened.
bool writeResults()
{
    if (settings.outDir.isEmpty())
        return true;
    // A folder that could not be made shows up below, when the first file in it fails to open.
    QDir().mkpath(settings.outDir);

    QString roundTrip = QStringLiteral("client,nanoseconds,cpu_nanoseconds\n");
    for (const auto &entry : results.roundTripNs) {
        // Wall-clock and CPU figures are paired by index, so each dialog has to be recorded in
        // both maps, in the same order.
        const std::vector<double> &cpu = results.roundTripCpuNs[entry.first];
        for (size_t i = 0; i < entry.second.size(); ++i) {
            roundTrip += QStringLiteral("%1,%2,%3\n")
                             .arg(entry.first)
                             .arg(entry.second[i], 0, 'f', 0)
                             .arg(cpu[i], 0, 'f', 0);
        }
    }

    QString messages = QStringLiteral("client,dialog,messages,names\n");
    for (const auto &entry : results.busMessages) {
        for (size_t i = 0; i < entry.second.size(); ++i) {
            // One row per dialog, numbered from 1. The names are joined with spaces, so that they
            // stay in one column.
            messages += QStringLiteral("%1,%2,%3,%4\n")
                            .arg(entry.first)
                            .arg(i + 1)
                            .arg(entry.second[i].size())
                            .arg(entry.second[i].join(QLatin1Char(' ')));
        }
    }

    QString concurrent = QStringLiteral("client,way,open,nanoseconds_per_dialog\n");
    for (const auto &client : results.concurrentNs) {
        // The key holds client and way with one space between them, and turning it into a comma
        // fills both columns: "plugin batch" becomes "plugin,batch". A key with more or fewer
        // spaces would shift the columns. The copy is needed because replace() changes the string
        // in place and map keys are const.
        const QString clientWay = QString(client.first).replace(QLatin1Char(' '), QLatin1Char(','));
        for (const auto &entry : client.second) {
            for (double ns : entry.second) {
                concurrent += QStringLiteral("%1,%2,%3\n")
                                  .arg(clientWay)
                                  .arg(entry.first)
                                  .arg(ns, 0, 'f', 0);
            }
        }
    }

    QString largeAnswer = QStringLiteral("calls,nanoseconds\n");
    for (const auto &entry : results.largeAnswerNs) {
        for (double ns : entry.second)
            largeAnswer += QStringLiteral("%1,%2\n").arg(entry.first).arg(ns, 0, 'f', 0);
    }

    QString resources = QStringLiteral("mode,dialogs,rss_growth_kib,objects_left,match_rules_left,"
                                       "match_rules_held\n");
    // Every sample goes in, whatever its number of dialogs, unlike in the summary.
    for (const ResourceSample &s : results.resources) {
        resources += QStringLiteral("%1,%2,%3,%4,%5,%6\n")
                         .arg(s.mode)
                         .arg(s.dialogs)
                         .arg(s.rssGrowthKiB)
                         .arg(s.objectsDelta)
                         .arg(s.matchRulesDelta)
                         .arg(s.matchRulesHeld);
    }

    // One value a row, with the measure named beside it, so that times and instruction counts
    // share a column. Failed callgrind runs appear as -1.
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

    // Stops at the first file that cannot be opened; the later ones are then not written, and
    // summary() is not called.
    return writeFile(QStringLiteral("roundtrip.csv"), roundTrip)
        && writeFile(QStringLiteral("roundtrip-messages.csv"), messages)
        && writeFile(QStringLiteral("concurrent.csv"), concurrent)
        && writeFile(QStringLiteral("large-answer.csv"), largeAnswer)
        && writeFile(QStringLiteral("resources.csv"), resources)
        && writeFile(QStringLiteral("startup.csv"), startup)
        && writeFile(QStringLiteral("summary.txt"), summary());
}

} // namespace Bench
