// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "messagecapture.h"
#include "portaldialog.h"
#include "responsefixture.h"
#include "testmain.h"

#include <QtCore/QLoggingCategory>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <utility>

using namespace Answers;
using Dialog = PortalDialog;

// What the plugin prints about a dialog's end: nothing by default, and with its logging
// category on, one line for each way the dialog ended.
class tst_ResponseLogging : public ResponseFixture
{
    Q_OBJECT

private Q_SLOTS:
    void logging_data();
    void logging();
};

void tst_ResponseLogging::logging_data()
{
    // How a dialog ends (with or without a portal on the bus), the logging rules, and what
    // must have been printed (nothing at all without rules).
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<bool>("portalOnBus");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("lines");

    // Only the reply is changed to an error. The response that accepting() sets up still follows,
    // and must not add a second end to the log.
    FakePortal::Behaviour refused = accepting();
    refused.reply = FakePortal::Reply::Error;
    refused.errorName = QStringLiteral("org.freedesktop.portal.Error.InvalidArgument");
    refused.errorMessage = QStringLiteral("invalid filter: name is empty");
    // The portal replies, sends no response and goes, so its leaving is all that can end the
    // dialog.
    FakePortal::Behaviour left = accepting();
    left.responseTiming = FakePortal::ResponseTiming::None;
    left.leaveBus = FakePortal::LeaveBus::AfterReply;
    // The response code is sent as a string where a number belongs, which gives the arguments the
    // signature sa{sv}.
    FakePortal::Behaviour wrongForm = accepting();
    wrongForm.responseArguments = { QStringLiteral("0"), FakePortal::urisResult({ fileA }) };

    const QString on = QStringLiteral("qxdgdesktopportal.info=true");
    // Left open at the end because it is a fragment: the test looks for messages that contain it.
    // It goes with another fragment that gives the reason.
    const QString failed = QStringLiteral("Rejected (response 2: the request failed as said above");
    // An empty rule string leaves the category at its default, and an empty list of lines means
    // that nothing may be printed, even when the dialog failed.
    for (const auto &row : { std::make_pair("refused", refused), std::make_pair("left", left),
             std::make_pair("accepted", accepting()) }) {
        QTest::addRow("%s, by default", row.first)
            << row.second << true << QString() << QStringList();
    }
    QTest::newRow("no portal, by default") << accepting() << false << QString() << QStringList();
    // Each entry is looked up by itself, so two entries may be parts of one printed message.
    QTest::newRow("refused") << refused << true << on
                             << QStringList { "OpenFile sent: parent \"\", title \"\", ",
                                    "modal=true, multiple=false",
                                    "org.freedesktop.portal.Error.InvalidArgument: invalid filter: "
                                    "name is empty",
                                    failed };
    QTest::newRow("no portal") << accepting() << false << on
                               << QStringList { "org.freedesktop.DBus.Error.ServiceUnknown",
                                      failed };
    QTest::newRow("left") << left << true << on << QStringList { "left the bus", failed };
    QTest::newRow("wrong form") << wrongForm << true << on
                                << QStringList { "wrong form: sa{sv}", failed };
    // Response 0 without files is a separate case from a failed request, so the row looks for its
    // own wording and not for the common failure line.
    QTest::newRow("no files") << FakePortal::answering(0) << true << on
                              << QStringList { "without a list of files" };
    QTest::newRow("cancelled") << FakePortal::answering(1) << true << on
                               << QStringList { "response 1 (cancelled)" };
    QTest::newRow("ended otherwise") << FakePortal::answering(2) << true << on
                                     << QStringList { "or the portal ended its dialog otherwise" };
    QTest::newRow("accepted") << accepting() << true << on << QStringList { "Accepted: 1 file(s)" };
}

void tst_ResponseLogging::logging()
{
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(bool, portalOnBus);
    QFETCH(QString, rules);
    QFETCH(QStringList, lines);

    m_portal->enqueueBehaviour(behaviour);
    // The name must be gone from the bus before the dialog is shown, or the call could still find
    // an owner.
    if (!portalOnBus) {
        m_portal->leaveBus();
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    // The rules hold for the whole process, so they are set just for the showing and cleared
    // before the first check that could leave the function early.
    QLoggingCategory::setFilterRules(rules);
    bool ended = false;
    QStringList capturedMessages;
    {
        // The capture encloses the dialog's whole life, so messages printed while the dialog is
        // destroyed count too. They are copied out before the capture ends.
        const MessageCapture capture;
        {
            Dialog dialog;
            // The result is kept instead of verified here, because a failing QVERIFY would return
            // with the rules still on. If show() fails, the wait is skipped.
            ended = dialog.show() && QTest::qWaitFor([&] { return dialog.ends() == 1; });
        }
        capturedMessages = capture.messages();
    }
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(ended);

    // The loop below checks nothing for an empty list, so silence needs this comparison.
    if (lines.isEmpty())
        QCOMPARE(capturedMessages, QStringList());
    for (const QString &line : qAsConst(lines)) {
        const QStringList found = capturedMessages.filter(line);
        // Exactly one message may contain the fragment: none means it was not printed, two that an
        // end was reported twice. On failure all the captured messages are shown.
        QVERIFY2(found.size() == 1, qPrintable(capturedMessages.join(QLatin1Char('\n'))));
        QVERIFY(found.first().startsWith(QLatin1String("qxdgdesktopportal: ")));
    }
}

PORTAL_TEST_MAIN_IMPL(tst_ResponseLogging, QApplication, "portaltest")
#include "tst_responselogging.moc"
