// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "loadedplugin.h"
#include "portaltheme.h"
#include "recorder.h"
#include "recordingfiledialoghelper.h"
#include "testmain.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QPalette>
#include <QtGui/QPixmap>
#include <QtTest/QtTest>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>
#include <qpa/qplatformthemefactory_p.h>

#include <functional>
#include <memory>

namespace {

// Tests a platform theme that sits on top of a base theme: which base it takes from a list of
// names, which calls it passes on or answers itself, and what happens to the base and the dialog
// helpers when it goes. The cases build it with makeTheme() and compare its answers with those of
// a bare QPlatformTheme or of a second copy of the base. What the base was asked is read from
// Recorder, one log shared by all themes, so it has to be cleared between building a theme and the
// calls to be checked.
const QString baseA = QStringLiteral("portaltest-base-a");
const QString baseB = QStringLiteral("portaltest-base-b");
const QString baseNative = QStringLiteral("portaltest-base-native");
const QString baseNativeNull = QStringLiteral("portaltest-base-native-null");

// A stand-in base theme of its own, to compare our theme's answers with.
std::unique_ptr<QPlatformTheme> makeReference(const QString &name)
{
    // Goes straight to Qt's theme plugin factory, past the theme under test. A name that no theme
    // plugin has gives a null pointer, so callers verify the result before using it.
    return std::unique_ptr<QPlatformTheme>(QPlatformThemeFactory::create(name, QString()));
}

// The stand-in themes answer the button text with their name.
QString baseName(const QPlatformTheme *theme)
{
    // Serves as the identity check of a base seen through the theme on top: since the text is
    // passed on, the answer names the base in use.
    return theme->standardButtonText(QPlatformDialogHelper::Ok);
}

// Qt's own default text, which the theme must give when none of the names led to a base.
QString plainButtonText()
{
    return QPlatformTheme().standardButtonText(QPlatformDialogHelper::Ok);
}

QString describe(const QImage &image)
{
    if (image.isNull())
        return QStringLiteral("null image");
    // Size and top left pixel as hexadecimal ARGB: a 24 by 12 image with an opaque red corner
    // becomes "24x12 ffff0000". The null check has to come first, as a null image has no pixel to
    // read.
    return QStringLiteral("%1x%2 %3")
        .arg(image.width())
        .arg(image.height())
        .arg(image.pixel(0, 0), 0, 16);
}

// One forwarded call, its answer made comparable.
using Call = std::function<QString(QPlatformTheme *)>;

// Two themes make two objects, so their addresses can never match; what can be compared is whether
// an object was made.
QString pointerAnswer(const void *pointer)
{
    return pointer ? QStringLiteral("object") : QStringLiteral("null");
}

} // namespace

// Lets a std::function travel through a test table, whose columns are stored by Qt meta type.
Q_DECLARE_METATYPE(Call)

class tst_BaseTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void choice_data();
    void choice();

    void forwarding_data();
    void forwarding();
    void standardButtonShortcut_data();
    void standardButtonShortcut();

    void nativeDialogs_data();
    void nativeDialogs();
    void otherDialogHelpers_data();
    void otherDialogHelpers();
    void fileDialogHelper_data();
    void fileDialogHelper();
    void fileDialogHelpersAreDistinct();
    void helpersOutliveTheTheme();

    void destruction_data();
    void destruction();
};

// A failure here makes QtTest skip every test function, so a run on another platform stops with
// one clear message.
void tst_BaseTheme::initTestCase()
{
    // The theme names come from the test platform.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("portaltest"));
}

// Runs before every row. choice() reads what is recorded while the theme is being built and so
// cannot clear the log itself at that point; it relies on this.
void tst_BaseTheme::init()
{
    Recorder::clear();
}

