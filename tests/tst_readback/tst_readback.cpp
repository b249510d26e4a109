// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportal.h"
#include "portaldialog.h"
#include "testmain.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <qpa/qplatformdialoghelper.h>

#include <functional>
#include <memory>

// A step done to a QFileDialog before it is shown.
typedef std::function<void(QFileDialog &)> DialogStep;
// QTest::addColumn and QFETCH store a row's values by metatype, so both types must be declared
// before the tables below can use them as columns.
Q_DECLARE_METATYPE(DialogStep)
Q_DECLARE_METATYPE(QFileDialog::AcceptMode)

namespace {

// The two dialogs an application can have: through the portal, and Qt's own.
enum class Kind { Portal, QtOwn };

// The two kinds differ in one option only, so a difference in what is read back comes from who
// runs the dialog. The option is set before any other call, as Qt asks for it ahead of changes to
// a dialog's properties.
std::unique_ptr<QFileDialog> makeDialog(Kind kind)
{
    std::unique_ptr<QFileDialog> dialog(new QFileDialog(nullptr, QStringLiteral("Read back")));
    dialog->setOption(QFileDialog::DontUseNativeDialog, kind == Kind::QtOwn);
    return dialog;
}

// What the application reads of a dialog's filter at one moment.
struct FilterReading
{
    QString nameFilter;
    QString mimeTypeFilter;
};

// Takes both getters in a row, with no event loop in between, so that the pair belongs to one
// moment.
FilterReading readFilter(const QFileDialog &dialog)
{
    return { dialog.selectedNameFilter(), dialog.selectedMimeTypeFilter() };
}

} // namespace

// What an application reads back of a dialog through the portal (the selection, the selected
// filter) is what it reads of Qt's own dialog after the same calls, before the dialog is
// shown, while it is and after it has ended.
class tst_ReadBack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void selection_data();
    void selection();
    void selectedFilter_data();
    void selectedFilter();
    void folder_data();
    void folder();

private:
    QString inFolder(const QString &name) const { return m_folder.filePath(name); }

    // Lives from init() to cleanup(), so a call count starts at zero in each data row.
    std::unique_ptr<FakePortal> m_portal;
    // Lives as long as the test object: what one row creates is still there for the rows and test
    // functions after it.
    QTemporaryDir m_folder;
};

void tst_ReadBack::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // Qt's own dialog is the measure: it must be the widget dialog, and ours the portal's.
    QVERIFY(!makeDialog(Kind::Portal)->testOption(QFileDialog::DontUseNativeDialog));
}

// QtTest runs this before each data row, not just once for a test function.
void tst_ReadBack::init()
{
    m_portal.reset(new FakePortal);
    QVERIFY(m_portal->start());
}

void tst_ReadBack::cleanup()
{
    m_portal.reset();
}

void tst_ReadBack::selection_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QFileDialog::AcceptMode>("acceptMode");

    // Names a URL would read otherwise than a path: a percent sign, a percent escape, a blank
    // and a hash.
    const QStringList names { QStringLiteral("100%.txt"), QStringLiteral("caf%C3%A9.txt"),
        QStringLiteral("a b.txt"), QStringLiteral("a#b.txt") };
    // The order of the three rows matters. Only "save over" creates the file, and it stays in the
    // shared folder, so it comes last for its name; before "save", it would leave a file where
    // that row expects none.
    for (const QString &name : names) {
        QTest::addRow("open, %s", qPrintable(name)) << name << false << QFileDialog::AcceptOpen;
        QTest::addRow("save, %s", qPrintable(name)) << name << false << QFileDialog::AcceptSave;
        QTest::addRow("save over, %s", qPrintable(name)) << name << true << QFileDialog::AcceptSave;
    }
}

