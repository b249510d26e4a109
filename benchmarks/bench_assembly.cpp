// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// Request assembly: show() with N name or MIME type filters, and Qt's own price of
// a MIME type's name.
#include "benchcommon.h"
#include "plugindialog.h"

#include <QtCore/QMimeDatabase>
#include <qpa/qplatformdialoghelper.h>

#include <memory>

namespace Bench {

namespace {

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

// Qt's own price of naming a MIME filter: the description of each type, which the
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

} // namespace

void registerAssembly()
{
    const std::vector<int> counts
        = settings.smoke ? std::vector<int> { 10, 1000 } : std::vector<int> { 10, 1000, 100000 };
    // Each over the numbers of filters, for the growth with their count.
    const auto overCounts = [&counts](benchmark::internal::Benchmark *bench) {
        for (int count : counts)
            bench->Arg(count);
        bench->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
        if (settings.smoke)
            bench->Iterations(3);
        else
            bench->MinTime(0.5);
    };
    for (FilterKind kind : { FilterKind::Name, FilterKind::Mime }) {
        const char *name
            = kind == FilterKind::Name ? "Assembly/name_filters" : "Assembly/mime_filters";
        overCounts(benchmark::RegisterBenchmark(name, assembly, kind));
    }
    overCounts(benchmark::RegisterBenchmark("Assembly/mime_comment_floor", mimeCommentFloor));
    benchmark::RegisterBenchmark("Assembly/no_filters", assembly, FilterKind::Name)
        ->Arg(0)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(settings.smoke ? 3 : 2000);
}

} // namespace Bench