// The rows fix the order of the search: theme plugins are tried for all names first, and the
// platform integration is asked, name by name, when no plugin fits. The third column lists the
// names it is then asked for, in order.
void tst_BaseTheme::choice_data()
{
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("base"); // the stand-in theme's name, or empty for the plain theme
    QTest::addColumn<QStringList>("integrationAsked");

    QTest::newRow("no names") << QString() << QString() << QStringList();
    QTest::newRow("nothing answers")
        << "nosuchtheme,another" << QString() << QStringList { "nosuchtheme", "another" };
    QTest::newRow("theme plugin") << baseA << baseA << QStringList();
    QTest::newRow("first of two theme plugins") << baseB + ',' + baseA << baseB << QStringList();
    QTest::newRow("plugin for the second name") << "nosuchtheme," + baseA << baseA << QStringList();
    // The integration could serve the first name, yet it is not asked at all, because a plugin
    // exists for the third.
    QTest::newRow("plugin for a later name beats the integration for an earlier one")
        << "integration-first,nosuchtheme," + baseB << baseB << QStringList();
    QTest::newRow("integration for the second name")
        << "nosuchtheme,integration-second"
        << "integration-second" << QStringList { "nosuchtheme", "integration-second" };
    // The search ends at the first theme the integration gives, so "integration-second" is never
    // asked for.
    QTest::newRow("first of two integration themes")
        << "integration-first,integration-second"
        << "integration-first" << QStringList { "integration-first" };

    // Our own keys among the platform's names are passed over; that is tested in processes of
    // their own (tst_pluginloading), as building this theme again would never end.
}

void tst_BaseTheme::choice()
{
    QFETCH(QString, names);
    QFETCH(QString, base);
    QFETCH(QStringList, integrationAsked);

    std::unique_ptr<QPlatformTheme> theme = makeTheme(names);
    QVERIFY(theme);
    // Makes sure the theme comes from the plugin of this build; a copy installed on the system
    // could otherwise be the one tested.
    QCOMPARE(LoadedPlugin::fileOfObject(theme.get()), LoadedPlugin::builtPluginFile());

    QStringList asked;
    for (const QString &entry :
        Recorder::entries(QStringLiteral("portaltest.createPlatformTheme("))) {
        // Cuts the argument out of the entry: "portaltest.createPlatformTheme(another)" gives
        // "another)" after the parenthesis, and then "another".
        asked.append(entry.mid(entry.indexOf(QLatin1Char('(')) + 1).chopped(1));
    }
    QCOMPARE(asked, integrationAsked);

    // Exactly one stand-in theme was made, and it is the base; the plain theme otherwise.
    QStringList made;
    for (const QString &entry : Recorder::entries()) {
        // "portaltest-base-a.created()" loses its last ten characters and leaves the theme's name.
        if (entry.endsWith(QLatin1String(".created()")))
            made.append(entry.chopped(int(qstrlen(".created()"))));
    }
    if (base.isEmpty()) {
        QCOMPARE(made, QStringList());
        QCOMPARE(baseName(theme.get()), plainButtonText());
    } else {
        QCOMPARE(made, QStringList { base });
        QCOMPARE(baseName(theme.get()), base);
    }
}

