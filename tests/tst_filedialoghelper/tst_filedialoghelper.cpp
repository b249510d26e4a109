// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportal.h"
#include "loadedplugin.h"
#include "portaldialog.h"
#include "portaltheme.h"
#include "recorder.h"
#include "recordingfiledialoghelper.h"
#include "testmain.h"

#include <QtCore/QMimeDatabase>
#include <QtCore/QPointer>
#include <QtDBus/QDBusConnection>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>
#include <qpa/qplatformthemefactory_p.h>

#include <functional>
#include <memory>

namespace {

// Base theme name given to makeTheme() for dialogs with a fallback; an empty name gives dialogs
// without one.
const QString nativeBase = QStringLiteral("portaltest-base-native");
// The role under which make() looks up the fallback in Recorder, here
// "portaltest-base-native.fileDialog"; ownsFallback() builds its expected entry from it too.
const QString fallbackRole = nativeBase + QStringLiteral(".fileDialog");

using Operation = std::function<void(QPlatformFileDialogHelper *)>;

} // namespace

// QTest carries table columns as QVariant, so a column type Qt does not know has to be declared as
// a metatype. The macro specializes a Qt template and must stand at global scope, after the
// namespace that holds Operation.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(QFileDialogOptions::FileMode)

// A portal file dialog as the theme hands it out, with the base theme's recording helper as
// its fallback or with none.
struct Dialog : PortalDialog
{
    using PortalDialog::PortalDialog;

    // Null without a base theme. The portal's helper owns the object, so this pointer merely
    // watches it and turns null once the helper is gone.
    QPointer<RecordingFileDialogHelper> fallback;
    // The helper is given this very object, not a copy: a test that changes it after make()
    // changes what the helper sees at its next call.
    QSharedPointer<QFileDialogOptions> options = QFileDialogOptions::create();
    // Given to the fallback before each step, so that what the helper gives it shows.
    QSharedPointer<QFileDialogOptions> sentinel = QFileDialogOptions::create();

    // Starts a step with an empty record and with options that are not the helper's own. If the
    // fallback holds `options` afterwards, the helper handed them over during that step. Without a
    // fallback this does nothing.
    void resetFallback()
    {
        if (!fallback)
            return;
        fallback->setOptions(sentinel);
        fallback->clearCalls();
    }
};

// Tests how the portal's helper shares its work with a fallback. With a fallback and a directory
// mode, the fallback shows the dialog and answers for it; in the other cases the portal is called
// and the helper answers from its own record of what it was told. Setters reach the fallback in
// both cases, which keeps it ready for a change of mode.
class tst_FileDialogHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void selectedFilters_data();
    void selectedFilters();
    void passedOn_data();
    void passedOn();
    void notPassedOn_data();
    void notPassedOn();
    void storedSelection_data();
    void storedSelection();
    void decodedPaths_data();
    void decodedPaths();
    void directoryCase_data();
    void directoryCase();
    void fallbackSignals_data();
    void fallbackSignals();
    void ownsFallback();

    void showInDirectoryCase_data();
    void showInDirectoryCase();
    void showOutsideDirectoryCase_data();
    void showOutsideDirectoryCase();
    void withoutPortal();

private:
    // The default mode is a file mode, so a dialog made without naming a mode is outside the
    // directory case even when it has a fallback.
    Dialog make(
        bool withFallback, QFileDialogOptions::FileMode mode = QFileDialogOptions::ExistingFile);

    // Shared by the tests and released in cleanupTestCase(), not with the test object. Dialogs are
    // locals of the test functions, so they are gone before their theme.
    std::unique_ptr<QPlatformTheme> m_nativeTheme;
    std::unique_ptr<QPlatformTheme> m_plainTheme;
};

void tst_FileDialogHelper::initTestCase()
{
    // Fails at once when the application runs on another platform plugin, before a theme is made.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("portaltest"));
    m_nativeTheme = makeTheme(nativeBase);
    m_plainTheme = makeTheme(QString());
    QVERIFY(m_nativeTheme && m_plainTheme);
    // Both themes must come from the plugin of this build: a copy found elsewhere would let the
    // tests pass or fail for the wrong code.
    QCOMPARE(LoadedPlugin::fileOfObject(m_nativeTheme.get()), LoadedPlugin::builtPluginFile());
    QCOMPARE(LoadedPlugin::fileOfObject(m_plainTheme.get()), LoadedPlugin::builtPluginFile());
}