// Puts both kinds through the same calls and compares each with the path itself, before showing
// and after a rejection. What the portal was sent is checked once, after the loop.
void tst_ReadBack::selection()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);
    QFETCH(QFileDialog::AcceptMode, acceptMode);

    const QString path = inFolder(name);
    // An empty file is enough, since only its existence counts. The file object closes it at the
    // end of the block, before a dialog looks.
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Response 1 is a cancel, so the dialog shown through the portal ends as rejected without the
    // test doing anything more.
    m_portal->setDefaultBehaviour(FakePortal::answering(1));

    for (const Kind kind : { Kind::Portal, Kind::QtOwn }) {
        const char *which = kind == Kind::Portal ? "through the portal" : "Qt's own";
        const std::unique_ptr<QFileDialog> dialog = makeDialog(kind);
        dialog->setAcceptMode(acceptMode);
        dialog->selectFile(path);
        QVERIFY2(dialog->selectedFiles() == QStringList { path }, which);
        // fromLocalFile takes its argument as a path, so a percent sign is literal:
        // "caf%C3%A9.txt" becomes "caf%25C3%25A9.txt" in the URL. A helper that parsed the path as
        // a URL would decode the escape and name another file.
        QVERIFY2(dialog->selectedUrls() == QList<QUrl> { QUrl::fromLocalFile(path) }, which);

        // A rejected dialog keeps its selection.
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        // Unlike exec(), open() returns at once. The portal's answer then arrives through the
        // event loop that QTRY_COMPARE runs; nobody answers Qt's own dialog, so the test rejects
        // it by hand.
        dialog->open();
        if (kind == Kind::QtOwn)
            dialog->reject();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        QVERIFY2(dialog->selectedFiles() == QStringList { path }, which);
        QVERIFY2(dialog->selectedUrls() == QList<QUrl> { QUrl::fromLocalFile(path) }, which);
    }

    // The portal was offered that name, and the file, when there is one to save over.
    QCOMPARE(m_portal->callCount(), 1);
    // The count is taken after both passes, so one call also shows that Qt's own dialog did not go
    // to the portal.
    const FakePortal::Call call = m_portal->lastCall();
    // Neither option goes with an open call, even though a file was selected.
    if (acceptMode == QFileDialog::AcceptOpen) {
        QVERIFY(!call.hasOption(QStringLiteral("current_name")));
        QVERIFY(!call.hasOption(QStringLiteral("current_file")));
        return;
    }
    QCOMPARE(call.optionValue(QStringLiteral("current_name")).toString(), name);
    QCOMPARE(call.hasOption(QStringLiteral("current_file")), exists);
    if (exists) {
        // The file travels as bytes in the file system's encoding with a terminating null, which
        // counts in the comparison: "/x/a b.txt" has 10 characters and makes 11 bytes.
        QCOMPARE(call.optionValue(QStringLiteral("current_file")).toByteArray(),
            QFile::encodeName(path) + '\0');
    }
}