// Each row is one call whose answer is turned into a string. differsFromPlain is true where the
// base's answer has to differ from that of a bare QPlatformTheme, so that a call left to the
// default cannot pass. Where it is false, the record of the base's calls is what shows the
// forwarding.
void tst_BaseTheme::forwarding_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<bool>("differsFromPlain");

    QTest::newRow("createPlatformMenuItem")
        << Call([](QPlatformTheme *t) { return pointerAnswer(t->createPlatformMenuItem()); })
        << false;
    QTest::newRow("createPlatformMenu")
        << Call([](QPlatformTheme *t) { return pointerAnswer(t->createPlatformMenu()); }) << false;
    QTest::newRow("createPlatformMenuBar")
        << Call([](QPlatformTheme *t) { return pointerAnswer(t->createPlatformMenuBar()); })
        << false;
    // Returns nothing to compare, so the empty string matches in any case and the record alone
    // decides.
    QTest::newRow("showPlatformMenuBar") << Call([](QPlatformTheme *t) {
        t->showPlatformMenuBar();
        return QString();
    }) << false;
    QTest::newRow("createPlatformSystemTrayIcon")
        << Call([](QPlatformTheme *t) { return pointerAnswer(t->createPlatformSystemTrayIcon()); })
        << false;
    QTest::newRow("palette(system)") << Call([](QPlatformTheme *t) {
        const QPalette *p = t->palette(QPlatformTheme::SystemPalette);
        return p ? p->color(QPalette::Window).name() : QStringLiteral("null");
    }) << true;
    QTest::newRow("palette(tooltip)") << Call([](QPlatformTheme *t) {
        const QPalette *p = t->palette(QPlatformTheme::ToolTipPalette);
        return p ? p->color(QPalette::Button).name() : QStringLiteral("null");
    }) << true;
    QTest::newRow("font(fixed)") << Call([](QPlatformTheme *t) {
        const QFont *f = t->font(QPlatformTheme::FixedFont);
        // Fonts, like palettes, come as pointers that may be null. The bare theme goes through the
        // same function in forwarding() and has no font to give, so null must become an answer
        // too.
        return f ? f->family() + QLatin1Char('/') + QString::number(f->pointSize())
                 : QStringLiteral("null");
    }) << true;
    QTest::newRow("themeHint(style names)") << Call([](QPlatformTheme *t) {
        return t->themeHint(QPlatformTheme::StyleNames).toStringList().join(QLatin1Char(','));
    }) << true;
    QTest::newRow("themeHint(cursor flash time)") << Call([](QPlatformTheme *t) {
        return t->themeHint(QPlatformTheme::CursorFlashTime).toString();
    }) << true;
    QTest::newRow("themeHint(icon theme)") << Call([](QPlatformTheme *t) {
        return t->themeHint(QPlatformTheme::SystemIconThemeName).toString();
    }) << true;
    QTest::newRow("standardPixmap") << Call([](QPlatformTheme *t) {
        return describe(t->standardPixmap(QPlatformTheme::TrashIcon, QSizeF(24, 12)).toImage());
    }) << true;
    QTest::newRow("fileIcon") << Call([](QPlatformTheme *t) {
        const QIcon icon = t->fileIcon(QFileInfo(QStringLiteral("/tmp/some file.txt")),
            QPlatformTheme::DontUseCustomDirectoryIcons);
        return describe(icon.pixmap(16, 16).toImage());
    }) << true;
    QTest::newRow("createIconEngine") << Call([](QPlatformTheme *t) {
        return pointerAnswer(t->createIconEngine(QStringLiteral("document-open")));
    }) << false;
    QTest::newRow("keyBindings") << Call([](QPlatformTheme *t) {
        QStringList keys;
        for (const QKeySequence &k : t->keyBindings(QKeySequence::Find))
            keys.append(k.toString());
        return keys.join(QLatin1Char(','));
    }) << true;
    QTest::newRow("standardButtonText") << Call([](QPlatformTheme *t) {
        return t->standardButtonText(QPlatformDialogHelper::Discard);
    }) << true;
}

// Makes the same call on the theme and on a separate copy of its base, then compares both the
// answers and the records. As both bases are of the same kind, their entries carry the same name
// and can be compared as they are.
void tst_BaseTheme::forwarding()
{
    QFETCH(Call, call);
    QFETCH(bool, differsFromPlain);

    std::unique_ptr<QPlatformTheme> theme = makeTheme(baseA);
    std::unique_ptr<QPlatformTheme> reference = makeReference(baseA);
    QVERIFY(theme && reference);
    // The reference must be the base itself: were it made by the plugin under test, the theme
    // would be compared with its own kind.
    QCOMPARE(LoadedPlugin::fileOfObject(reference.get()) == LoadedPlugin::builtPluginFile(), false);

    // Drops the entries left by building the two themes. The second clear, before the reference is
    // called, keeps the two records apart.
    Recorder::clear();
    const QString answer = call(theme.get());
    const QStringList recorded = Recorder::entries();
    Recorder::clear();
    const QString expected = call(reference.get());
    const QStringList expectedRecord = Recorder::entries();

    QCOMPARE(answer, expected);
    // The base theme got the same call with the same arguments, once.
    QCOMPARE(recorded.size(), 1);
    // Equal lists alone would also pass if neither side had recorded anything, or if both had
    // recorded the call twice; the size check above rules that out.
    QCOMPARE(recorded, expectedRecord);
    if (differsFromPlain) {
        QPlatformTheme plain;
        QVERIFY2(call(&plain) != answer, qPrintable(answer));
    }
}