void tst_FileDialogHelper::cleanupTestCase()
{
    m_nativeTheme.reset();
    m_plainTheme.reset();
}

void tst_FileDialogHelper::init()
{
    // Entries of an earlier test must not count in the next one; ownsFallback() expects to start
    // without a destroyed() entry.
    Recorder::clear();
}

// Builds a dialog from one of the two themes and leaves it ready for a step. The fallback is made
// out of the test's sight, so it is fetched from Recorder by its role right after the
// construction; the cast gives null when there is none.
Dialog tst_FileDialogHelper::make(bool withFallback, QFileDialogOptions::FileMode mode)
{
    Dialog dialog(withFallback ? m_nativeTheme.get() : m_plainTheme.get());
    dialog.fallback = qobject_cast<RecordingFileDialogHelper *>(Recorder::recalled(fallbackRole));
    // Forgets the fallback once it has been fetched. A later make(false) could otherwise pick up
    // the one of an earlier dialog, as in passedOn(), where the two kinds follow each other.
    Recorder::remember(fallbackRole, nullptr);
    dialog.options->setFileMode(mode);
    dialog.helper->setOptions(dialog.options);
    // Comes last, so that nothing the set-up passed to the fallback is taken for the work of the
    // tested call.
    dialog.resetFallback();
    return dialog;
}

void tst_FileDialogHelper::selectedFilters_data()
{
    QTest::addColumn<bool>("withFallback");
    QTest::newRow("with fallback") << true;
    QTest::newRow("without fallback") << false;
}

void tst_FileDialogHelper::selectedFilters()
{
    QFETCH(bool, withFallback);
    // A directory mode is the case in which the fallback answers for the folder and the files.
    // Filters are tested here because they are the helper's own answer even then.
    Dialog dialog = make(withFallback, QFileDialogOptions::Directory);
    // Guards the table itself: if the base theme gave no fallback, the first row would silently
    // repeat the second.
    QCOMPARE(bool(dialog.fallback), withFallback);
    QPlatformFileDialogHelper *helper = dialog.helper.get();

    QCOMPARE(helper->defaultNameFilterDisables(), false);
    // Without a selection, the first filter offered, as Qt's own dialog starts on it: for
    // options without filters of their own, Qt's default one.
    QCOMPARE(helper->selectedNameFilter(), QFileDialogOptions::defaultNameFilterString());
    QCOMPARE(helper->selectedMimeTypeFilter(), QString());

    // The selected filter is the application's until a dialog has been answered, as with Qt's
    // own dialog when the user changes nothing; the fallback is not asked.
    dialog.options->setNameFilters(
        { QStringLiteral("Everything (*)"), QStringLiteral("Text (*.txt)") });
    // The filters were set on the shared options after setOptions(), so the helper has to read
    // them at the call and not keep an earlier first filter.
    QCOMPARE(helper->selectedNameFilter(), QStringLiteral("Everything (*)"));
    helper->selectNameFilter(QStringLiteral("Text (*.txt)"));
    QCOMPARE(helper->selectedNameFilter(), QStringLiteral("Text (*.txt)"));
    // Selecting a name filter leaves the MIME type selection empty; the two are not derived from
    // each other in this direction.
    QCOMPARE(helper->selectedMimeTypeFilter(), QString());
    QCOMPARE(helper->defaultNameFilterDisables(), false);

    // A MIME type stands for the name filter Qt's own dialog shows for it.
    dialog.options->setNameFilters({});
    dialog.options->setMimeTypeFilters(
        { QStringLiteral("text/plain"), QStringLiteral("image/png") });
    helper->selectMimeTypeFilter(QStringLiteral("image/png"));
    QCOMPARE(helper->selectedMimeTypeFilter(), QStringLiteral("image/png"));
    // The expected text is built from the MIME database, because the type's description depends on
    // the locale and the installed data. In English it is typically "PNG image (*.png)".
    const QMimeType png = QMimeDatabase().mimeTypeForName(QStringLiteral("image/png"));
    QCOMPARE(helper->selectedNameFilter(),
        png.comment() + QStringLiteral(" (") + png.globPatterns().join(QLatin1Char(' '))
            + QLatin1Char(')'));

    // The whole record is compared: the two selections arrived in order, and none of the reads
    // above left an entry between or after them.
    if (dialog.fallback)
        QCOMPARE(dialog.fallback->callNames(),
            (QStringList { QStringLiteral("selectNameFilter(Text (*.txt))"),
                QStringLiteral("selectMimeTypeFilter(image/png)") }));
}

