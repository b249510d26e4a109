// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "portaldialog.h"
#include "recorder.h"
#include "recordingfiledialoghelper.h"
#include "responsefixture.h"
#include "testmain.h"

#include <QtCore/QMimeDatabase>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

using namespace Answers;
using Dialog = PortalDialog;

// QFileDialog itself as applications use it, answered through the portal: what exec() and
// getSaveFileName() return, the filter the user chose, and directories chosen in the base
// theme's own dialog.
class tst_ToolkitDialog : public ResponseFixture
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls each slot ending in _data first and then runs the slot of the same name once
    // for every row it made. The column names and types given there must match the QFETCH() lines
    // of the test.
    void toolkitDialog_data();
    void toolkitDialog();
    void chosenFilter_data();
    void chosenFilter();
    void getSaveFileNameFilter_data();
    void getSaveFileNameFilter();
    void directoryWithFallback();
};

// The files column is compared only in rows that end Accepted; the rejected rows fill it with an
// empty list because a row needs a value for every column.
void tst_ToolkitDialog::toolkitDialog_data()
{
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("files");

    // The casts to int are needed: a value streamed into a row must have exactly the type of its
    // column, and an enum value is not an int to Qt Test. The second path has a space, so the
    // choice must come back as a plain local path.
    QTest::newRow("accepted") << accepting({ fileA, fileB }) << int(QDialog::Accepted)
                              << QStringList { "/tmp/a.txt", "/tmp/b c.txt" };
    // Same answer as an ordinary accept, but the response arrives ahead of the reply to the call
    // that asked for it. The choice must not get lost for that.
    FakePortal::Behaviour b = accepting();
    b.responseTiming = FakePortal::ResponseTiming::BeforeReply;
    QTest::newRow("accepted before the reply")
        << b << int(QDialog::Accepted) << QStringList { "/tmp/a.txt" };
    QTest::newRow("cancelled") << FakePortal::answering(1) << int(QDialog::Rejected)
                               << QStringList();
    // QFileDialog ignores an accept without files: it must end all the same.
    QTest::newRow("accepted without files")
        << FakePortal::answering(0) << int(QDialog::Rejected) << QStringList();
    // Assigned afresh, so that the BeforeReply timing of the earlier row does not carry over into
    // this one.
    b = accepting();
    b.reply = FakePortal::Reply::Error;
    QTest::newRow("error") << b << int(QDialog::Rejected) << QStringList();
}