void tst_BaseTheme::standardButtonShortcut_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("Ok") << int(QPlatformDialogHelper::Ok);
    QTest::newRow("Save") << int(QPlatformDialogHelper::Save);
    QTest::newRow("Discard") << int(QPlatformDialogHelper::Discard);
    QTest::newRow("Cancel") << int(QPlatformDialogHelper::Cancel);
}

// The counterpart of forwarding(): the shortcut is not passed on. The theme has to answer as a
// bare QPlatformTheme does and leave no entry from the base.
void tst_BaseTheme::standardButtonShortcut()
{
    QFETCH(int, button);
    std::unique_ptr<QPlatformTheme> theme = makeTheme(baseA);
    std::unique_ptr<QPlatformTheme> reference = makeReference(baseA);
    QVERIFY(theme && reference);

    Recorder::clear();
    QCOMPARE(
        theme->standardButtonShortcut(button), QPlatformTheme().standardButtonShortcut(button));
    QCOMPARE(Recorder::entries(), QStringList());
    // Gives the first comparison its meaning: if the base answered like the bare theme, nobody
    // could tell which of the two had been asked.
    QVERIFY(reference->standardButtonShortcut(button) != theme->standardButtonShortcut(button));
}

// For file dialogs the theme says yes on its own, whatever the base offers, and does not ask it.
// For the other types the base's answer counts, as the font rows show with a no.
void tst_BaseTheme::nativeDialogs_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("baseAsked");

    for (const QString &base :
        { baseA, baseNative, baseNativeNull, QStringLiteral("integration-x") }) {
        const QByteArray b = base.toLatin1();
        QTest::newRow(b + " file") << base << int(QPlatformTheme::FileDialog) << true << false;
        QTest::newRow(b + " colour") << base << int(QPlatformTheme::ColorDialog) << true << true;
        QTest::newRow(b + " font") << base << int(QPlatformTheme::FontDialog) << false << true;
        QTest::newRow(b + " message") << base << int(QPlatformTheme::MessageDialog) << true << true;
    }
    QTest::newRow("plain file") << QString() << int(QPlatformTheme::FileDialog) << true << false;
    // With no base from the list there is nothing to record, and the colour dialog gets the
    // default no.
    QTest::newRow("plain colour") << QString() << int(QPlatformTheme::ColorDialog) << false
                                  << false;
}

void tst_BaseTheme::nativeDialogs()
{
    QFETCH(QString, base);
    QFETCH(int, type);
    QFETCH(bool, expected);
    QFETCH(bool, baseAsked);

    std::unique_ptr<QPlatformTheme> theme = makeTheme(base);
    QVERIFY(theme);
    Recorder::clear();
    QCOMPARE(theme->usePlatformNativeDialog(QPlatformTheme::DialogType(type)), expected);
    // With portaltest-base-native and the colour dialog, which is type 1, the one entry expected
    // is "portaltest-base-native.usePlatformNativeDialog(1)".
    const QStringList expectedRecord = baseAsked
        ? QStringList { base + QStringLiteral(".usePlatformNativeDialog(%1)").arg(type) }
        : QStringList();
    QCOMPARE(Recorder::entries(), expectedRecord);
}

