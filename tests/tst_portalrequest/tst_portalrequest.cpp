// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportal.h"
#include "messagecapture.h"
#include "portaldialog.h"
#include "testmain.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeDatabase>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtGui/private/qguiapplication_p.h>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>

#include <functional>
#include <memory>

// Shows file dialogs, through the platform's helper or through a real QFileDialog, and compares
// the call that reaches a fake portal with what the dialog's settings should have become. Each
// test function gets a new portal that cancels by default, so a dialog ends by itself and its
// recorded call can be read afterwards. Helper cases go through showAndReceive(), which waits for
// one call and one rejection; toolkit cases open a QFileDialog, then wait for the portal's call
// count and for the dialog to hide. Files that must exist for the save cases are made once, in a
// temporary folder that is also the current directory.
typedef QMap<QString, QString> SignatureMap;
// A step done to a QFileDialog before it is shown.
typedef std::function<void(QFileDialog &)> DialogStep;
// The declarations let these types travel as QVariants through QTest::addColumn() and QFETCH. They
// stand outside the unnamed namespace because the macro specialises a Qt template in the global
// one. SignatureMap needs no such line: Qt declares a QMap of two known types by itself.
Q_DECLARE_METATYPE(DialogStep)
Q_DECLARE_METATYPE(QFileDialogOptions::FileMode)
Q_DECLARE_METATYPE(QFileDialogOptions::AcceptMode)
Q_DECLARE_METATYPE(Qt::WindowModality)

namespace {

QString mimeComment(const char *name)
{
    // The text depends on the installed MIME database and on the language, so expected filter
    // names are looked up when the test runs and not written out. An alias finds the type it
    // stands for, which is how the row for application/x-pdf gets its name from application/pdf.
    return QMimeDatabase().mimeTypeForName(QLatin1String(name)).comment();
}

FakePortal::Filter mime(const QString &name, const QString &type)
{
    // One filter with one condition: the 1 marks a MIME type in the portal's filter format, where
    // a glob pattern carries 0. A type sent with the wrong number would therefore not compare
    // equal, even with the right name and text.
    return { name, { { 1, type } } };
}

QByteArray nulTerminated(const char *text)
{
    // The length is given one larger than the text, so that the closing NUL becomes part of the
    // data, as the expected folder paths have it: "/home/u/Docs" has 12 characters and gives 13
    // bytes. Built from the pointer alone, the array would hold 12 and compare unequal.
    return QByteArray(text, int(qstrlen(text)) + 1);
}

} // namespace

// What the portal receives for a dialog: method, parent window, title and every option with
// its D-Bus type, as the fake portal read them off the wire on its own bus connection.
class tst_PortalRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void method_data();
    void method();
    void parentWindow_data();
    void parentWindow();
    void flags_data();
    void flags();
    void recordKeptAcrossShowings();
    void kindFollowsEachShowing_data();
    void kindFollowsEachShowing();
    void toolkitDialogReused();
    void acceptLabel_data();
    void acceptLabel();
    void currentFolderAndFile_data();
    void currentFolderAndFile();
    void currentFileFromEarlierAnswer();
    void defaultSuffix_data();
    void defaultSuffix();
    void directoryOption_data();
    void directoryOption();
    void filters_data();
    void filters();
    void title_data();
    void title();
    void eachShowingsFilters_data();
    void eachShowingsFilters();
    void currentFilter_data();
    void currentFilter();
    void handleToken();
    void toolkitSaveDialog_data();
    void toolkitSaveDialog();
    void toolkitSaveDialogLaterSelection();
    void optionSignatures_data();
    void optionSignatures();

private:
    // The caller owns the helper, and each call makes another one, so nothing a case selected or
    // set before can reach the next. Cases about what a helper keeps hold on to one for several
    // showings instead.
    std::unique_ptr<QPlatformFileDialogHelper> createHelper() const;
    // Shows the helper with options and waits until the portal has the call and the
    // portal's cancel has ended the dialog again.
    bool showAndReceive(QPlatformFileDialogHelper *helper,
        const QSharedPointer<QFileDialogOptions> &options, FakePortal::Call *call,
        Qt::WindowModality modality = Qt::ApplicationModal, QWindow *parent = nullptr);
    // For cases that need neither a selection nor a parent window. A failure on the way gives back
    // an empty Call and no error, so callers must compare something an empty Call cannot have,
    // such as the member or the signature.
    FakePortal::Call receive(const QSharedPointer<QFileDialogOptions> &options);
    // A path in the test's own folder, which holds the files that "exist".
    QString inFolder(const QString &name) const { return m_folder.filePath(name); }

    // Made in init() and gone after cleanup(), so its call count starts at zero in each test
    // function and the toolkit cases can wait for absolute counts of 1, 2 and 3.
    std::unique_ptr<FakePortal> m_portal;
    // Lives as long as the test object and is removed with it. The test functions share its files,
    // which is sound as long as none of them adds, renames or deletes one: several rows rest on a
    // file being there, others on one being absent.
    QTemporaryDir m_folder;
};