void tst_FileDialogHelper::passedOn_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("call");

    // The recorded call holds the URL in its readable form, so "My%20Docs" is expected as "My
    // Docs".
    QTest::newRow("setDirectory") << Operation([](QPlatformFileDialogHelper *h) {
        h->setDirectory(QUrl(QStringLiteral("file:///home/u/My%20Docs")));
    }) << "setDirectory(file:///home/u/My Docs)";
    // The fallback gets the remote URL with its scheme and host, while the helper's own record
    // keeps just the path, as decodedPaths() shows.
    QTest::newRow("setDirectory, remote") << Operation([](QPlatformFileDialogHelper *h) {
        h->setDirectory(QUrl(QStringLiteral("sftp://host/srv/share")));
    }) << "setDirectory(sftp://host/srv/share)";
    QTest::newRow("selectFile") << Operation([](QPlatformFileDialogHelper *h) {
        h->selectFile(QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")));
    }) << "selectFile(file:///tmp/a b.txt)";
    QTest::newRow("setFilter") << Operation([](QPlatformFileDialogHelper *h) { h->setFilter(); })
                               << "setFilter()";
    QTest::newRow("selectNameFilter") << Operation([](QPlatformFileDialogHelper *h) {
        h->selectNameFilter(QStringLiteral("Images (*.png *.jpg)"));
    }) << "selectNameFilter(Images (*.png *.jpg))";
    // An empty filter is a call like the others and must not be dropped on the way.
    QTest::newRow("selectNameFilter, empty")
        << Operation([](QPlatformFileDialogHelper *h) { h->selectNameFilter(QString()); })
        << "selectNameFilter()";
    QTest::newRow("selectMimeTypeFilter") << Operation([](QPlatformFileDialogHelper *h) {
        h->selectMimeTypeFilter(QStringLiteral("text/plain"));
    }) << "selectMimeTypeFilter(text/plain)";
}

void tst_FileDialogHelper::passedOn()
{
    QFETCH(Operation, operation);
    QFETCH(QString, call);

    // One mode outside the directory case and one inside it: these setters are passed on whichever
    // dialog would be shown.
    for (auto mode : { QFileDialogOptions::ExistingFile, QFileDialogOptions::Directory }) {
        Dialog dialog = make(true, mode);
        QVERIFY(dialog.fallback);
        operation(dialog.helper.get());
        // The fallback got the helper's own options object before the call, then the call.
        const QVector<RecordingFileDialogHelper::Call> calls = dialog.fallback->calls();
        // Exactly one call: the helper may not repeat the operation or add a call of its own
        // around it.
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0).name, call);
        // make() left the sentinel with the fallback, so finding the helper's options here proves
        // they were handed over for this call. The pointers are compared, since an equal copy
        // would miss later changes.
        QCOMPARE(calls.at(0).options, dialog.options.data());
    }

    // Without a fallback there is nothing to pass on to.
    Dialog alone = make(false, QFileDialogOptions::Directory);
    QVERIFY(!alone.fallback);
    // There is no record to compare here; the check is that the helper gets through the call with
    // a null fallback.
    operation(alone.helper.get());
}