void tst_ToolkitDialog::toolkitDialog()
{
    // QFileDialog itself, run blocking as applications do, returns the portal's choice.
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(int, result);
    QFETCH(QStringList, files);

    // Queued before exec(), which blocks until the dialog has ended and leaves no later moment to
    // do so.
    m_portal->enqueueBehaviour(behaviour);
    QFileDialog dialog(nullptr, QStringLiteral("Open"), QString(), QStringLiteral("Text (*.txt)"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    QCOMPARE(dialog.exec(), result);
    QVERIFY(!dialog.isVisible());
    // One call shows that the portal was asked, and asked once; a dialog drawn by Qt itself would
    // leave the count at 0.
    QCOMPARE(m_portal->callCount(), 1);
    QCOMPARE(m_portal->lastCall().title, QStringLiteral("Open"));
    if (result == QDialog::Accepted)
        QCOMPARE(dialog.selectedFiles(), files);
}

void tst_ToolkitDialog::chosenFilter_data()
{
    // A QFileDialog's filters, what the application selected, the portal's "current_filter",
    // and what the application is told then: selectedNameFilter() and selectedMimeTypeFilter().
    QTest::addColumn<QStringList>("nameFilters");
    // Each row fills either this column or nameFilters and leaves the other empty. chosenFilter()
    // takes a non-empty list here as the sign to set MIME types.
    QTest::addColumn<QStringList>("mimeTypeFilters");
    // Empty means that the application selects nothing before it runs the dialog.
    QTest::addColumn<QString>("selected");
    QTest::addColumn<FakePortal::Behaviour>("behaviour");
    QTest::addColumn<QString>("nameFilter");
    QTest::addColumn<QString>("mimeTypeFilter");

    const QStringList names { "Text (*.txt)", "Playlist (*.m3u8)" };
    const QString text = names.at(0);
    const QString playlist = names.at(1);
    // The label keeps the space before the bracket: "Playlist (*.m3u8)" splits into "Playlist "
    // and "*.m3u8", just as the filter sent for "Text (*.txt)" is compared with the label "Text "
    // in getSaveFileNameFilter().
    const QVariant chosePlaylist
        = FakePortal::filterValue(FakePortal::glob("Playlist ", { "*.m3u8" }));
    QTest::newRow("the second chosen")
        << names << QStringList() << QString() << acceptingWithFilter(chosePlaylist) << playlist
        << QString();
    QTest::newRow("the second chosen, the first selected")
        << names << QStringList() << text << acceptingWithFilter(chosePlaylist) << playlist
        << QString();
    // The label is the same and the pattern differs in case only. The application must be told its
    // own string, "Playlist (*.m3u8)", and not one built from the answer.
    QTest::newRow("a chooser's own patterns for it")
        << names << QStringList() << text
        << acceptingWithFilter(FakePortal::filterValue(FakePortal::glob("Playlist ", { "*.M3U8" })))
        << playlist << QString();
    // Then the filter the chooser started on stands, as with Qt's dialog when nothing changes:
    // the application's selection, or else the first filter.
    QTest::newRow("none in the answer")
        << names << QStringList() << text << acceptingWithFilter(QVariant()) << text << QString();
    QTest::newRow("none in the answer, the second selected")
        << names << QStringList() << playlist << acceptingWithFilter(QVariant()) << playlist
        << QString();
    QTest::newRow("none in the answer, none selected")
        << names << QStringList() << QString() << acceptingWithFilter(QVariant()) << text
        << QString();
    QTest::newRow("none in the answer, one selected that is no filter")
        << names << QStringList() << QStringLiteral("Other (*.x)")
        << acceptingWithFilter(QVariant()) << text << QString();
    // A filter that matches none of the application's is passed over, and the selection stays at
    // Text.
    QTest::newRow("one not offered")
        << names << QStringList() << text
        << acceptingWithFilter(FakePortal::filterValue(FakePortal::glob("Other ", { "*.x" })))
        << text << QString();
    // A plain string stands where the filter structure belongs. It is not taken even though its
    // text equals one of the filters.
    QTest::newRow("one of the wrong type")
        << names << QStringList() << text
        << acceptingWithFilter(QStringLiteral("Playlist (*.m3u8)")) << text << QString();
    // The lambda is called on the spot and changes a copy, so chosePlaylist is still in the answer
    // while the response is 1. A filter that comes with a cancelled dialog must not replace the
    // selection.
    QTest::newRow("cancelled") << names << QStringList() << text << [&] {
        FakePortal::Behaviour b = acceptingWithFilter(chosePlaylist);
        b.response = 1;
        return b;
    }() << text << QString();
    // D-Bus strings cannot hold a NUL, so the answer has the pattern "*.m3u" without it. The
    // application must still get back its own string with the NUL in place.
    const QString withNul = QStringLiteral("M3U playlist (*.m3u") + QChar(0) + QStringLiteral(")");
    QTest::newRow("a pattern with a NUL") << QStringList { text, withNul } << QStringList() << text
                                          << acceptingWithFilter(FakePortal::filterValue(
                                                 FakePortal::glob("M3U playlist ", { "*.m3u" })))
                                          << withNul << QString();
    // The description depends on the MIME database and the language of the system, so it is looked
    // up instead of written out.
    const QString png = QMimeDatabase().mimeTypeForName(QStringLiteral("image/png")).comment();
    QTest::newRow("a MIME type") << QStringList() << QStringList { "text/plain", "image/png" }
                                 << QString()
                                 << acceptingWithFilter(
                                        FakePortal::filterValue({ png, { { 1, "image/png" } } }))
                                 << nameFilterOf(QStringLiteral("image/png")) << "image/png";
    // The user picks another type than the application selected.
    QTest::newRow("a MIME type, another selected")
        << QStringList() << QStringList { "text/plain", "image/png" } << "text/plain"
        << acceptingWithFilter(FakePortal::filterValue({ png, { { 1, "image/png" } } }))
        << nameFilterOf(QStringLiteral("image/png")) << "image/png";
    // With nothing selected and nothing answered the first type stands, and both getters have to
    // agree on it: text/plain and the name filter made from it.
    QTest::newRow("a MIME type, none in the answer, none selected")
        << QStringList() << QStringList { "text/plain", "image/png" } << QString()
        << acceptingWithFilter(QVariant()) << nameFilterOf(QStringLiteral("text/plain"))
        << "text/plain";
}

void tst_ToolkitDialog::chosenFilter()
{
    QFETCH(QStringList, nameFilters);
    QFETCH(QStringList, mimeTypeFilters);
    QFETCH(QString, selected);
    QFETCH(FakePortal::Behaviour, behaviour);
    QFETCH(QString, nameFilter);
    QFETCH(QString, mimeTypeFilter);

    // The answers are used up in order: this one for the first exec(), the cancel after it for the
    // second, where only the request sent to the portal matters.
    m_portal->enqueueBehaviour(behaviour);
    m_portal->enqueueBehaviour(FakePortal::answering(1));
    QFileDialog dialog(nullptr, QStringLiteral("Save the playlist"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!mimeTypeFilters.isEmpty())
        dialog.setMimeTypeFilters(mimeTypeFilters);
    else
        dialog.setNameFilters(nameFilters);
    if (!selected.isEmpty() && !mimeTypeFilters.isEmpty())
        dialog.selectMimeTypeFilter(selected);
    else if (!selected.isEmpty())
        dialog.selectNameFilter(selected);
    // Response 0 is the accepting one. The "cancelled" row has 1 and so expects Rejected, yet its
    // filters are checked all the same.
    QCOMPARE(dialog.exec(), int(behaviour.response == 0 ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(dialog.selectedNameFilter(), nameFilter);
    QCOMPARE(dialog.selectedMimeTypeFilter(), mimeTypeFilter);

    // The next showing starts on that filter, as Qt's own dialog would.
    dialog.exec();
    QCOMPARE(m_portal->callCount(), 2);
    const FakePortal::Call next = m_portal->lastCall();
    QVERIFY(next.hasCurrentFilter);
    // The filters are sent in the application's order, so the position in its list finds the one
    // expected: Playlist at 1 gives next.filters.value(1). For a position outside the list value()
    // gives an empty filter, and the comparison fails without reading out of bounds.
    QCOMPARE(next.currentFilter,
        next.filters.value(mimeTypeFilters.isEmpty() ? nameFilters.indexOf(nameFilter)
                                                     : mimeTypeFilters.indexOf(mimeTypeFilter)));
}

void tst_ToolkitDialog::getSaveFileNameFilter_data()
{
    // An invalid QVariant stands for an answer that names no filter.
    QTest::addColumn<QVariant>("currentFilter");
    QTest::addColumn<QString>("selectedFilter");

    QTest::newRow("the second chosen")
        << FakePortal::filterValue(FakePortal::glob("Playlist ", { "*.m3u8" }))
        << "Playlist (*.m3u8)";
    QTest::newRow("none in the answer") << QVariant() << "Text (*.txt)";
}

void tst_ToolkitDialog::getSaveFileNameFilter()
{
    // An application that decides the format it saves from the filter the user chose.
    QFETCH(QVariant, currentFilter);
    QFETCH(QString, selectedFilter);

    // The string passed as the last argument works both ways: it preselects Text, and on return it
    // holds the filter chosen. In the row without a filter in the answer it has to come back
    // unchanged.
    m_portal->enqueueBehaviour(acceptingWithFilter(currentFilter));
    QString filter = QStringLiteral("Text (*.txt)");
    const QString file = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Save"), QString(),
        QStringLiteral("Text (*.txt);;Playlist (*.m3u8)"), &filter);
    QCOMPARE(file, QStringLiteral("/tmp/a.txt"));
    QCOMPARE(filter, selectedFilter);
    // Text is expected in both rows, since this is the filter the chooser was asked to start on,
    // whatever was picked later.
    QVERIFY(m_portal->lastCall().hasCurrentFilter);
    QCOMPARE(m_portal->lastCall().currentFilter, FakePortal::glob("Text ", { "*.txt" }));
}

void tst_ToolkitDialog::directoryWithFallback()
{
    // This program's base theme has a file dialog of its own; directories are chosen there.
    Dialog dialog;
    auto *fallback = qobject_cast<RecordingFileDialogHelper *>(
        Recorder::recalled(QStringLiteral("portaltest-base-native.fileDialog")));
    // The cast gives null when nothing of that type was recalled; the test stops here before the
    // pointer is used.
    QVERIFY(fallback);
    auto options = QFileDialogOptions::create();
    options->setFileMode(QFileDialogOptions::Directory);
    options->setInitialDirectory(QUrl::fromLocalFile(QStringLiteral("/tmp")));
    dialog.helper->setOptions(options);
    fallback->showAnswer = false;
    // Differs from the initial directory /tmp, so that the comparison at the end cannot be met by
    // the directory the dialog started in.
    fallback->selectedFilesAnswer = { QUrl::fromLocalFile(QStringLiteral("/srv")) };
    Recorder::clear();

    // A refusal by the theme's dialog is passed on to the caller. It must not stick: the next
    // show() on the same helper succeeds.
    QCOMPARE(dialog.show(), false);
    fallback->showAnswer = true;
    QCOMPARE(dialog.show(), true);
    const QStringList calls = fallback->callNames();
    QVERIFY2(
        calls.contains(QStringLiteral("setDirectory(file:///tmp)")), qPrintable(calls.join(',')));
    // With show() last, the directory was handed over before the dialog appeared. The check above
    // has already ruled out an empty list, on which last() must not be called.
    QVERIFY2(calls.last().startsWith(QStringLiteral("show(")), qPrintable(calls.join(',')));

    // Gives a chooser call made by show() the time to reach the portal; it would raise the count
    // above 1.
    QVERIFY(roundTrip());
    QCOMPARE(m_portal->callCount(), 1); // the round trip's own
    // Compared without waiting: the accept has to be passed on at once, within the emission, and
    // the files are those of the theme's dialog.
    fallback->emitAccept();
    QCOMPARE(dialog.accepted->count(), 1);
    QCOMPARE(dialog.helper->selectedFiles(), fallback->selectedFilesAnswer);

    // Emptied first, because the whole list is compared: exec() must go to the theme's dialog and
    // cause no other recorded call there.
    fallback->clearCalls();
    dialog.helper->exec();
    QCOMPARE(fallback->callNames(), QStringList { QStringLiteral("exec()") });
}

// QFileDialog is a widget and needs a QApplication; a QGuiApplication would not do.
PORTAL_TEST_MAIN_IMPL(tst_ToolkitDialog, QApplication, "portaltest")
#include "tst_toolkitdialog.moc"
