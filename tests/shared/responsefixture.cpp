// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "responsefixture.h"

#include "objectcounter.h"
#include "portaldialog.h"
#include "recorder.h"

#include <QtTest/QTest>
#include <qpa/qplatformdialoghelper.h>

#include <cstdlib>

// Before the first object, so that the count is of every object of the process.
static const bool objectsCounted = (ObjectCounter::install(), true);

// The same base themes whether ctest starts the program or a developer does.
static const bool baseThemesChosen
    = setenv("PORTALTEST_THEME_NAMES", "portaltest-base-native", 0) == 0;

void ResponseFixture::init()
{
    m_portal.reset(new FakePortal);
    QVERIFY(m_portal->start());
    Recorder::clear();
}

void ResponseFixture::cleanup()
{
    m_portal.reset();
}

bool ResponseFixture::roundTrip()
{
    if (!m_portal->isOnBus()) {
        m_portal.reset(new FakePortal);
        if (!m_portal->start())
            return false;
    }
    return ::roundTrip(*m_portal);
}

QString ResponseFixture::otherThanTheTwoMatchRules() const
{
    const QStringList rules = appMatchRules();
    const QStringList responses = rules.filter(QStringLiteral("member='Response'"));
    const QStringList owners = rules.filter(QStringLiteral("member='NameOwnerChanged'"));
    // A Response match naming a sender would make QtDBus look its owner up, blocking.
    if (rules.size() == 2 && responses.size() == 1 && owners.size() == 1
        && !responses.first().contains(QStringLiteral("sender="))
        && !responses.first().contains(QStringLiteral("path="))
        && owners.first().contains(QStringLiteral("sender='org.freedesktop.DBus'"))
        && owners.first().contains(QStringLiteral("arg0='org.freedesktop.portal.Desktop'")))
        return QString();
    return QStringLiteral("match rules: ") + rules.join(QStringLiteral(" | "));
}

void ResponseFixture::showHeldUntilAnswered(
    QPlatformFileDialogHelper *helper, const FakePortal::Behaviour &behaviour)
{
    // The application's first dialog also asks the bus for the portal's owner: from the
    // second on, the call is the only one a dialog sends.
    QVERIFY(roundTrip());
    m_portal->enqueueBehaviour(behaviour);
    showHeldUntilHandled(helper, *m_portal);
}

namespace Answers {

FakePortal::Behaviour accepting(const QStringList &uris)
{
    return FakePortal::answering(0, FakePortal::urisResult(uris));
}

FakePortal::Behaviour leftOpen(bool replied)
{
    FakePortal::Behaviour open = accepting();
    open.responseTiming = FakePortal::ResponseTiming::None;
    if (!replied)
        open.reply = FakePortal::Reply::Never;
    return open;
}

FakePortal::Behaviour acceptingWithFilter(const QVariant &currentFilter)
{
    FakePortal::Behaviour behaviour = accepting();
    if (currentFilter.isValid())
        behaviour.results.insert(QStringLiteral("current_filter"), currentFilter);
    return behaviour;
}

} // namespace Answers