void tst_FileDialogHelper::notPassedOn_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QFileDialogOptions::FileMode>("mode");
    QTest::addColumn<QString>("call"); // what the fallback gets, or empty

    // What these operations do not pass on is the options: hide() and the two queries reach the
    // fallback, if at all, without them. hide() goes there in both kinds of mode, the queries just
    // in the directory modes.
    const Operation hide = [](QPlatformFileDialogHelper *h) { h->hide(); };
    const Operation directory = [](QPlatformFileDialogHelper *h) { h->directory(); };
    // The results of the queries are dropped, as this table is about the calls; storedSelection()
    // and directoryCase() check the values.
    const Operation selectedFiles = [](QPlatformFileDialogHelper *h) { h->selectedFiles(); };

    QTest::newRow("hide") << hide << QFileDialogOptions::ExistingFile << "hide()";
    QTest::newRow("hide, directory") << hide << QFileDialogOptions::Directory << "hide()";
    QTest::newRow("directory, directory")
        << directory << QFileDialogOptions::Directory << "directory()";
    QTest::newRow("directory, directory only")
        << directory << QFileDialogOptions::DirectoryOnly << "directory()";
    QTest::newRow("selectedFiles, directory")
        << selectedFiles << QFileDialogOptions::Directory << "selectedFiles()";
    QTest::newRow("directory, any file") << directory << QFileDialogOptions::AnyFile << QString();
    QTest::newRow("directory, existing file")
        << directory << QFileDialogOptions::ExistingFile << QString();
    QTest::newRow("selectedFiles, existing files")
        << selectedFiles << QFileDialogOptions::ExistingFiles << QString();
}

void tst_FileDialogHelper::notPassedOn()
{
    QFETCH(Operation, operation);
    QFETCH(QFileDialogOptions::FileMode, mode);
    QFETCH(QString, call);

    Dialog dialog = make(true, mode);
    QVERIFY(dialog.fallback);
    operation(dialog.helper.get());
    // An empty `call` stands for no call at all, not for a call with an empty name, hence the
    // empty list.
    QCOMPARE(dialog.fallback->callNames(), call.isEmpty() ? QStringList() : QStringList { call });
    // The sentinel is still in place, so the helper did not hand over its options on the way.
    QCOMPARE(dialog.fallback->options().data(), dialog.sentinel.data());

    // Without a fallback, hide does nothing and the queries answer by themselves.
    Dialog alone = make(false, mode);
    operation(alone.helper.get());
}

void tst_FileDialogHelper::storedSelection_data()
{
    QTest::addColumn<bool>("withFallback");
    QTest::addColumn<QFileDialogOptions::FileMode>("mode");

    // The rows cover the cases in which the helper answers by itself: a file mode with or without
    // a fallback, and a directory mode without one.
    QTest::newRow("fallback, any file") << true << QFileDialogOptions::AnyFile;
    QTest::newRow("fallback, existing file") << true << QFileDialogOptions::ExistingFile;
    QTest::newRow("fallback, existing files") << true << QFileDialogOptions::ExistingFiles;
    QTest::newRow("alone, any file") << false << QFileDialogOptions::AnyFile;
    QTest::newRow("alone, existing file") << false << QFileDialogOptions::ExistingFile;
    QTest::newRow("alone, existing files") << false << QFileDialogOptions::ExistingFiles;
    // No fallback, no directory case.
    QTest::newRow("alone, directory") << false << QFileDialogOptions::Directory;
    QTest::newRow("alone, directory only") << false << QFileDialogOptions::DirectoryOnly;
}