void tst_BaseTheme::otherDialogHelpers_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("made");
    QTest::newRow("colour") << int(QPlatformTheme::ColorDialog) << true;
    QTest::newRow("font, none") << int(QPlatformTheme::FontDialog) << false;
    QTest::newRow("message") << int(QPlatformTheme::MessageDialog) << true;
}

// For types other than the file dialog the base is asked for the helper directly, without
// usePlatformNativeDialog() first; the exact list of entries would show the extra call.
void tst_BaseTheme::otherDialogHelpers()
{
    QFETCH(int, type);
    QFETCH(bool, made);

    std::unique_ptr<QPlatformTheme> theme = makeTheme(baseNative);
    QVERIFY(theme);
    Recorder::clear();
    std::unique_ptr<QPlatformDialogHelper> helper(
        theme->createPlatformDialogHelper(QPlatformTheme::DialogType(type)));
    QCOMPARE(Recorder::entries(),
        QStringList { baseNative + QStringLiteral(".createPlatformDialogHelper(%1)").arg(type) });
    // The helper has to be the very object the base made, not a wrapper around it. For the font
    // dialog both sides are null, which the next check tells apart from a helper made.
    QCOMPARE(helper.get(), Recorder::recalled(baseNative + QStringLiteral(".dialog%1").arg(type)));
    QCOMPARE(bool(helper), made);
}

// The base is first asked whether it has native file dialogs, and for a helper only after a yes. A
// base that says yes but then gives null ends up like one that said no: the portal's helper works
// without a fallback.
void tst_BaseTheme::fileDialogHelper_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QStringList>("baseCalls");
    QTest::addColumn<bool>("withFallback");

    QTest::newRow("plain base") << QString() << QStringList() << false;
    QTest::newRow("base without native file dialogs")
        << baseA << QStringList { baseA + ".usePlatformNativeDialog(0)" } << false;
    QTest::newRow("base with native file dialogs")
        << baseNative
        << QStringList { baseNative + ".usePlatformNativeDialog(0)",
               baseNative + ".createPlatformDialogHelper(0)" }
        << true;
    QTest::newRow("base with native file dialogs but no helper")
        << baseNativeNull
        << QStringList { baseNativeNull + ".usePlatformNativeDialog(0)",
               baseNativeNull + ".createPlatformDialogHelper(0)" }
        << false;
}

// A file dialog helper is made in every row, with or without a fallback from the base. Whether the
// fallback is really in use is then tested through directory(), whose answer differs between the
// two.
void tst_BaseTheme::fileDialogHelper()
{
    QFETCH(QString, base);
    QFETCH(QStringList, baseCalls);
    QFETCH(bool, withFallback);

    std::unique_ptr<QPlatformTheme> theme = makeTheme(base);
    QVERIFY(theme);
    Recorder::clear();
    std::unique_ptr<QPlatformDialogHelper> made(
        theme->createPlatformDialogHelper(QPlatformTheme::FileDialog));
    QVERIFY(made);
    QCOMPARE(made->metaObject()->className(), "QXdgDesktopPortalFileDialog");
    QCOMPARE(LoadedPlugin::fileOfObject(made.get()), LoadedPlugin::builtPluginFile());
    QCOMPARE(Recorder::entries(), baseCalls);

    // A fallback answers directory() for directory dialogs; without one the helper answers.
    auto *helper = static_cast<QPlatformFileDialogHelper *>(made.get());
    QSharedPointer<QFileDialogOptions> options = QFileDialogOptions::create();
    options->setFileMode(QFileDialogOptions::Directory);
    helper->setOptions(options);
    helper->setDirectory(QUrl::fromLocalFile(QStringLiteral("/srv/data")));
    // qobject_cast passes null through, so a base that made no helper gives a null fallback here
    // and the next check covers both outcomes.
    auto *fallback
        = qobject_cast<RecordingFileDialogHelper *>(Recorder::recalled(base + ".fileDialog"));
    QCOMPARE(bool(fallback), withFallback);
    if (fallback) {
        // Differs from the /srv/data set above, so an answer the helper had merely kept would not
        // pass for the fallback's.
        fallback->directoryAnswer = QUrl::fromLocalFile(QStringLiteral("/from/the/fallback"));
        QCOMPARE(helper->directory(), fallback->directoryAnswer);
    } else {
        QCOMPARE(helper->directory(), QUrl::fromLocalFile(QStringLiteral("/srv/data")));
    }
}