void tst_ReadBack::selectedFilter_data()
{
    QTest::addColumn<QStringList>("nameFilters");
    QTest::addColumn<QStringList>("mimeTypeFilters");
    // A step is stored as a function, so that the test can run the same selection on each of its
    // two dialogs.
    QTest::addColumn<DialogStep>("select");
    // What both dialogs report, at every moment.
    QTest::addColumn<QString>("nameFilter");
    QTest::addColumn<QString>("mimeTypeFilter");

    const QStringList names { "Text (*.txt)", "Images (*.png *.jpg)" };
    const QStringList types { "text/plain", "image/png" };
    const DialogStep nothing = [](QFileDialog &) {};
    // The filter is captured by value because the step runs in selectedFilter(), after this
    // function and its locals are gone.
    const auto selectName = [](const QString &filter) {
        return DialogStep([filter](QFileDialog &d) { d.selectNameFilter(filter); });
    };
    const auto selectMimeType = [](const QString &filter) {
        return DialogStep([filter](QFileDialog &d) { d.selectMimeTypeFilter(filter); });
    };
    // Runs the steps in the order given. The rows that use it expect the later selection to win,
    // whichever of the two ways it was made.
    const auto both = [](const DialogStep &first, const DialogStep &second) {
        return DialogStep([first, second](QFileDialog &d) {
            first(d);
            second(d);
        });
    };

    QTest::newRow("no filters set") << QStringList() << QStringList() << nothing
                                    << QFileDialogOptions::defaultNameFilterString() << QString();
    QTest::newRow("names, nothing selected")
        << names << QStringList() << nothing << names.first() << QString();
    QTest::newRow("names, the second selected")
        << names << QStringList() << selectName(names.at(1)) << names.at(1) << QString();
    // Selecting a filter that is not in the list changes nothing, so the first one stays selected.
    QTest::newRow("names, one that is no filter selected")
        << names << QStringList() << selectName("Other (*.x)") << names.first() << QString();
    // With MIME types set, a dialog reports two things: the type and the name filter that stands
    // for it. With name filters set, the type reads as empty.
    QTest::newRow("MIME types, nothing selected")
        << QStringList() << types << nothing << nameFilterOf(QStringLiteral("text/plain"))
        << "text/plain";
    QTest::newRow("MIME types, the second selected")
        << QStringList() << types << selectMimeType("image/png")
        << nameFilterOf(QStringLiteral("image/png")) << "image/png";
    QTest::newRow("MIME types, the second selected by its name filter")
        << QStringList() << types << selectName(nameFilterOf(QStringLiteral("image/png")))
        << nameFilterOf(QStringLiteral("image/png")) << "image/png";
    QTest::newRow("a MIME type, then a name filter")
        << QStringList() << types
        << both(selectMimeType("text/plain"), selectName(nameFilterOf(QStringLiteral("image/png"))))
        << nameFilterOf(QStringLiteral("image/png")) << "image/png";
    QTest::newRow("a name filter, then a MIME type")
        << QStringList() << types
        << both(selectName(nameFilterOf(QStringLiteral("image/png"))), selectMimeType("text/plain"))
        << nameFilterOf(QStringLiteral("text/plain")) << "text/plain";
}