void tst_FileDialogHelper::storedSelection()
{
    QFETCH(bool, withFallback);
    QFETCH(QFileDialogOptions::FileMode, mode);

    Dialog dialog = make(withFallback, mode);
    QPlatformFileDialogHelper *helper = dialog.helper.get();
    // Answers that would give the helper away if it asked the fallback: "/wrong" would turn up in
    // the comparisons below.
    if (dialog.fallback) {
        dialog.fallback->directoryAnswer = QUrl::fromLocalFile(QStringLiteral("/wrong"));
        dialog.fallback->selectedFilesAnswer = { QUrl::fromLocalFile(QStringLiteral("/wrong")) };
    }

    // Before anything is set the record is empty: no files at all, not a list with one empty URL.
    QCOMPARE(helper->selectedFiles(), QList<QUrl>());
    QCOMPARE(helper->directory(), QUrl());

    helper->selectFile(QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")));
    helper->setDirectory(QUrl::fromLocalFile(QStringLiteral("/home/u/Docs")));

    // Read back as it was given, as QFileDialog::selectedFiles() and selectedUrls() see it.
    const QList<QUrl> files = helper->selectedFiles();
    QCOMPARE(files.size(), 1);
    // One URL read in two forms: the local path "/tmp/a b.txt" for a file: URL, and the full URL
    // with the blank decoded for display.
    QCOMPARE(files.at(0).toString(QUrl::PreferLocalFile), QStringLiteral("/tmp/a b.txt"));
    QCOMPARE(files.at(0).toString(), QStringLiteral("file:///tmp/a b.txt"));
    QCOMPARE(helper->directory(), QUrl::fromLocalFile(QStringLiteral("/home/u/Docs")));

    // A later directory replaces the earlier one, and a later file the earlier one, as
    // QFileDialog::selectFile() selects that one file.
    helper->setDirectory(QUrl::fromLocalFile(QStringLiteral("/srv")));
    helper->selectFile(QUrl::fromLocalFile(QStringLiteral("/tmp/c.txt")));
    QCOMPARE(helper->directory(), QUrl::fromLocalFile(QStringLiteral("/srv")));
    QCOMPARE(helper->selectedFiles(), { QUrl(QStringLiteral("file:///tmp/c.txt")) });
}

void tst_FileDialogHelper::decodedPaths_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("path");

    // Each row gives a URL and the decoded path the helper keeps of it. Escapes are decoded once:
    // "a%20b.txt" becomes "a b.txt", and "100%25.txt" becomes "100%.txt".
    QTest::newRow("blank") << QUrl(QStringLiteral("file:///tmp/a%20b.txt")) << "/tmp/a b.txt";
    QTest::newRow("non-ASCII") << QUrl(QStringLiteral("file:///tmp/%C3%A4%E2%82%AC.txt"))
                               << "/tmp/ä€.txt";
    QTest::newRow("percent sign") << QUrl(QStringLiteral("file:///tmp/100%25.txt"))
                                  << "/tmp/100%.txt";
    // Full decoding turns the escaped slash into a separator, so the name "a/b" reads back as b
    // inside a.
    QTest::newRow("encoded slash") << QUrl(QStringLiteral("file:///tmp/a%2Fb")) << "/tmp/a/b";
    // User, host, port and query are lost and "/srv/x%20y.txt" is decoded, which leaves "/srv/x
    // y.txt". It reads back as a local file.
    QTest::newRow("remote, host and query dropped")
        << QUrl(QStringLiteral("sftp://user@host:2222/srv/x%20y.txt?mode=ro")) << "/srv/x y.txt";
    QTest::newRow("smb share") << QUrl(QStringLiteral("smb://server/share/my%20dir"))
                               << "/share/my dir";
    // A URL without a scheme is not a local file to QUrl, yet it has to come back as one.
    QTest::newRow("bare path") << QUrl(QStringLiteral("/var/tmp/plain")) << "/var/tmp/plain";
    // An empty path gives an empty URL, not "file:" with nothing behind it; decodedPaths()
    // therefore expects isLocalFile() to be false in this row.
    QTest::newRow("empty") << QUrl() << "";
}

void tst_FileDialogHelper::decodedPaths()
{
    QFETCH(QUrl, url);
    QFETCH(QString, path);

    Dialog dialog = make(false);
    QPlatformFileDialogHelper *helper = dialog.helper.get();
    helper->setDirectory(url);
    helper->selectFile(url);
    // The folder as the application reads it back: a local folder's URL of the decoded path.
    QCOMPARE(helper->directory().isLocalFile(), !path.isEmpty());
    // The path is compared in decoded form, so a second decoding or a leftover escape such as
    // "%20" would show.
    QCOMPARE(helper->directory().toLocalFile(), path);
    QCOMPARE(helper->directory().host(), QString());
    // The selection as the application reads it back: QFileDialog::selectedFiles() gives each
    // URL's local path, selectedUrls() the URL, a local file's for what was a path.
    const QList<QUrl> files = helper->selectedFiles();
    // Holds for the empty URL as well: selecting it records one entry, unlike a helper that was
    // never given a file.
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.at(0).toString(QUrl::PreferLocalFile), path);
    QCOMPARE(files.at(0).isLocalFile(), !path.isEmpty());
    QCOMPARE(files.at(0).toLocalFile(), path);
    QCOMPARE(files.at(0).host(), QString());
    QCOMPARE(files.at(0).hasQuery(), false);
}

