// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "benchcommon.h"

#include <algorithm>

namespace Bench {

const QString chosenUri = QStringLiteral("file:///tmp/bench-chosen.txt");

Settings settings;
Results results;
BusStats *busStats = nullptr;
FakePortalProcess *fakePortal = nullptr;
QByteArray xDisplay;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count averages the two middle values: 1, 2, 3, 10 gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

qint64 median(std::vector<qint64> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // No averaging here: an even count takes the upper middle, so 3, 3, 4, 5 gives 4. The result
    // is thus a value that occurs, which summary() relies on.
    return values[values.size() / 2];
}

double elapsedNs(Clock::time_point since)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - since).count();
}

void fail(benchmark::State &state, const char *why)
{
    // Only the first reason is kept. SkipWithError() does not leave the benchmark function, so the
    // caller has to return by itself.
    if (results.failure.isEmpty())
        results.failure = QString::fromLatin1(why);
    state.SkipWithError(why);
}

bool chosenOne(const QList<QUrl> &files)
{
    return files.size() == 1 && files.constFirst() == QUrl(chosenUri);
}

} // namespace Bench