// Reads the filter at three moments (set up, shown, ended) and compares each reading with the
// row's expected values, which are the same for both kinds.
void tst_ReadBack::selectedFilter()
{
    QFETCH(QStringList, nameFilters);
    QFETCH(QStringList, mimeTypeFilters);
    QFETCH(DialogStep, select);
    QFETCH(QString, nameFilter);
    QFETCH(QString, mimeTypeFilter);

    // The portal answers once the test says so, with a file and no filter of its own: the
    // filter the chooser started on stands, as in Qt's dialog when the user changes nothing.
    m_portal->setDefaultBehaviour(FakePortal::waiting());
    const QString file = inFolder(QStringLiteral("chosen.txt"));
    {
        QFile chosen(file);
        QVERIFY(chosen.open(QIODevice::WriteOnly));
    }

    for (const Kind kind : { Kind::Portal, Kind::QtOwn }) {
        const QByteArray which = kind == Kind::Portal ? "through the portal" : "Qt's own";
        const std::unique_ptr<QFileDialog> dialog = makeDialog(kind);
        // A row fills at most one of the lists. With both empty no setter is called, and the
        // dialog keeps its default filter.
        if (!mimeTypeFilters.isEmpty())
            dialog->setMimeTypeFilters(mimeTypeFilters);
        else if (!nameFilters.isEmpty())
            dialog->setNameFilters(nameFilters);
        // Comes after the filters are set, because a selection picks from the list the dialog has
        // by then.
        select(*dialog);
        const auto expect = [&](const char *when) {
            const FilterReading reading = readFilter(*dialog);
            const QByteArray what = which + ", " + when;
            QVERIFY2(reading.nameFilter == nameFilter,
                qPrintable(what + ": name filter " + reading.nameFilter));
            QVERIFY2(reading.mimeTypeFilter == mimeTypeFilter,
                qPrintable(what + ": MIME type filter " + reading.mimeTypeFilter));
        };
        expect("before showing");
        // A failing QVERIFY2 inside the lambda returns from the lambda only, so the test has to
        // look for the failure and stop by itself.
        if (QTest::currentTestFailed())
            return;

        QSignalSpy finished(dialog.get(), &QDialog::finished);
        dialog->open();
        // The call goes out over the bus, so the test waits until the portal has it; lastCall()
        // below depends on that. The portal is still holding its answer, so the dialog stays open.
        if (kind == Kind::Portal)
            QTRY_COMPARE(m_portal->callCount(), 1);
        expect("while shown");
        if (QTest::currentTestFailed())
            return;

        if (kind == Kind::Portal) {
            // The call starts the chooser on the same filter.
            const FakePortal::Call call = m_portal->lastCall();
            QVERIFY(call.hasCurrentFilter);
            QVERIFY(call.filters.contains(call.currentFilter));
            const int current = call.filters.indexOf(call.currentFilter);
            // The position expected in the call's list is that of the row's filter: 1 for "names,
            // the second selected". With no filters set, indexOf gives -1 and qMax turns it into
            // 0, the place of the default filter.
            QCOMPARE(current,
                mimeTypeFilters.isEmpty() ? qMax(0, nameFilters.indexOf(nameFilter))
                                          : mimeTypeFilters.indexOf(mimeTypeFilter));
            // Answers the first call (index 0) with response 0, the one that accepts.
            m_portal->sendResponse(
                0, 0, FakePortal::urisResult({ QUrl::fromLocalFile(file).toString() }));
        } else {
            dialog->selectFile(file);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog.get(), "accept");
        }
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        expect("after the answer");
    }
}

// The names have no ".txt", so these directories cannot clash with the files selection() leaves in
// the same folder.
void tst_ReadBack::folder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("plain");
    QTest::newRow("a percent sign") << QStringLiteral("100%");
    QTest::newRow("a percent escape") << QStringLiteral("caf%C3%A9");
    QTest::newRow("a blank") << QStringLiteral("a b");
    QTest::newRow("a hash") << QStringLiteral("a#b");
}

void tst_ReadBack::folder()
{
    QFETCH(QString, name);

    const QString path = inFolder(name);
    // mkpath also succeeds when the directory is already there.
    QVERIFY(QDir().mkpath(path));
    m_portal->setDefaultBehaviour(FakePortal::answering(1));

    for (const Kind kind : { Kind::Portal, Kind::QtOwn }) {
        const char *which = kind == Kind::Portal ? "through the portal" : "Qt's own";
        const std::unique_ptr<QFileDialog> dialog = makeDialog(kind);
        dialog->setDirectory(path);
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        dialog->open();
        if (kind == Kind::QtOwn)
            dialog->reject();
        QTRY_COMPARE(finished.count(), 1);
        // Once shown, QFileDialog asks the helper.
        QVERIFY2(dialog->directoryUrl() == QUrl::fromLocalFile(path),
            qPrintable(
                QLatin1String(which) + QLatin1String(": ") + dialog->directoryUrl().toString()));
        // The path is compared as well as the URL, since an escape decoded once too often could
        // show in either.
        QVERIFY2(dialog->directory().absolutePath() == path, which);
    }
    QCOMPARE(m_portal->callCount(), 1);
    // Sent like current_file: encoded bytes with the terminating null included.
    QCOMPARE(m_portal->lastCall().optionValue(QStringLiteral("current_folder")).toByteArray(),
        QFile::encodeName(path) + '\0');
}

// The dialogs are widgets, so the test needs a QApplication.
PORTAL_TEST_MAIN_IMPL(tst_ReadBack, QApplication, "portaltest")

#include "tst_readback.moc"