void tst_FileDialogHelper::directoryCase_data()
{
    QTest::addColumn<QFileDialogOptions::FileMode>("mode");
    QTest::newRow("directory") << QFileDialogOptions::Directory;
    QTest::newRow("directory only") << QFileDialogOptions::DirectoryOnly;
}

void tst_FileDialogHelper::directoryCase()
{
    QFETCH(QFileDialogOptions::FileMode, mode);

    Dialog dialog = make(true, mode);
    QVERIFY(dialog.fallback);
    QPlatformFileDialogHelper *helper = dialog.helper.get();
    const QUrl chosenDirectory(QStringLiteral("file:///mnt/chosen%20one"));
    // Two files, one of them remote, to show that the fallback's list comes back whole and
    // unchanged, not reduced to local paths like the helper's record.
    const QList<QUrl> chosenFiles { QUrl(QStringLiteral("file:///mnt/chosen%20one")),
        QUrl(QStringLiteral("sftp://host/other")) };
    dialog.fallback->directoryAnswer = chosenDirectory;
    dialog.fallback->selectedFilesAnswer = chosenFiles;

    // Goes into the record and on to the fallback, but the answers below are the fallback's. The
    // recorded values come up again once the mode changes.
    helper->setDirectory(QUrl::fromLocalFile(QStringLiteral("/home/u/Docs")));
    helper->selectFile(QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")));
    QCOMPARE(helper->directory(), chosenDirectory);
    QCOMPARE(helper->selectedFiles(), chosenFiles);

    // An empty answer of the fallback is an answer too: the helper must not fill in "/home/u/Docs"
    // from its record.
    dialog.fallback->directoryAnswer = QUrl();
    dialog.fallback->selectedFilesAnswer.clear();
    QCOMPARE(helper->directory(), QUrl());
    QCOMPARE(helper->selectedFiles(), QList<QUrl>());

    // The case is judged on the current options at each call; the record was kept meanwhile.
    dialog.options->setFileMode(QFileDialogOptions::ExistingFile);
    QCOMPARE(helper->directory(), QUrl::fromLocalFile(QStringLiteral("/home/u/Docs")));
    QCOMPARE(helper->selectedFiles(), { QUrl(QStringLiteral("file:///tmp/a%20b.txt")) });
    dialog.options->setFileMode(mode);
    dialog.fallback->directoryAnswer = chosenDirectory;
    // Back in the directory mode the fallback is asked again, so the answer from the record did
    // not stick.
    QCOMPARE(helper->directory(), chosenDirectory);
}

void tst_FileDialogHelper::fallbackSignals_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accept") << true;
    QTest::newRow("reject") << false;
}

void tst_FileDialogHelper::fallbackSignals()
{
    QFETCH(bool, accepted);

    Dialog dialog = make(true, QFileDialogOptions::Directory);
    QVERIFY(dialog.fallback);
    // The spies sit on the portal's helper while the signals are emitted by the fallback: what
    // they count has been passed on.
    QSignalSpy accepts(dialog.helper.get(), &QPlatformDialogHelper::accept);
    QSignalSpy rejects(dialog.helper.get(), &QPlatformDialogHelper::reject);
    QSignalSpy filesSelected(dialog.helper.get(), &QPlatformFileDialogHelper::filesSelected);
    if (accepted)
        dialog.fallback->emitAccept();
    else
        dialog.fallback->emitReject();
    QCOMPARE(accepts.count(), accepted ? 1 : 0);
    QCOMPARE(rejects.count(), accepted ? 0 : 1);
    // An accept alone does not make the helper announce files.
    QCOMPARE(filesSelected.count(), 0);

    // Only the fallback's accept and reject are passed on.
    Q_EMIT dialog.fallback->filesSelected({ QUrl::fromLocalFile(QStringLiteral("/tmp/x")) });
    Q_EMIT dialog.fallback->directoryEntered(QUrl::fromLocalFile(QStringLiteral("/tmp")));
    QCOMPARE(filesSelected.count(), 0);
    // The sum fits both rows: the one accept or reject from above, and nothing added by the two
    // signals just emitted.
    QCOMPARE(accepts.count() + rejects.count(), 1);
}

