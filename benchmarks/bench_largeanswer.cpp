// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// A large answer: the portal answers with settings.largeAnswerUris URIs and the application
// asks for the files once, or ten times, as code that calls selectedFiles() wherever it needs
// them does. What the answer costs should be paid once, however often it is asked for.
#include "benchcommon.h"
#include "fakeportalprocess.h"
#include "plugindialog.h"

#include <qpa/qplatformdialoghelper.h>

#include <memory>

namespace Bench {

namespace {

const int callCounts[] = { 1, 10 };
const size_t callCountKinds = sizeof callCounts / sizeof callCounts[0];

class LargeAnswer
{
public:
    bool start(benchmark::State &state)
    {
        m_helper.reset(PluginDialog::createHelper());
        if (!m_helper) {
            fail(state, "the platform theme gives no file dialog helper");
            return false;
        }
        m_helper->setOptions(PluginDialog::openOptions());
        const QStringList uris = FakePortalProcess::generatedUris(settings.largeAnswerUris);
        m_last = QUrl(uris.constLast());
        if (!fakePortal->setAnswer(settings.largeAnswerUris, 0)) {
            fail(state, "the fake portal did not take its answer");
            return false;
        }
        return true;
    }

    bool stop(benchmark::State &state)
    {
        if (fakePortal->setAnswer(1, 0))
            return true;
        fail(state, "the fake portal did not take its answer");
        return false;
    }

    // One dialog, then `calls` calls of selectedFiles(); the time from show() to the end of
    // the last call. With times, also each call's own time.
    bool dialog(int calls, double *ns, std::vector<double> *callNs = nullptr)
    {
        const Clock::time_point start = Clock::now();
        bool ok = m_helper->show(Qt::Dialog, Qt::ApplicationModal, nullptr);
        if (ok)
            m_helper->exec();
        for (int i = 0; ok && i < calls; ++i) {
            const Clock::time_point callStart = Clock::now();
            const QList<QUrl> files = m_helper->selectedFiles();
            if (callNs)
                callNs->push_back(elapsedNs(callStart));
            ok = files.size() == settings.largeAnswerUris && files.constLast() == m_last;
        }
        if (ns)
            *ns = elapsedNs(start);
        PluginDialog::settle();
        return ok;
    }

private:
    std::unique_ptr<QPlatformFileDialogHelper> m_helper;
    QUrl m_last;
};

// One number of calls at a time: for Google Benchmark's figures and for callgrind.
void largeAnswerAlone(benchmark::State &state, int calls)
{
    LargeAnswer answer;
    if (!answer.start(state))
        return;
    bool ok = true;
    for (auto _ : state) {
        if (!(ok = answer.dialog(calls, nullptr)))
            break;
    }
    if (!answer.stop(state))
        return;
    if (!ok)
        fail(state, "a dialog did not end with every file of the large answer");
}

// One call and ten calls in turn, dialog by dialog, for wall-clock medians taken side by side.
void largeAnswerInterleaved(benchmark::State &state)
{
    LargeAnswer answer;
    if (!answer.start(state))
        return;
    bool ok = true;
    int round = 0;
    for (auto _ : state) {
        for (size_t k = 0; ok && k < callCountKinds; ++k) {
            const int calls = callCounts[(k + size_t(round)) % callCountKinds];
            std::vector<double> callNs;
            double ns = 0;
            ok = answer.dialog(calls, &ns, &callNs);
            results.largeAnswerNs[calls].push_back(ns);
            if (ok && calls > 1) {
                results.firstCallNs.push_back(callNs.front());
                results.laterCallNs.insert(
                    results.laterCallNs.end(), callNs.begin() + 1, callNs.end());
            }
        }
        if (!ok)
            break;
        ++round;
    }
    if (!answer.stop(state))
        return;
    if (!ok) {
        fail(state, "a dialog did not end with every file of the large answer");
        return;
    }
    const double one = median(results.largeAnswerNs[1]);
    const double ten = median(results.largeAnswerNs[10]);
    state.counters["one_call_ms"] = one / 1e6;
    state.counters["ten_calls_ms"] = ten / 1e6;
    state.counters["ratio"] = one > 0 ? ten / one : 0;
}

} // namespace

void registerLargeAnswer()
{
    for (int calls : callCounts) {
        const QByteArray name = "LargeAnswer/plugin/calls:" + QByteArray::number(calls);
        benchmark::RegisterBenchmark(name.constData(), largeAnswerAlone, calls)
            ->Iterations(settings.largeAnswerDialogs)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("LargeAnswer/interleaved", largeAnswerInterleaved)
        ->Iterations(settings.largeAnswerRounds)
        ->Unit(benchmark::kMillisecond);
}

} // namespace Bench