void tst_BaseTheme::fileDialogHelpersAreDistinct()
{
    std::unique_ptr<QPlatformTheme> theme = makeTheme(baseNative);
    QVERIFY(theme);
    std::unique_ptr<QPlatformDialogHelper> first(
        theme->createPlatformDialogHelper(QPlatformTheme::FileDialog));
    // Both fallbacks are recorded under the same name, so the first must be fetched before the
    // second is made. A QPointer turns null if its object is deleted, which lets the check below
    // also show that the first one is still there.
    QPointer<QObject> firstFallback = Recorder::recalled(baseNative + ".fileDialog");
    std::unique_ptr<QPlatformDialogHelper> second(
        theme->createPlatformDialogHelper(QPlatformTheme::FileDialog));
    QPointer<QObject> secondFallback = Recorder::recalled(baseNative + ".fileDialog");
    QVERIFY(first && second);
    QVERIFY(first.get() != second.get());
    QVERIFY(firstFallback && secondFallback);
    QVERIFY(firstFallback.data() != secondFallback.data());
}

// A dialog helper belongs to whoever asked for it and may be used after the theme is gone. Neither
// the helper nor its fallback may therefore be deleted with the theme or depend on it.
void tst_BaseTheme::helpersOutliveTheTheme()
{
    std::unique_ptr<QPlatformTheme> theme = makeTheme(baseNative);
    QVERIFY(theme);
    std::unique_ptr<QPlatformDialogHelper> made(
        theme->createPlatformDialogHelper(QPlatformTheme::FileDialog));
    QPointer<QObject> fallback = Recorder::recalled(baseNative + ".fileDialog");
    // The unique_ptr would stay non-null even if the theme deleted the helper; the QPointer
    // notices.
    QPointer<QObject> helper = made.get();
    theme.reset();
    QVERIFY(helper);
    QVERIFY(fallback);
    auto *fileHelper = static_cast<QPlatformFileDialogHelper *>(made.get());
    fileHelper->setOptions(QFileDialogOptions::create());
    // Being alive is not enough: the helper must still take a selection and give it back without
    // its theme.
    fileHelper->selectFile(QUrl::fromLocalFile(QStringLiteral("/tmp/kept.txt")));
    QCOMPARE(fileHelper->selectedFiles(),
        QList<QUrl> { QUrl::fromLocalFile(QStringLiteral("/tmp/kept.txt")) });
}

void tst_BaseTheme::destruction_data()
{
    QTest::addColumn<QString>("base");
    QTest::newRow("theme plugin") << baseA;
    QTest::newRow("integration theme") << QStringLiteral("integration-x");
}

// The theme owns its base: no destruction is recorded while the theme lives, and exactly one once
// it is gone. Both kinds of base are covered, from a plugin and from the integration.
void tst_BaseTheme::destruction()
{
    QFETCH(QString, base);
    std::unique_ptr<QPlatformTheme> theme = makeTheme(QStringLiteral("nosuchtheme,") + base);
    QVERIFY(theme);
    // Confirms that the base was reached past the unknown first name; otherwise the empty record
    // below would prove nothing.
    QCOMPARE(baseName(theme.get()), base);
    QCOMPARE(Recorder::entries(base + ".destroyed()"), QStringList());
    theme.reset();
    QCOMPARE(Recorder::entries(base + ".destroyed()"), QStringList { base + ".destroyed()" });
}

// The platform given here is a default that a preset QT_QPA_PLATFORM overrides; initTestCase()
// catches that case.
PORTAL_TEST_MAIN_IMPL(tst_BaseTheme, QGuiApplication, "portaltest")

#include "tst_basetheme.moc"