void tst_FileDialogHelper::ownsFallback()
{
    Dialog dialog = make(true);
    QVERIFY(dialog.fallback);
    const QString destroyed = fallbackRole + QStringLiteral(".destroyed()");
    QCOMPARE(Recorder::entries(destroyed), QStringList());
    // The theme stays alive here, so it is the end of the helper that takes the fallback with it.
    dialog.helper.reset();
    QVERIFY(dialog.fallback.isNull());
    // One entry exactly: the fallback was destroyed, and once.
    QCOMPARE(Recorder::entries(destroyed), QStringList { destroyed });
}

void tst_FileDialogHelper::showInDirectoryCase_data()
{
    QTest::addColumn<QFileDialogOptions::FileMode>("mode");
    QTest::addColumn<QUrl>("initialDirectory");
    QTest::addColumn<bool>("fallbackShows");
    // Kept as int because the recorded show() call holds the number; it is cast back to
    // Qt::WindowModality for the call.
    QTest::addColumn<int>("modality");
    QTest::addColumn<bool>("withParent");

    QTest::newRow("directory, modal, parent")
        << QFileDialogOptions::Directory << QUrl(QStringLiteral("file:///srv/start%20here")) << true
        << int(Qt::ApplicationModal) << true;
    // The fallback may decline to show itself. The helper then returns false and does not turn to
    // the portal instead.
    QTest::newRow("directory only, not shown by the fallback")
        << QFileDialogOptions::DirectoryOnly << QUrl(QStringLiteral("file:///srv")) << false
        << int(Qt::WindowModal) << true;
    QTest::newRow("directory, no parent, not modal")
        << QFileDialogOptions::Directory << QUrl(QStringLiteral("file:///srv")) << false
        << int(Qt::NonModal) << false;
    // An empty initial directory is still passed on, as "setDirectory()", and clears the folder
    // set before.
    QTest::newRow("no initial directory")
        << QFileDialogOptions::Directory << QUrl() << true << int(Qt::ApplicationModal) << false;
}

void tst_FileDialogHelper::showInDirectoryCase()
{
    QFETCH(QFileDialogOptions::FileMode, mode);
    QFETCH(QUrl, initialDirectory);
    QFETCH(bool, fallbackShows);
    QFETCH(int, modality);
    QFETCH(bool, withParent);

    FakePortal portal;
    // The portal is there and would take a call, so a count of 0 below means that none was made,
    // not that none could arrive.
    QVERIFY(portal.start());
    portal.setDefaultBehaviour(FakePortal::waiting());
    QWindow parent;
    parent.setObjectName(QStringLiteral("parent"));
    parent.setProperty("portaltestWinId", qulonglong(0x42));

    Dialog dialog = make(true, mode);
    QVERIFY(dialog.fallback);
    QPlatformFileDialogHelper *helper = dialog.helper.get();
    // A folder for the initial directory to replace; the last check of this test would find
    // "/set/before" if it stayed.
    helper->setDirectory(QUrl::fromLocalFile(QStringLiteral("/set/before")));
    dialog.options->setInitialDirectory(initialDirectory);
    dialog.options->setWindowTitle(QStringLiteral("Pick a folder"));
    // The setDirectory() above reached the fallback and gave it the helper's options. Both are
    // undone here, so that the record holds just what show() causes.
    dialog.resetFallback();
    dialog.fallback->showAnswer = fallbackShows;
    QSignalSpy accepts(helper, &QPlatformDialogHelper::accept);
    QSignalSpy rejects(helper, &QPlatformDialogHelper::reject);

    const bool shown
        = helper->show(Qt::Dialog, Qt::WindowModality(modality), withParent ? &parent : nullptr);
    QCOMPARE(shown, fallbackShows);

    // The fallback holds the helper's options when the initial directory reaches it, and again
    // when it is shown.
    const QVector<RecordingFileDialogHelper::Call> calls = dialog.fallback->calls();
    const QStringList expected {
        QStringLiteral("setDirectory(%1)").arg(initialDirectory.toString()),
        QStringLiteral("show(%1,%2,%3)")
            .arg(int(Qt::Dialog))
            .arg(modality)
            .arg(withParent ? QStringLiteral("parent") : QStringLiteral("null"))
    };
    QCOMPARE(dialog.fallback->callNames(), expected);
    for (const RecordingFileDialogHelper::Call &call : calls)
        QCOMPARE(call.options, dialog.options.data());

    // D-Bus calls are asynchronous: without waiting for the portal to catch up, a call still on
    // its way would be missed by the count.
    QVERIFY(portal.sync(QDBusConnection::sessionBus()));
    QCOMPARE(portal.callCount(), 0);
    QCOMPARE(accepts.count(), 0);
    QCOMPARE(rejects.count(), 0);

    // The initial directory replaced the one set before, even when it is empty.
    dialog.options->setFileMode(QFileDialogOptions::ExistingFile);
    QCOMPARE(helper->directory().toLocalFile(), initialDirectory.path(QUrl::FullyDecoded));
}