void tst_PortalRequest::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // "existing.txt" and "existing" are a pair for the default suffix cases, which must tell the
    // two apart. The accented name holds characters that an URL encodes. A closing slash marks an
    // entry to be made as a folder, which the save cases must not take for a file.
    const QStringList names { QStringLiteral("existing.txt"), QStringLiteral("existing"),
        QStringLiteral("caf\u00e9 #1%.txt"), QStringLiteral("sub/") };
    for (const QString &name : names) {
        const QString path = inFolder(name);
        if (path.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        QFile file(path);
        // Opening for writing is enough to create the file. It stays empty, as the cases depend on
        // whether it exists and not on what is in it.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Relative names would resolve to files that exist here; the portal never sees our folder.
    QVERIFY(QDir::setCurrent(m_folder.path()));
}

// Runs before each row of a data-driven test too, so queued behaviours and recorded calls of one
// row cannot reach another.
void tst_PortalRequest::init()
{
    m_portal.reset(new FakePortal);
    QVERIFY(m_portal->start());
    // Every dialog ends at once, so no helper outlives its test function with a request open.
    FakePortal::Behaviour cancel;
    // In the portal's Response, 1 says that the user cancelled. The helper turns it into reject(),
    // the signal showAndReceive() waits for, and a QFileDialog hides on it.
    cancel.response = 1;
    m_portal->setDefaultBehaviour(cancel);
}

void tst_PortalRequest::cleanup()
{
    // Helpers and dialogs are locals of the test functions, so they are destroyed before their
    // portal goes.
    m_portal.reset();
}

std::unique_ptr<QPlatformFileDialogHelper> tst_PortalRequest::createHelper() const
{
    return std::unique_ptr<QPlatformFileDialogHelper>(newFileDialogHelper());
}

// Returns true once this showing has sent its call and has been rejected. The portal must
// therefore be set to cancel; a case that queues an accepting answer has to show the helper
// itself, as currentFileFromEarlierAnswer() does. The call is written as soon as it has arrived,
// so on a false return it may be either the caller's old value or the new one.
bool tst_PortalRequest::showAndReceive(QPlatformFileDialogHelper *helper,
    const QSharedPointer<QFileDialogOptions> &options, FakePortal::Call *call,
    Qt::WindowModality modality, QWindow *parent)
{
    // Taken before the showing, so that the wait below is for this call and not for one of an
    // earlier showing of the same helper.
    const int before = m_portal->callCount();
    // The spy exists before show(), so an early rejection is counted too. It is new for each
    // showing and starts at zero, whatever the helper signalled before.
    QSignalSpy rejected(helper, SIGNAL(reject()));
    // Set anew for each showing, as the same helper may be shown with other options the next time.
    // A selection made on the helper before this has to outlast it: the save cases select first
    // and then come here.
    helper->setOptions(options);
    if (!helper->show(Qt::Dialog, modality, parent))
        return false;
    // The call crosses the bus, so it arrives only while events are handled. The count must be
    // exactly one more: a showing that sent two calls before the count was looked at would run
    // into the time-out and fail.
    if (!QTest::qWaitFor([&] { return m_portal->callCount() == before + 1; }))
        return false;
    *call = m_portal->lastCall();
    // Waiting for the end, and not just for the call, leaves the helper with no open request: it
    // may then be shown again at once or be destroyed.
    return QTest::qWaitFor([&] { return rejected.count() == 1; });
}

// The helper lives just for this one showing and is destroyed on return; the call is copied out to
// the caller.
FakePortal::Call tst_PortalRequest::receive(const QSharedPointer<QFileDialogOptions> &options)
{
    auto helper = createHelper();
    FakePortal::Call call;
    if (!helper || !showAndReceive(helper.get(), options, &call))
        return FakePortal::Call();
    return call;
}

void tst_PortalRequest::method_data()
{
    QTest::addColumn<QFileDialogOptions::AcceptMode>("acceptMode");
    QTest::addColumn<QString>("member");

    QTest::newRow("open") << QFileDialogOptions::AcceptOpen << QStringLiteral("OpenFile");
    QTest::newRow("save") << QFileDialogOptions::AcceptSave << QStringLiteral("SaveFile");
}

void tst_PortalRequest::method()
{
    QFETCH(QFileDialogOptions::AcceptMode, acceptMode);
    QFETCH(QString, member);

    auto options = QFileDialogOptions::create();
    options->setAcceptMode(acceptMode);
    // Nothing but the accept mode is set, so the rest of the call comes from the defaults of the
    // options.
    const FakePortal::Call call = receive(options);
    QCOMPARE(call.member, member);
    // Two strings, the parent window and the title, then the map of options. It is the same for
    // both methods, which is why one check serves both rows.
    QCOMPARE(call.signature, QStringLiteral("ssa{sv}"));
    // The call must come from the application's own session bus connection, whose unique name this
    // is. A plugin that opened a connection of its own would show another name here.
    QCOMPARE(call.sender, QDBusConnection::sessionBus().baseService());
    QCOMPARE(call.message.interface(), QStringLiteral("org.freedesktop.portal.FileChooser"));
}

void tst_PortalRequest::parentWindow_data()
{
    // The expected value is a null QString in each row, while the bus delivers an empty one;
    // QString compares the two as equal.
    QTest::addColumn<bool>("withParent");
    QTest::addColumn<qulonglong>("nativeId");
    QTest::addColumn<QString>("parentWindow");

    // "" for no parent the portal could use: this platform's windows are no X11 windows,
    // whatever their ids (Wayland's are a counter of Qt's). The X11 id the xcb platform
    // gives is held by the end-to-end cases, whose choosers are transient for the window.
    QTest::newRow("none") << false << 0ULL << QString();
    QTest::newRow("a window of another platform") << true << 255ULL << QString();
    // An id with all 64 bits set shows that the platform decides and not the size of the number:
    // neither a small id nor the largest one may end up in the call.
    QTest::newRow("another platform's, all 64 bits") << true << 0xffffffffffffffffULL << QString();
}

void tst_PortalRequest::parentWindow()
{
    QFETCH(bool, withParent);
    QFETCH(qulonglong, nativeId);
    QFETCH(QString, parentWindow);

    // The test platform gives the window the native id we choose.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("portaltest"));
    QWindow window;
    // Set before create(), which makes the native window that the id belongs to. A fresh QWindow
    // has no native window yet, so there is none with another id by then.
    window.setProperty("portaltestWinId", QVariant::fromValue(nativeId));
    window.create();
    // Without this check the rows with a parent could pass for the wrong reason: an empty parent
    // string is expected whatever the id is, so a platform that ignored the property would go
    // unnoticed.
    if (withParent)
        QCOMPARE(qulonglong(window.winId()), nativeId);

    auto helper = createHelper();
    FakePortal::Call call;
    // Window modality is the kind that goes with a parent window. The row without a parent uses it
    // as well, so that the parent is all that differs between the rows.
    QVERIFY(showAndReceive(helper.get(), QFileDialogOptions::create(), &call, Qt::WindowModal,
        withParent ? &window : nullptr));
    QCOMPARE(call.parentWindow, parentWindow);
}

void tst_PortalRequest::flags_data()
{
    QTest::addColumn<Qt::WindowModality>("modality");
    QTest::addColumn<QFileDialogOptions::FileMode>("fileMode");
    QTest::addColumn<bool>("modal");
    QTest::addColumn<bool>("multiple");

    // The two settings vary on their own, so that one taken for the other shows: "non-modal,
    // files" expects false and true, "application-modal, any file" the reverse. Window and
    // application modality both count as modal, since the portal's option is a plain boolean.
    QTest::newRow("non-modal, one file")
        << Qt::NonModal << QFileDialogOptions::ExistingFile << false << false;
    QTest::newRow("window-modal, one file")
        << Qt::WindowModal << QFileDialogOptions::ExistingFile << true << false;
    QTest::newRow("application-modal, any file")
        << Qt::ApplicationModal << QFileDialogOptions::AnyFile << true << false;
    QTest::newRow("non-modal, files")
        << Qt::NonModal << QFileDialogOptions::ExistingFiles << false << true;
    QTest::newRow("application-modal, files")
        << Qt::ApplicationModal << QFileDialogOptions::ExistingFiles << true << true;
}

void tst_PortalRequest::flags()
{
    QFETCH(Qt::WindowModality, modality);
    QFETCH(QFileDialogOptions::FileMode, fileMode);
    QFETCH(bool, modal);
    QFETCH(bool, multiple);

    auto options = QFileDialogOptions::create();
    options->setFileMode(fileMode);
    auto helper = createHelper();
    FakePortal::Call call;
    QVERIFY(showAndReceive(helper.get(), options, &call, modality));
    // The type is checked before the value, because an option that was left out gives a null
    // QVariant, and toBool() makes false of that. Without the signature, a row that expects false
    // could not tell "sent as false" from "not sent".
    QCOMPARE(call.optionSignature(QStringLiteral("modal")), QStringLiteral("b"));
    QCOMPARE(call.optionValue(QStringLiteral("modal")).toBool(), modal);
    QCOMPARE(call.optionSignature(QStringLiteral("multiple")), QStringLiteral("b"));
    QCOMPARE(call.optionValue(QStringLiteral("multiple")).toBool(), multiple);
}

// The two option objects differ in what they set, and each value expected of the second call shows
// where it came from: its own options, or the record of the first showing.
void tst_PortalRequest::recordKeptAcrossShowings()
{
    // A later showing of the same helper starts from what the earlier one left, but for the
    // kind of dialog, its title and its filters, which each showing decides.
    auto helper = createHelper();
    auto first = QFileDialogOptions::create();
    first->setFileMode(QFileDialogOptions::ExistingFiles);
    // Saving together with several existing files is an unusual pair, chosen so that both the
    // method and "multiple" have to change at the second showing. The first call carries the two
    // as they are, SaveFile with true.
    first->setAcceptMode(QFileDialogOptions::AcceptSave);
    first->setWindowTitle(QStringLiteral("First"));
    first->setLabelText(QFileDialogOptions::Accept, QStringLiteral("&Keep"));
    first->setNameFilters({ QStringLiteral("Text (*.txt)") });
    FakePortal::Call call;
    QVERIFY(showAndReceive(helper.get(), first, &call, Qt::ApplicationModal));
    QCOMPARE(call.member, QStringLiteral("SaveFile"));
    QCOMPARE(call.optionValue(QStringLiteral("multiple")).toBool(), true);

    // Sets neither a title nor an accept label. The title must then be empty and not "First",
    // while the label must still be "&Keep": the same omission with two different results.
    auto second = QFileDialogOptions::create();
    second->setFileMode(QFileDialogOptions::ExistingFile);
    second->setAcceptMode(QFileDialogOptions::AcceptOpen);
    // The list is set, but empty, and the option must then be missing altogether. The text filter
    // of the first showing would appear here if filters were kept like the label.
    second->setNameFilters({});
    // Shown non-modal after an application-modal first time, so a modality left over from the
    // first showing would be seen as true below.
    QVERIFY(showAndReceive(helper.get(), second, &call, Qt::NonModal));
    QCOMPARE(call.member, QStringLiteral("OpenFile"));
    QCOMPARE(call.optionValue(QStringLiteral("multiple")).toBool(), false);
    QCOMPARE(call.title, QString());
    QCOMPARE(call.optionValue(QStringLiteral("accept_label")).toString(), QStringLiteral("&Keep"));
    QCOMPARE(call.hasOption(QStringLiteral("filters")), false);
    // Modality belongs to each showing.
    QCOMPARE(call.optionValue(QStringLiteral("modal")).toBool(), false);
}

void tst_PortalRequest::kindFollowsEachShowing_data()
{
    // Each showing of one helper: "save", "open" (one file) or "open-many"; and what each call
    // was: its method and its "multiple".
    QTest::addColumn<QStringList>("showings");
    QTest::addColumn<QStringList>("sent");

    // Each kind of dialog follows another one, since a mode that sticks shows only after a change.
    // In the second row "multiple" goes from false to true and back, which catches a flag that is
    // set but not cleared again.
    QTest::newRow("save, then open one")
        << QStringList { "save", "open" } << QStringList { "SaveFile one", "OpenFile one" };
    QTest::newRow("save, open several, open one") << QStringList { "save", "open-many",
        "open" } << QStringList { "SaveFile one", "OpenFile several", "OpenFile one" };
    QTest::newRow("open several, then save") << QStringList { "open-many", "save" }
                                             << QStringList { "OpenFile several", "SaveFile one" };
    QTest::newRow("open one, save, save") << QStringList { "open", "save",
        "save" } << QStringList { "OpenFile one", "SaveFile one", "SaveFile one" };
}

void tst_PortalRequest::kindFollowsEachShowing()
{
    QFETCH(QStringList, showings);
    QFETCH(QStringList, sent);

    auto helper = createHelper();
    QStringList received;
    for (const QString &showing : qAsConst(showings)) {
        auto options = QFileDialogOptions::create();
        if (showing == QLatin1String("save")) {
            options->setAcceptMode(QFileDialogOptions::AcceptSave);
            // A name for a file that need not exist: the usual mode for saving, and one that gives
            // "multiple" as false, hence "SaveFile one" in the rows.
            options->setFileMode(QFileDialogOptions::AnyFile);
        } else {
            options->setFileMode(showing == QLatin1String("open-many")
                    ? QFileDialogOptions::ExistingFiles
                    : QFileDialogOptions::ExistingFile);
        }
        FakePortal::Call call;
        QVERIFY(showAndReceive(helper.get(), options, &call));
        // Each call is reduced to one short text, so OpenFile with "multiple" true becomes
        // "OpenFile several". Comparing the complete list at the end holds the order and the
        // number of showings as well.
        received.append(call.member
            + (call.optionValue(QStringLiteral("multiple")).toBool() ? QLatin1String(" several")
                                                                     : QLatin1String(" one")));
    }
    QCOMPARE(received, sent);
}

void tst_PortalRequest::toolkitDialogReused()
{
    // An application that keeps one QFileDialog and switches its modes: Qt keeps one
    // helper for it, and every showing must still be the dialog that was asked for.
    QFileDialog dialog(nullptr, QStringLiteral("Reused"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Gives the save dialog a name to suggest. It matters for the last showing, an open dialog,
    // which must not carry a "current_name" left over from here.
    dialog.selectFile(inFolder(QStringLiteral("new.txt")));
    // open() returns at once, where exec() would run an event loop of its own. The two waits that
    // follow let the call arrive first and then the cancel hide the dialog; opening it again while
    // it is still visible would not be a new showing.
    dialog.open();
    QTRY_COMPARE(m_portal->callCount(), 1);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(m_portal->lastCall().member, QStringLiteral("SaveFile"));

    // Switches to opening and to several files together. The next step changes the file mode
    // alone, so the last showing also proves that "multiple" is given up when the accept mode
    // stays the same.
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.open();
    QTRY_COMPARE(m_portal->callCount(), 2);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(m_portal->lastCall().member, QStringLiteral("OpenFile"));
    QCOMPARE(m_portal->lastCall().optionValue(QStringLiteral("multiple")), QVariant(true));

    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.open();
    QTRY_COMPARE(m_portal->callCount(), 3);
    QTRY_VERIFY(!dialog.isVisible());
    const FakePortal::Call call = m_portal->lastCall();
    QCOMPARE(call.member, QStringLiteral("OpenFile"));
    QCOMPARE(call.optionValue(QStringLiteral("multiple")), QVariant(false));
    // The selection made for the save dialog was not cleared in between, so this holds that an
    // open dialog leaves the name out, and not just that there was none to send.
    QVERIFY(!call.hasOption(QStringLiteral("current_name")));
}

void tst_PortalRequest::acceptLabel_data()
{
    QTest::addColumn<bool>("setLabel");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("sent");

    // A label not set and a label set to nothing look the same to the portal: in both cases the
    // option is left out, so that the chooser can use its own text. An empty string sent in its
    // place would be a label too.
    QTest::newRow("not set") << false << QString() << false;
    QTest::newRow("set empty") << true << QString() << false;
    QTest::newRow("mnemonic kept") << true << QStringLiteral("&Open") << true;
    // The label is sent character for character. Were Qt's mnemonic markers taken out on the way,
    // this would arrive as "Save & Close" and the row above it as "Open".
    QTest::newRow("doubled ampersand kept") << true << QStringLiteral("Save && Close") << true;
}

void tst_PortalRequest::acceptLabel()
{
    QFETCH(bool, setLabel);
    QFETCH(QString, label);
    QFETCH(bool, sent);

    auto options = QFileDialogOptions::create();
    if (setLabel)
        options->setLabelText(QFileDialogOptions::Accept, label);
    const FakePortal::Call call = receive(options);
    QCOMPARE(call.member, QStringLiteral("OpenFile"));
    QCOMPARE(call.hasOption(QStringLiteral("accept_label")), sent);
    if (sent) {
        QCOMPARE(call.optionSignature(QStringLiteral("accept_label")), QStringLiteral("s"));
        QCOMPARE(call.optionValue(QStringLiteral("accept_label")).toString(), label);
    }
}

void tst_PortalRequest::currentFolderAndFile_data()
{
    // An absent option is a null QVariant. Every dialog starts in its folder; "current_file"
    // names a file to save over, so only a file that exists when the dialog is shown.
    QTest::addColumn<QFileDialogOptions::AcceptMode>("acceptMode");
    QTest::addColumn<QUrl>("directory");
    QTest::addColumn<QList<QUrl>>("selection");
    QTest::addColumn<QVariant>("currentFolder");
    QTest::addColumn<QVariant>("currentFile");
    QTest::addColumn<QVariant>("currentName");

    // A folder that initTestCase() did not make: the folder is expected in the call as it was
    // given, unlike a file, which is looked up first.
    const QUrl docs = QUrl::fromLocalFile(QStringLiteral("/home/u/Docs"));
    const QString existing = inFolder(QStringLiteral("existing.txt"));
    const QUrl a = QUrl::fromLocalFile(existing);
    const QUrl b = QUrl::fromLocalFile(inFolder(QStringLiteral("existing")));
    const QString odd = inFolder(QStringLiteral("caf\u00e9 #1%.txt"));
    // "current_file" is the full path in the local 8-bit encoding with a NUL at its end, while
    // "current_name" is the last part of the path as a string. A row that selects a file in the
    // test's folder thus expects two different forms of the same selection.
    const QVariant existingBytes(existing.toLocal8Bit() + '\0');
    const QVariant existingName(QStringLiteral("existing.txt"));

    // The selected file exists, so it is the open mode, and not a missing file, that keeps both
    // file options out of the call.
    QTest::newRow("open sends the folder, no file")
        << QFileDialogOptions::AcceptOpen << docs << QList<QUrl> { a }
        << QVariant(nulTerminated("/home/u/Docs")) << QVariant() << QVariant();
    QTest::newRow("open, no folder") << QFileDialogOptions::AcceptOpen << QUrl()
                                     << QList<QUrl> { a } << QVariant() << QVariant() << QVariant();
    QTest::newRow("save, folder only")
        << QFileDialogOptions::AcceptSave << docs << QList<QUrl>()
        << QVariant(nulTerminated("/home/u/Docs")) << QVariant() << QVariant();
    // The folder is not worked out from the selected file: with no directory set the option is
    // absent, although the file's path would name one.
    QTest::newRow("save, existing file only")
        << QFileDialogOptions::AcceptSave << QUrl() << QList<QUrl> { a } << QVariant()
        << existingBytes << existingName;
    QTest::newRow("save, folder and existing file")
        << QFileDialogOptions::AcceptSave << docs << QList<QUrl> { a }
        << QVariant(nulTerminated("/home/u/Docs")) << existingBytes << existingName;
    // QFileDialog::selectFile() selects that one file: the last one is the selection.
    QTest::newRow("save, the later of two files")
        << QFileDialogOptions::AcceptSave << QUrl() << QList<QUrl> { b, a } << QVariant()
        << existingBytes << existingName;
    // The name is still suggested, but there is nothing to save over, so the two file options part
    // here: "current_name" is sent and "current_file" is not.
    QTest::newRow("save, file not yet existing")
        << QFileDialogOptions::AcceptSave << docs
        << QList<QUrl> { QUrl::fromLocalFile(QStringLiteral("/home/u/Docs/untitled.txt")) }
        << QVariant(nulTerminated("/home/u/Docs")) << QVariant()
        << QVariant(QStringLiteral("untitled.txt"));
    // Existence alone is not enough. "sub" is there, made by initTestCase(), yet it gives a name
    // and no file.
    QTest::newRow("save, a folder is no file to save over")
        << QFileDialogOptions::AcceptSave << QUrl()
        << QList<QUrl> { QUrl::fromLocalFile(inFolder(QStringLiteral("sub"))) } << QVariant()
        << QVariant() << QVariant(QStringLiteral("sub"));
    // The URL has no scheme and no folder, and a file of that name is in the current directory.
    // Looking it up there would find it and wrongly send a "current_file", so the row fails if a
    // relative name is resolved against the application's directory.
    QTest::newRow("save, relative name of a file that exists here")
        << QFileDialogOptions::AcceptSave << QUrl()
        << QList<QUrl> { QUrl(QStringLiteral("existing.txt")) } << QVariant() << QVariant()
        << existingName;
    // fromLocalFile() takes the path literally, so '#' starts no fragment and "%." is no broken
    // escape. The bytes expected are those of the real file name, not those of its percent-encoded
    // URL.
    QTest::newRow("save, path with blank, hash, percent and accent")
        << QFileDialogOptions::AcceptSave << QUrl() << QList<QUrl> { QUrl::fromLocalFile(odd) }
        << QVariant() << QVariant(odd.toLocal8Bit() + '\0')
        << QVariant(QStringLiteral("caf\u00e9 #1%.txt"));
    // The bus would cut the name at the NUL, and the file system would be asked about
    // another file than the one named (Qt warns of a broken file name).
    QTest::newRow("save, a NUL in the file's name")
        << QFileDialogOptions::AcceptSave << QUrl()
        << QList<QUrl> { QUrl::fromLocalFile(existing + QChar(0) + QStringLiteral("x")) }
        << QVariant() << QVariant() << existingName;
    QTest::newRow("save, empty selected entry")
        << QFileDialogOptions::AcceptSave << QUrl() << QList<QUrl> { QUrl() } << QVariant()
        << QVariant() << QVariant();
    QTest::newRow("save, nothing") << QFileDialogOptions::AcceptSave << QUrl() << QList<QUrl>()
                                   << QVariant() << QVariant() << QVariant();
}

void tst_PortalRequest::currentFolderAndFile()
{
    QFETCH(QFileDialogOptions::AcceptMode, acceptMode);
    QFETCH(QUrl, directory);
    QFETCH(QList<QUrl>, selection);
    QFETCH(QVariant, currentFolder);
    QFETCH(QVariant, currentFile);
    QFETCH(QVariant, currentName);

    auto options = QFileDialogOptions::create();
    options->setAcceptMode(acceptMode);
    options->setInitialDirectory(directory);
    auto helper = createHelper();
    // showAndReceive() sets the same options once more before it shows the helper. The files
    // selected in between must survive that second call, or each save row with a selection would
    // lose its name.
    helper->setOptions(options);
    for (const QUrl &file : qAsConst(selection))
        helper->selectFile(file);
    FakePortal::Call call;
    // Nothing may be printed on the way (a plugin prints nothing by default).
    QStringList printed;
    // Declared outside the block, so that the capture has ended before the checks below run and
    // report.
    bool received = false;
    {
        const MessageCapture capture;
        received = showAndReceive(helper.get(), options, &call);
        printed = capture.messages();
    }
    QVERIFY(received);
    QCOMPARE(printed, QStringList());

    const struct
    {
        const char *key;
        // References to the fetched values, which are locals of this function and outlive the
        // table. Nothing is copied, and a row's null QVariant stays null.
        const QVariant &expected;
        const char *signature;
    } checks[] = {
        { "current_folder", currentFolder, "ay" },
        { "current_file", currentFile, "ay" },
        { "current_name", currentName, "s" },
    };
    for (const auto &check : checks) {
        const QString key = QLatin1String(check.key);
        // Holds both directions: an option that is expected must be there, and one that is not
        // must be missing and not merely empty. The key is passed as the message, since the line
        // is the same for all three options.
        QVERIFY2(call.hasOption(key) == check.expected.isValid(), check.key);
        if (!check.expected.isValid())
            continue;
        // Checked apart from the value because QVariant may convert when it compares two types, a
        // byte array and a string for one. A path sent as a string could otherwise pass for the
        // byte array that the portal expects.
        QCOMPARE(call.optionSignature(key), QLatin1String(check.signature));
        QCOMPARE(call.optionValue(key), check.expected);
    }
}

void tst_PortalRequest::currentFileFromEarlierAnswer()
{
    // After an accepted answer the selection holds the portal's URI; a later save dialog of
    // the same helper must name the local file, not the URI text.
    auto helper = createHelper();
    auto options = QFileDialogOptions::create();
    options->setAcceptMode(QFileDialogOptions::AcceptSave);
    FakePortal::Behaviour answer;
    const QString chosen = inFolder(QStringLiteral("caf\u00e9 #1%.txt"));
    // The answer is built the way a portal sends it: the name becomes "caf%C3%A9%20%231%25.txt" in
    // the URI. If the later call took its name from that text, the comparison below would show the
    // escapes.
    answer.results
        = FakePortal::urisResult({ QUrl::fromLocalFile(chosen).toString(QUrl::FullyEncoded) });
    // Serves the first showing; the second one falls back to the cancel set in init(), which
    // showAndReceive() needs in order to return true.
    m_portal->enqueueBehaviour(answer);
    // showAndReceive() cannot be used for this showing, as it waits for reject(). The spy is made
    // before show() for the same reason as there.
    QSignalSpy accepted(helper.get(), SIGNAL(accept()));
    helper->setOptions(options);
    QVERIFY(helper->show(Qt::Dialog, Qt::ApplicationModal, nullptr));
    QTRY_COMPARE(accepted.count(), 1);

    FakePortal::Call call;
    QVERIFY(showAndReceive(helper.get(), options, &call));
    QCOMPARE(call.member, QStringLiteral("SaveFile"));
    // The chosen file was made in initTestCase(), and so it is offered to be saved over. No
    // selectFile() is called between the two showings: the selection is what the accepted answer
    // left behind.
    QCOMPARE(
        call.optionValue(QStringLiteral("current_file")), QVariant(chosen.toLocal8Bit() + '\0'));
    QCOMPARE(call.optionValue(QStringLiteral("current_name")),
        QVariant(QStringLiteral("caf\u00e9 #1%.txt")));
}

void tst_PortalRequest::defaultSuffix_data()
{
    // Qt gives a name without '.' the default suffix after the dialog; the name
    // suggested to the user carries it already.
    QTest::addColumn<QFileDialogOptions::AcceptMode>("acceptMode");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QVariant>("currentName");
    QTest::addColumn<QString>("currentFile"); // in the folder, or empty for none

    const auto save = QFileDialogOptions::AcceptSave;
    QTest::newRow("name without suffix")
        << save << inFolder("report") << "txt" << QVariant("report.txt") << QString();
    QTest::newRow("name with another suffix")
        << save << inFolder("report.md") << "txt" << QVariant("report.md") << QString();
    // The rule is whether the name has a '.' anywhere in it, not whether something stands before
    // the dot, so ".profile" does not become ".profile.txt".
    QTest::newRow("leading dot counts as a suffix")
        << save << inFolder(".profile") << "txt" << QVariant(".profile") << QString();
    QTest::newRow("no default suffix")
        << save << inFolder("report") << "" << QVariant("report") << QString();
    // The dot at the start of the suffix is dropped before the two are joined, or the name would
    // become "report..txt". The suffix is set on the options here, without QFileDialog in between
    // to take the dot off.
    QTest::newRow("suffix given with its dot")
        << save << inFolder("report") << ".txt" << QVariant("report.txt") << QString();
    QTest::newRow("suffix of two parts")
        << save << inFolder("report") << "tar.gz" << QVariant("report.tar.gz") << QString();
    // The search for a '.' covers the last part of the path. Looking at all of
    // "/home/u/my.docs/report" would find the one in "my.docs" and leave the name without its
    // suffix.
    QTest::newRow("dot in the folder only") << save << QStringLiteral("/home/u/my.docs/report")
                                            << "txt" << QVariant("report.txt") << QString();
    // The suffix comes first and the look at the disk second. Both "existing" and "existing.txt"
    // are there, and the file to save over must be the one whose name is suggested.
    QTest::newRow("the file with the suffix exists")
        << save << inFolder("existing") << "txt" << QVariant("existing.txt") << "existing.txt";
    // The other side of that order: "existing" is on disk, but the suggested "existing.md" is not,
    // so no file is sent. Asking about the name as it was selected would offer to overwrite a file
    // that the user is not shown.
    QTest::newRow("only the file without the suffix exists")
        << save << inFolder("existing") << "md" << QVariant("existing.md") << QString();
    // The bus carries the suffix up to its first NUL, as it would carry the name.
    QTest::newRow("suffix cut at its first NUL, nothing before it")
        << save << inFolder("report") << QString(QChar(0) + QStringLiteral("txt"))
        << QVariant("report") << QString();
    QTest::newRow("suffix cut at its first NUL, the file with it exists")
        << save << inFolder("existing") << QString(QStringLiteral("txt") + QChar(0) + 'x')
        << QVariant("existing.txt") << "existing.txt";
    QTest::newRow("open dialog") << QFileDialogOptions::AcceptOpen << inFolder("report") << "txt"
                                 << QVariant() << QString();
}

void tst_PortalRequest::defaultSuffix()
{
    QFETCH(QFileDialogOptions::AcceptMode, acceptMode);
    QFETCH(QString, selected);
    QFETCH(QString, suffix);
    QFETCH(QVariant, currentName);
    QFETCH(QString, currentFile);

    auto options = QFileDialogOptions::create();
    options->setAcceptMode(acceptMode);
    options->setDefaultSuffix(suffix);
    auto helper = createHelper();
    helper->setOptions(options);
    helper->selectFile(QUrl::fromLocalFile(selected));
    FakePortal::Call call;
    QVERIFY(showAndReceive(helper.get(), options, &call));
    QCOMPARE(call.optionValue(QStringLiteral("current_name")), currentName);
    // An empty text in the row stands for an absent option; otherwise the text is a name in the
    // test's folder, made into the path bytes with their closing NUL.
    QCOMPARE(call.optionValue(QStringLiteral("current_file")),
        currentFile.isEmpty() ? QVariant() : QVariant(inFolder(currentFile).toLocal8Bit() + '\0'));
}

void tst_PortalRequest::directoryOption_data()
{
    QTest::addColumn<QFileDialogOptions::FileMode>("fileMode");
    QTest::addColumn<bool>("directory");

    QTest::newRow("any file") << QFileDialogOptions::AnyFile << false;
    QTest::newRow("existing file") << QFileDialogOptions::ExistingFile << false;
    QTest::newRow("existing files") << QFileDialogOptions::ExistingFiles << false;
    // Both modes for folders give the same call. The portal has one option for picking a folder,
    // so the difference between them does not reach it.
    QTest::newRow("directory") << QFileDialogOptions::Directory << true;
    QTest::newRow("directory only") << QFileDialogOptions::DirectoryOnly << true;
}

void tst_PortalRequest::directoryOption()
{
    // This program's base theme has no file dialog of its own, so directories go to the
    // portal too, which must then be told to pick a folder.
    QFETCH(QFileDialogOptions::FileMode, fileMode);
    QFETCH(bool, directory);

    auto options = QFileDialogOptions::create();
    options->setFileMode(fileMode);
    const FakePortal::Call call = receive(options);
    QCOMPARE(call.member, QStringLiteral("OpenFile"));
    // For files the option is left out and not sent as false; hasOption() would be true for either
    // value, so sending false fails the first three rows.
    QCOMPARE(call.hasOption(QStringLiteral("directory")), directory);
    if (directory) {
        QCOMPARE(call.optionSignature(QStringLiteral("directory")), QStringLiteral("b"));
        QCOMPARE(call.optionValue(QStringLiteral("directory")), QVariant(true));
    }
}

void tst_PortalRequest::filters_data()
{
    QTest::addColumn<QStringList>("mimeTypeFilters");
    QTest::addColumn<QStringList>("nameFilters");
    QTest::addColumn<FakePortal::FilterList>("filters");

    QTest::newRow("nothing") << QStringList() << QStringList() << FakePortal::FilterList();
    // QFileDialog::setMimeTypeFilters() sets the name filters of the types, setNameFilters()
    // only its own: the filters the application set last are sent.
    QTest::newRow("MIME types with the name filters Qt makes of them")
        << QStringList { "image/png", "application/x-unknown-to-everyone" }
        << QStringList { nameFilterOf(QStringLiteral("image/png")) }
        << FakePortal::FilterList { mime(mimeComment("image/png"), "image/png"),
               mime("application/x-unknown-to-everyone", "application/x-unknown-to-everyone") };
    QTest::newRow("name filters set after MIME types")
        << QStringList { "image/png" } << QStringList { "Text (*.txt)" }
        << FakePortal::FilterList { FakePortal::glob("Text ", { "*.txt" }) };
    QTest::newRow("MIME types in order")
        << QStringList { "image/png", "text/plain" } << QStringList()
        << FakePortal::FilterList { mime(mimeComment("image/png"), "image/png"),
               mime(mimeComment("text/plain"), "text/plain") };
    // The type is sent as the application wrote it, while the name shown is that of the type the
    // alias leads to. The expected filter therefore mixes two spellings on purpose.
    QTest::newRow("MIME alias sent as given")
        << QStringList { "application/x-pdf" } << QStringList()
        << FakePortal::FilterList { mime(mimeComment("application/pdf"), "application/x-pdf") };
    QTest::newRow("unknown MIME type named by itself")
        << QStringList { "application/x-unknown-to-everyone", "text/plain" } << QStringList()
        << FakePortal::FilterList { mime("application/x-unknown-to-everyone",
                                        "application/x-unknown-to-everyone"),
               mime(mimeComment("text/plain"), "text/plain") };
    // An empty entry makes no filter at all, and the entries after it are still taken. One sent
    // for it would have neither a name nor a type.
    QTest::newRow("empty MIME entry left out")
        << QStringList { "", "text/plain" } << QStringList()
        << FakePortal::FilterList { mime(mimeComment("text/plain"), "text/plain") };
    QTest::newRow("name kept untrimmed")
        << QStringList() << QStringList { "Text (*.txt)" }
        << FakePortal::FilterList { FakePortal::glob("Text ", { "*.txt" }) };
    QTest::newRow("patterns split at blanks, in order")
        << QStringList() << QStringList { "Images (*.png *.jpg)", "Docs(*.odt)" }
        << FakePortal::FilterList { FakePortal::glob("Images ", { "*.png", "*.jpg" }),
               FakePortal::glob("Docs", { "*.odt" }) };
    QTest::newRow("runs of blanks give no empty pattern")
        << QStringList() << QStringList { "Images (  *.png   *.jpg )" }
        << FakePortal::FilterList { FakePortal::glob("Images ", { "*.png", "*.jpg" }) };
    QTest::newRow("patterns keep their case and characters")
        << QStringList() << QStringList { "Odd (*.TXT [Rr]eadme* file?.c,v #*#)" }
        << FakePortal::FilterList { FakePortal::glob(
               "Odd ", { "*.TXT", "[Rr]eadme*", "file?.c,v", "#*#" }) };
    // The second filter has a blank after its closing parenthesis, does not count as a filter for
    // that reason and is left out. The next row has the same text without that blank, and there it
    // is kept.
    QTest::newRow("no name: named by its patterns")
        << QStringList() << QStringList { "(*.txt)", " ( *.a  *.b ) " }
        << FakePortal::FilterList { FakePortal::glob("*.txt", { "*.txt" }) };
    // The name is what stands between the parentheses, trimmed at both ends, with the two blanks
    // in the middle left as they are. The patterns come from the same text split at blanks, so the
    // double blank shows in the name alone.
    QTest::newRow("blank name: named by its patterns")
        << QStringList() << QStringList { "  ( *.a  *.b )" }
        << FakePortal::FilterList { FakePortal::glob("*.a  *.b", { "*.a", "*.b" }) };
    QTest::newRow("filters without patterns left out")
        << QStringList() << QStringList { "Foo ()", "Text (*.txt)", "Bar (   )" }
        << FakePortal::FilterList { FakePortal::glob("Text ", { "*.txt" }) };
    QTest::newRow("only filters without patterns")
        << QStringList() << QStringList { "Foo ()", "Bar (  )" } << FakePortal::FilterList();
    // A filter must have its patterns in parentheses, which "*.txt" lacks, and the apostrophe in
    // "*.tx't" is not among the characters a pattern may have. Each such entry is passed over by
    // itself; the ones around it keep their order.
    QTest::newRow("unmatched name filters skipped, order kept")
        << QStringList() << QStringList { "*.txt", "Images (*.png)", "Weird (*.tx't)", "All (*)" }
        << FakePortal::FilterList { FakePortal::glob("Images ", { "*.png" }),
               FakePortal::glob("All ", { "*" }) };
    QTest::newRow("only unmatched name filters")
        << QStringList() << QStringList { "*.txt", "Text *.txt" } << FakePortal::FilterList();
    // The bus carries a name only up to its first NUL: what is left of it decides.
    QTest::newRow("names cut at their first NUL")
        << QStringList()
        << QStringList { QString(QChar(0)) + QStringLiteral(" (*.txt)"),
               QStringLiteral("Text") + QChar(0) + QStringLiteral(" files (*.md)") }
        << FakePortal::FilterList { FakePortal::glob("*.txt", { "*.txt" }),
               FakePortal::glob("Text", { "*.md" }) };
    // So it carries a pattern; what is left of it is offered, as Qt's own dialog does.
    QTest::newRow("patterns cut at their first NUL")
        << QStringList()
        << QStringList { QStringLiteral("M3U playlist (*.m3u") + QChar(0) + QStringLiteral(")"),
               QStringLiteral("Two (*.a *.b") + QChar(0) + QStringLiteral("*.c)"),
               QStringLiteral("Nothing left (") + QChar(0) + QStringLiteral("*.x)") }
        << FakePortal::FilterList { FakePortal::glob("M3U playlist ", { "*.m3u" }),
               FakePortal::glob("Two ", { "*.a", "*.b" }) };
}

void tst_PortalRequest::filters()
{
    QFETCH(QStringList, mimeTypeFilters);
    QFETCH(QStringList, nameFilters);
    QFETCH(FakePortal::FilterList, filters);

    auto options = QFileDialogOptions::create();
    // Both lists are set in each row, if only to an empty one. The two are separate fields of the
    // options, so it is up to the helper to decide between them, and the rows with entries in both
    // show which one wins.
    options->setMimeTypeFilters(mimeTypeFilters);
    options->setNameFilters(nameFilters);
    const FakePortal::Call call = receive(options);
    QCOMPARE(call.member, QStringLiteral("OpenFile"));
    // With no filter left, the option must be missing and not be an empty array. This also covers
    // rows whose input had entries that were all dropped, such as "Foo ()".
    QCOMPARE(call.hasOption(QStringLiteral("filters")), !filters.isEmpty());
    if (filters.isEmpty())
        return;
    QCOMPARE(call.optionSignature(QStringLiteral("filters")), QStringLiteral("a(sa(us))"));
    QVERIFY(call.hasFilters);
    QCOMPARE(call.filters, filters);
}

void tst_PortalRequest::title_data()
{
    QTest::addColumn<QString>("windowTitle");

    // A null QString. D-Bus knows no null string, so it has to arrive as an empty one; the title
    // has a fixed place in the call and cannot be left out like an option.
    QTest::newRow("unset") << QString();
    QTest::newRow("plain") << QStringLiteral("Pick a file");
    QTest::newRow("non-Latin") << QStringLiteral("\u30d5\u30a1\u30a4\u30eb\u3092\u958b\u304f");
}

void tst_PortalRequest::title()
{
    QFETCH(QString, windowTitle);

    auto options = QFileDialogOptions::create();
    options->setWindowTitle(windowTitle);
    const FakePortal::Call call = receive(options);
    QCOMPARE(call.signature, QStringLiteral("ssa{sv}"));
    QCOMPARE(call.title, windowTitle.isNull() ? QStringLiteral("") : windowTitle);
}

void tst_PortalRequest::eachShowingsFilters_data()
{
    // What the application changes between two showings of one QFileDialog, and what the
    // second call carries.
    // The index in filters of "current_filter", -1 for none.
    QTest::addColumn<DialogStep>("change");
    QTest::addColumn<QString>("title");
    QTest::addColumn<FakePortal::FilterList>("filters");
    QTest::addColumn<int>("current");

    const FakePortal::FilterList types { mime(mimeComment("image/png"), "image/png"),
        mime(mimeComment("text/plain"), "text/plain") };
    // A step that does nothing shows the starting point of the others: title, filters and the
    // first filter as the current one are all sent again on a second showing, not just once.
    QTest::newRow("nothing") << DialogStep([](QFileDialog &) {}) << "Pictures" << types << 0;
    // With no filters there is nothing to start on, so "current_filter" has to go together with
    // "filters". One kept from the first showing would name a filter that the call does not offer.
    QTest::newRow("MIME types cleared")
        << DialogStep([](QFileDialog &d) { d.setMimeTypeFilters({}); }) << "Pictures"
        << FakePortal::FilterList() << -1;
    QTest::newRow("name filters instead")
        << DialogStep([](QFileDialog &d) { d.setNameFilters({ QStringLiteral("Text (*.txt)") }); })
        << "Pictures" << FakePortal::FilterList { FakePortal::glob("Text ", { "*.txt" }) } << 0;
    QTest::newRow("other MIME types") << DialogStep([](QFileDialog &d) {
        d.setMimeTypeFilters({ QStringLiteral("text/plain") });
    }) << "Pictures" << FakePortal::FilterList { mime(mimeComment("text/plain"), "text/plain") }
                                      << 0;
    // The list of filters stays and just the index moves from 0 to 1, so this row fails if the
    // selection is read at the first showing and then kept.
    QTest::newRow("another one selected")
        << DialogStep([](QFileDialog &d) { d.selectMimeTypeFilter(QStringLiteral("text/plain")); })
        << "Pictures" << types << 1;
    QTest::newRow("title cleared")
        << DialogStep([](QFileDialog &d) { d.setWindowTitle(QString()); }) << "" << types << 0;
}

void tst_PortalRequest::eachShowingsFilters()
{
    QFETCH(DialogStep, change);
    QFETCH(QString, title);
    QFETCH(FakePortal::FilterList, filters);
    QFETCH(int, current);

    QFileDialog dialog(nullptr, QStringLiteral("Pictures"));
    dialog.setMimeTypeFilters({ QStringLiteral("image/png"), QStringLiteral("text/plain") });
    // The change is made between the showings and not before the first, so that the helper has
    // already sent the old values once. The portal is new for each row, which lets the number of
    // the showing serve as the expected call count.
    for (int showing = 1; showing <= 2; ++showing) {
        if (showing == 2)
            change(dialog);
        dialog.open();
        QTRY_COMPARE(m_portal->callCount(), showing);
        QTRY_VERIFY(!dialog.isVisible());
    }
    const FakePortal::Call call = m_portal->lastCall();
    QCOMPARE(call.title, title);
    QCOMPARE(call.filters, filters);
    QCOMPARE(call.hasOption(QStringLiteral("filters")), !filters.isEmpty());
    QCOMPARE(call.hasCurrentFilter, current >= 0);
    // Guards the index: -1 says that no current filter is expected, and there is no entry to
    // compare it with.
    if (current >= 0)
        QCOMPARE(call.currentFilter, filters.at(current));
}

void tst_PortalRequest::currentFilter_data()
{
    // The filters of a QFileDialog, what the application selected, and the entry of "filters"
    // the call names as "current_filter". Without a selection among them, the first one, as
    // Qt's own dialog starts on it.
    QTest::addColumn<QFileDialogOptions::AcceptMode>("acceptMode");
    QTest::addColumn<QStringList>("nameFilters");
    QTest::addColumn<QStringList>("mimeTypeFilters");
    QTest::addColumn<DialogStep>("select");
    QTest::addColumn<int>("current");

    const auto open = QFileDialogOptions::AcceptOpen;
    const auto save = QFileDialogOptions::AcceptSave;
    const QStringList names { "Text (*.txt)", "Playlist (*.m3u8)", "Everything (*)" };
    const QStringList types { "text/plain", "image/png" };
    const auto selectName = [](const QString &filter) {
        // The filter is captured by value. The step is stored in the test's data and runs in
        // currentFilter(), after this function has returned and its locals and arguments are gone;
        // a reference would dangle by then.
        return DialogStep([filter](QFileDialog &d) { d.selectNameFilter(filter); });
    };
    QTest::newRow("open, nothing selected")
        << open << names << QStringList() << DialogStep([](QFileDialog &) {}) << 0;
    QTest::newRow("open, second selected")
        << open << names << QStringList() << selectName("Playlist (*.m3u8)") << 1;
    QTest::newRow("save, third selected")
        << save << names << QStringList() << selectName("Everything (*)") << 2;
    // A selection that matches no filter does not leave the option out and is not sent as it is:
    // the first filter stands in for it, just as with no selection.
    QTest::newRow("save, one that is no filter")
        << save << names << QStringList() << selectName("Other (*.x)") << 0;
    // The filter has one blank before the parenthesis and the selection has two. They still count
    // as the same filter, so the comparison must not be made on the raw texts, which would fall
    // back to index 0.
    QTest::newRow("save, selected with its blanks unsimplified")
        << save << names << QStringList() << selectName("Playlist  (*.m3u8)") << 1;
    QTest::newRow("save, a pattern with a NUL")
        << save
        << QStringList { "Text (*.txt)",
               QStringLiteral("M3U playlist (*.m3u") + QChar(0) + QStringLiteral(")") }
        << QStringList()
        << selectName(QStringLiteral("M3U playlist (*.m3u") + QChar(0) + QStringLiteral(")")) << 1;
    QTest::newRow("open, MIME type selected")
        << open << QStringList() << types
        << DialogStep([](QFileDialog &d) { d.selectMimeTypeFilter(QStringLiteral("image/png")); })
        << 1;
    // The dialog has MIME type filters, but the choice is made by the name filter that Qt makes of
    // one of them. It must be led back to the type, the second in the list, because the call
    // offers types and not patterns.
    QTest::newRow("save, MIME type selected by its name filter")
        << save << QStringList() << types << selectName(nameFilterOf(QStringLiteral("image/png")))
        << 1;
    QTest::newRow("save, MIME types, nothing selected")
        << save << QStringList() << types << DialogStep([](QFileDialog &) {}) << 0;
    // The application's last selection stands, whichever kind it is.
    QTest::newRow("open, a MIME type, then a name filter")
        << open << QStringList() << types << DialogStep([](QFileDialog &d) {
               // The two selections name different entries, so the result tells which one counted:
               // text/plain would give 0, the later image/png gives 1. The next row turns the
               // order round and expects 0, which rules out a fixed preference for either kind.
               d.selectMimeTypeFilter(QStringLiteral("text/plain"));
               d.selectNameFilter(nameFilterOf("image/png"));
           })
        << 1;
    QTest::newRow("open, a name filter, then a MIME type")
        << open << QStringList() << types << DialogStep([](QFileDialog &d) {
               d.selectNameFilter(nameFilterOf("image/png"));
               d.selectMimeTypeFilter(QStringLiteral("text/plain"));
           })
        << 0;
}

void tst_PortalRequest::currentFilter()
{
    QFETCH(QFileDialogOptions::AcceptMode, acceptMode);
    QFETCH(QStringList, nameFilters);
    QFETCH(QStringList, mimeTypeFilters);
    QFETCH(DialogStep, select);
    QFETCH(int, current);

    QFileDialog dialog(nullptr, QStringLiteral("Filters"));
    // The rows use the enum of the options and the dialog has one of its own; the two give opening
    // and saving the same values, so a cast is enough.
    dialog.setAcceptMode(QFileDialog::AcceptMode(acceptMode));
    // One kind of filter is set and not both, since in QFileDialog the later setter replaces what
    // the earlier one set.
    if (!mimeTypeFilters.isEmpty())
        dialog.setMimeTypeFilters(mimeTypeFilters);
    else
        dialog.setNameFilters(nameFilters);
    // Runs after the filters are in place, so that the step is a choice among them, and before
    // open(), so that the first and only call already carries it.
    select(dialog);
    dialog.open();
    QTRY_COMPARE(m_portal->callCount(), 1);
    QTRY_VERIFY(!dialog.isVisible());

    const FakePortal::Call call = m_portal->lastCall();
    // Exactly its entry of "filters", so that the chooser starts on it.
    QVERIFY(call.hasCurrentFilter);
    // at() must not be called with an index past the end. If filters were lost on the way, this
    // fails the row instead of ending the program.
    QVERIFY(current < call.filters.size());
    QCOMPARE(call.currentFilter, call.filters.at(current));
}

void tst_PortalRequest::handleToken()
{
    auto helper = createHelper();
    // "qt" and a decimal number without leading zeros. Up to ten digits allow for 4294967295, the
    // largest 32-bit value, but also for larger numbers such as 9999999999, which is why the value
    // is checked on its own below.
    const QRegularExpression form(QStringLiteral("^qt(0|[1-9][0-9]{0,9})$"));
    QSet<QString> tokens;
    // The same helper is shown three times, so a token made once for each helper, and not once for
    // each call, would leave a single entry in the set.
    for (int i = 0; i < 3; ++i) {
        FakePortal::Call call;
        QVERIFY(showAndReceive(helper.get(), QFileDialogOptions::create(), &call));
        QCOMPARE(call.optionSignature(QStringLiteral("handle_token")), QStringLiteral("s"));
        const QString token = call.handleToken;
        QVERIFY2(form.match(token).hasMatch(), qPrintable(token));
        // Skips the two letters "qt" and reads the rest as 64 bits, wide enough for any ten
        // digits, so a number that is too large is seen as such and is not wrapped or refused.
        QVERIFY(token.midRef(2).toULongLong() <= 0xffffffffULL);
        tokens.insert(token);
    }
    // A fresh number every time (three equal draws out of 2^32 would be a broken generator).
    QVERIFY(tokens.size() > 1);
}

void tst_PortalRequest::toolkitSaveDialog_data()
{
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("defaultSuffix");
    QTest::addColumn<QString>("currentName");
    QTest::addColumn<bool>("saveOver");

    QTest::newRow("new file") << "untitled.txt"
                              << ""
                              << "untitled.txt" << false;
    // The suffix is in the suggested name before the user sees it, and the completed
    // "untitled.txt" is not on disk, so there is nothing to save over.
    QTest::newRow("new file, default suffix") << "untitled"
                                              << "txt"
                                              << "untitled.txt" << false;
    QTest::newRow("existing file") << "existing.txt"
                                   << ""
                                   << "existing.txt" << true;
}

void tst_PortalRequest::toolkitSaveDialog()
{
    // What an application's save dialog with a suggested name tells the portal, through
    // QFileDialog itself.
    QFETCH(QString, suggested);
    QFETCH(QString, defaultSuffix);
    QFETCH(QString, currentName);
    QFETCH(bool, saveOver);

    // QFileDialog takes a path to a file here and splits it into the folder and a selected name,
    // hence the checks of both below. The two filters are divided by ";;", and each keeps the
    // blank before its parenthesis in its name.
    QFileDialog dialog(nullptr, QStringLiteral("Save As"), inFolder(suggested),
        QStringLiteral("Text (*.txt);;Everything (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.open();
    QTRY_COMPARE(m_portal->callCount(), 1);
    QTRY_VERIFY(!dialog.isVisible());

    const FakePortal::Call call = m_portal->lastCall();
    QCOMPARE(call.member, QStringLiteral("SaveFile"));
    QCOMPARE(call.title, QStringLiteral("Save As"));
    QCOMPARE(call.optionValue(QStringLiteral("current_folder")),
        QVariant(m_folder.path().toLocal8Bit() + '\0'));
    // The expected path is built from the name with its suffix, not from the suggested text, since
    // that is the file which would be overwritten.
    QCOMPARE(call.optionValue(QStringLiteral("current_file")),
        saveOver ? QVariant(inFolder(currentName).toLocal8Bit() + '\0') : QVariant());
    QCOMPARE(call.optionValue(QStringLiteral("current_name")), QVariant(currentName));
    QCOMPARE(call.filters,
        (FakePortal::FilterList {
            FakePortal::glob("Text ", { "*.txt" }), FakePortal::glob("Everything ", { "*" }) }));
}

void tst_PortalRequest::toolkitSaveDialogLaterSelection()
{
    // An application suggests a name, then another one: the later one is suggested, as
    // QFileDialog::selectFile() and Qt's own dialog make it, also when shown again after a
    // cancel.
    QFileDialog dialog(
        nullptr, QStringLiteral("Save As"), inFolder(QStringLiteral("untitled.txt")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Replaces the name given to the constructor before anything was shown. A helper that kept
    // both and took the first would suggest "untitled.txt".
    dialog.selectFile(inFolder(QStringLiteral("report.txt")));
    dialog.open();
    QTRY_COMPARE(m_portal->callCount(), 1);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(m_portal->lastCall().optionValue(QStringLiteral("current_name")),
        QVariant(QStringLiteral("report.txt")));
    // The new name is not a file in the folder, so just a name is expected. After the next
    // selection, of a file that does exist, the same option must appear.
    QCOMPARE(m_portal->lastCall().optionValue(QStringLiteral("current_file")), QVariant());

    // The first showing was cancelled, which must neither bring back an older name nor block a
    // newer one. The dialog and its helper are the same as before.
    dialog.selectFile(inFolder(QStringLiteral("existing.txt")));
    dialog.open();
    QTRY_COMPARE(m_portal->callCount(), 2);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(m_portal->lastCall().optionValue(QStringLiteral("current_name")),
        QVariant(QStringLiteral("existing.txt")));
    QCOMPARE(m_portal->lastCall().optionValue(QStringLiteral("current_file")),
        QVariant(inFolder(QStringLiteral("existing.txt")).toLocal8Bit() + '\0'));
}

void tst_PortalRequest::optionSignatures_data()
{
    QTest::addColumn<QFileDialogOptions::AcceptMode>("acceptMode");
    QTest::addColumn<QFileDialogOptions::FileMode>("fileMode");
    QTest::addColumn<SignatureMap>("signatures");

    // The complete set for saving: this is the row with "current_file" and "current_name". The two
    // open rows are given the same selection and must come out without them.
    QTest::newRow("save with everything")
        << QFileDialogOptions::AcceptSave << QFileDialogOptions::AnyFile
        << SignatureMap { { "accept_label", "s" }, { "modal", "b" }, { "multiple", "b" },
               { "current_folder", "ay" }, { "current_file", "ay" }, { "current_name", "s" },
               { "filters", "a(sa(us))" }, { "current_filter", "(sa(us))" },
               { "handle_token", "s" } };
    QTest::newRow("open files with everything")
        << QFileDialogOptions::AcceptOpen << QFileDialogOptions::ExistingFiles
        << SignatureMap { { "accept_label", "s" }, { "modal", "b" }, { "multiple", "b" },
               { "current_folder", "ay" }, { "filters", "a(sa(us))" },
               { "current_filter", "(sa(us))" }, { "handle_token", "s" } };
    // Differs from the row before it by "directory" alone. Filters are still sent, although it is
    // a folder that is picked.
    QTest::newRow("open a directory with everything")
        << QFileDialogOptions::AcceptOpen << QFileDialogOptions::Directory
        << SignatureMap { { "accept_label", "s" }, { "modal", "b" }, { "multiple", "b" },
               { "current_folder", "ay" }, { "directory", "b" }, { "filters", "a(sa(us))" },
               { "current_filter", "(sa(us))" }, { "handle_token", "s" } };
}

void tst_PortalRequest::optionSignatures()
{
    // Every key the portal is sent, each with the type the portal reads it as, and no other.
    QFETCH(QFileDialogOptions::AcceptMode, acceptMode);
    QFETCH(QFileDialogOptions::FileMode, fileMode);
    QFETCH(SignatureMap, signatures);

    auto options = QFileDialogOptions::create();
    options->setAcceptMode(acceptMode);
    options->setFileMode(fileMode);
    options->setWindowTitle(QStringLiteral("Everything"));
    options->setLabelText(QFileDialogOptions::Accept, QStringLiteral("&Go"));
    options->setInitialDirectory(QUrl::fromLocalFile(QStringLiteral("/tmp")));
    options->setNameFilters({ QStringLiteral("Text (*.txt)") });
    // The selection is the one filter there is, so "current_filter" has an entry to name in each
    // row.
    options->setInitiallySelectedNameFilter(QStringLiteral("Text (*.txt)"));
    auto helper = createHelper();
    helper->setOptions(options);
    // An existing file, because "current_file" would otherwise be missing from the save row. The
    // options are set before it and once more in showAndReceive().
    helper->selectFile(QUrl::fromLocalFile(inFolder(QStringLiteral("existing.txt"))));
    FakePortal::Call call;
    QVERIFY(showAndReceive(helper.get(), options, &call));

    QCOMPARE(call.signature, QStringLiteral("ssa{sv}"));
    SignatureMap received;
    for (auto it = call.options.cbegin(); it != call.options.cend(); ++it)
        received.insert(it.key(), it->signature);
    // The maps are compared as a whole, so a missing key, an extra key and a wrong type each fail.
    // An option newly added to the call has to be entered in the rows above.
    QCOMPARE(received, signatures);
    // A map holds one entry for each key, so a key sent twice would not show in the comparison
    // above. The list of keys would then be longer than the map.
    QCOMPARE(call.optionKeys.size(), call.options.size());
}

// The same base themes whether ctest starts the program or a developer does.
static const bool baseThemesChosen = setenv("PORTALTEST_THEME_NAMES", "", 0) == 0;

// A QApplication is needed because several cases open a QFileDialog, which is a widget. The
// platform named here is the one parentWindow() checks for and takes its chosen window ids from.
PORTAL_TEST_MAIN_IMPL(tst_PortalRequest, QApplication, "portaltest")
#include "tst_portalrequest.moc"