void tst_FileDialogHelper::showOutsideDirectoryCase_data()
{
    QTest::addColumn<bool>("withFallback");
    QTest::addColumn<QFileDialogOptions::FileMode>("mode");

    QTest::newRow("fallback, any file") << true << QFileDialogOptions::AnyFile;
    QTest::newRow("fallback, existing file") << true << QFileDialogOptions::ExistingFile;
    QTest::newRow("fallback, existing files") << true << QFileDialogOptions::ExistingFiles;
    // Without a fallback a directory mode is no special case: the portal is asked for the folder
    // as well.
    QTest::newRow("alone, directory") << false << QFileDialogOptions::Directory;
    QTest::newRow("alone, existing file") << false << QFileDialogOptions::ExistingFile;
}

void tst_FileDialogHelper::showOutsideDirectoryCase()
{
    QFETCH(bool, withFallback);
    QFETCH(QFileDialogOptions::FileMode, mode);

    FakePortal portal;
    QVERIFY(portal.start());
    portal.setDefaultBehaviour(FakePortal::waiting());
    Dialog dialog = make(withFallback, mode);
    QPlatformFileDialogHelper *helper = dialog.helper.get();
    dialog.options->setInitialDirectory(QUrl::fromLocalFile(QStringLiteral("/srv/start")));

    // The portal leaves the request waiting, so true means that the dialog is under way, not that
    // it has been answered.
    QVERIFY(helper->show(Qt::Dialog, Qt::ApplicationModal, nullptr));
    QVERIFY(portal.sync(QDBusConnection::sessionBus()));
    // One call, made by show() itself: no exec() is needed to send it.
    QCOMPARE(portal.callCount(), 1);
    if (dialog.fallback) {
        // Kept in step, but not shown.
        QCOMPARE(dialog.fallback->callNames(),
            QStringList { QStringLiteral("setDirectory(file:///srv/start)") });
        QCOMPARE(dialog.fallback->calls().at(0).options, dialog.options.data());
    }
    QCOMPARE(helper->directory(), QUrl::fromLocalFile(QStringLiteral("/srv/start")));
}

// No portal is started here, so the request fails. show() still returns true, and the failure
// arrives afterwards as a reject(), which the application sees as a cancelled dialog.
void tst_FileDialogHelper::withoutPortal()
{
    Dialog dialog = make(false);
    QPlatformFileDialogHelper *helper = dialog.helper.get();
    QSignalSpy accepts(helper, &QPlatformDialogHelper::accept);
    QSignalSpy rejects(helper, &QPlatformDialogHelper::reject);
    QVERIFY(helper->show(Qt::Dialog, Qt::ApplicationModal, nullptr));
    // The reject comes through the event loop, so it has to be waited for.
    QTRY_COMPARE(rejects.count(), 1);
    QCOMPARE(accepts.count(), 0);
    // Nothing is under way any more: a blocking run returns at once.
    helper->exec();
    // The blocking run found the showing ended and did not report that end a second time.
    QCOMPARE(rejects.count(), 1);
}

// A QGuiApplication is enough, as the helper is driven directly and without widgets. The last
// argument is the platform name that initTestCase() checks.
PORTAL_TEST_MAIN_IMPL(tst_FileDialogHelper, QGuiApplication, "portaltest")

#include "tst_filedialoghelper.moc"
