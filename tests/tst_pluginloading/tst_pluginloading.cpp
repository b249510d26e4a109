// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "loadedplugin.h"
#include "privatebus.h"
#include "testmain.h"
#include "themeprobe.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QPluginLoader>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtTest/QtTest>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>
#include <qpa/qplatformthemeplugin.h>

#include <algorithm>
#include <memory>

namespace {

// Checks how Qt finds and uses the built theme plugin, from two sides. chosenByTheToolkit() and
// overADecoy() compose an environment, give it to ThemeProbe::run() and compare the values it
// reports: the file the theme came from, the theme libraries mapped and the text of a button.
// metaData(), instance() and create() work in this process instead, on the loader that
// initTestCase() fills. Files are compared as canonical paths, so a link in a build path makes no
// difference. main() turns into the probe when isProbe() accepts its arguments.
QString testPluginDir()
{
    return QFileInfo(QStringLiteral(TEST_PLUGIN_DIR)).canonicalFilePath();
}

// Every theme library the probe mapped comes from this build or its test plugins.
QString foreignThemePlugin(const QString &mapped)
{
    // Not Qt::SkipEmptyParts: the tests build with Qt 5.12 too.
    const QStringList files = mapped.split(QLatin1Char(';'));
    // Returns the first path that belongs to neither, and an empty string when there is none.
    // Splitting an empty list gives one empty entry, which the first condition skips. The slash
    // after the folder keeps a neighbour such as /b/plugins-old from matching /b/plugins.
    for (const QString &file : files) {
        if (!file.isEmpty() && file != LoadedPlugin::builtPluginFile()
            && !file.startsWith(testPluginDir() + QLatin1Char('/')))
            return file;
    }
    return QString();
}

} // namespace

class tst_PluginLoading : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void chosenByTheToolkit_data();
    void chosenByTheToolkit();
    void overADecoy_data();
    void overADecoy();

    void metaData();
    void instance();
    void create_data();
    void create();

private:
    // Loaded once in initTestCase() and used by the tests after it. They share its root object
    // too: instance() deletes that object and leaves a new one behind, which create() then gets.
    std::unique_ptr<QPluginLoader> m_loader;
};

void tst_PluginLoading::initTestCase()
{
    m_loader.reset(new QPluginLoader(LoadedPlugin::builtPluginFile()));
    QVERIFY2(m_loader->load(), qPrintable(m_loader->errorString()));
    // QPluginLoader may complete or resolve the name it is given, so the file it really took is
    // compared.
    QCOMPARE(QFileInfo(m_loader->fileName()).canonicalFilePath(), LoadedPlugin::builtPluginFile());
}

// A row with ours set expects the theme from the built plugin, the others from any different file.
// A null buttonText means that the text is not compared.
void tst_PluginLoading::chosenByTheToolkit_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("themeKey");
    QTest::addColumn<QString>("platformThemeNames");
    QTest::addColumn<bool>("ours");
    QTest::addColumn<QString>("buttonText");

    const QString offscreen = QStringLiteral("offscreen");
    const QString portaltest = QStringLiteral("portaltest");
    // The text Qt's base class gives when no theme overrides it. A row that expects it says that
    // no base theme has supplied a text of its own.
    const QString plain = QPlatformTheme().standardButtonText(QPlatformDialogHelper::Ok);

    QTest::newRow("xdgdesktopportal")
        << offscreen << "xdgdesktopportal" << QString() << true << QString();
    QTest::newRow("flatpak") << offscreen << "flatpak" << QString() << true << QString();
    QTest::newRow("snap") << offscreen << "snap" << QString() << true << QString();
    QTest::newRow("FlatPak") << offscreen << "FlatPak" << QString() << true << QString();
    QTest::newRow("SNAP") << offscreen << "SNAP" << QString() << true << QString();
    QTest::newRow("Xdgdesktopportal")
        << offscreen << "Xdgdesktopportal" << QString() << true << QString();
    QTest::newRow("XDGDESKTOPPORTAL")
        << portaltest << "XDGDESKTOPPORTAL" << QString() << true << plain;
    // The button text shows which base theme answers behind ours: the theme is made by our plugin,
    // yet the text is that of portaltest-base-b, the name offered by the platform.
    QTest::newRow("sNaP, base from the platform's names")
        << portaltest << "sNaP"
        << "portaltest-base-b" << true << "portaltest-base-b";
    // The platform offering our own keys as well (DESKTOP_SESSION=flatpak does that on X11):
    // they are passed over as base themes, or the theme would build itself without end.
    QTest::newRow("flatpak offered by the platform too")
        << portaltest << "flatpak"
        << "flatpak,portaltest-base-a" << true << "portaltest-base-a";
    // Traced through: the first three names are our own keys whatever their case and are passed
    // over, so the fourth, portaltest-base-b, supplies the text.
    QTest::newRow("own keys in other cases offered, then a plugin")
        << portaltest << "snap"
        << "FlatPak,SNAP,Xdgdesktopportal,portaltest-base-b" << true << "portaltest-base-b";
    QTest::newRow("own key offered, then an integration theme")
        << portaltest << "xdgdesktopportal"
        << "flatpak,integration-second" << true << "integration-second";
    QTest::newRow("only own keys offered") << portaltest << "Flatpak"
                                           << "flatpak,snap,xdgdesktopportal" << true << plain;

    QTest::newRow("another theme")
        << portaltest << "portaltest-base-a" << QString() << false << "portaltest-base-a";
    QTest::newRow("unknown key") << portaltest << "nosuchtheme" << QString() << false << plain;
    // Keys are compared whole. A blank is not trimmed and a suffix is not cut off, so these rows
    // must end with a theme that is not ours.
    QTest::newRow("key and a blank")
        << portaltest << "xdgdesktopportal " << QString() << false << plain;
    QTest::newRow("blank and a key") << portaltest << " flatpak" << QString() << false << plain;
    QTest::newRow("key with a suffix") << portaltest << "snapx" << QString() << false << plain;
    // A null key leaves QT_QPA_PLATFORMTHEME out of the environment, which differs from setting it
    // to an empty value.
    QTest::newRow("no key") << portaltest << QString() << QString() << false << plain;
}

void tst_PluginLoading::chosenByTheToolkit()
{
    QFETCH(QString, platform);
    QFETCH(QString, themeKey);
    QFETCH(QString, platformThemeNames);
    QFETCH(bool, ours);
    QFETCH(QString, buttonText);

    QProcessEnvironment env = ThemeProbe::baseEnvironment();
    // The build's folder alone, as a user would set it; the test platform needs its own.
    QString pluginPath = QStringLiteral(PORTAL_BUILD_DIR);
    if (platform == QLatin1String("portaltest"))
        pluginPath += QLatin1Char(':') + QStringLiteral(TEST_PLUGIN_DIR);
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), pluginPath);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!themeKey.isNull())
        env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), themeKey);
    if (!platformThemeNames.isEmpty())
        env.insert(QStringLiteral("PORTALTEST_THEME_NAMES"), platformThemeNames);

    const ThemeProbe::Result probe = ThemeProbe::run(env);
    QVERIFY2(probe.finished, qPrintable(probe.errors));
    QCOMPARE(probe.errors, QString());
    // A theme plugin installed on the machine could otherwise take part in the choice and change
    // the result from one host to the next.
    const QString foreign = foreignThemePlugin(probe.values.value(QStringLiteral("mapped")));
    QVERIFY2(foreign.isEmpty(), qPrintable(foreign));

    const QString theme = probe.values.value(QStringLiteral("theme"));
    if (ours) {
        QCOMPARE(theme, LoadedPlugin::builtPluginFile());
        QCOMPARE(probe.values.value(QStringLiteral("nativeFileDialog")), QStringLiteral("1"));
    } else {
        // A probe that reported no theme would satisfy the inequality below as well, so an empty
        // value is ruled out first.
        QVERIFY(!theme.isEmpty());
        QVERIFY2(theme != LoadedPlugin::builtPluginFile(), qPrintable(theme));
    }
    if (!buttonText.isNull())
        QCOMPARE(probe.values.value(QStringLiteral("buttonText")), buttonText);
}

void tst_PluginLoading::overADecoy_data()
{
    QTest::addColumn<QString>("themeKey");
    QTest::addColumn<bool>("buildFirst");

    QTest::newRow("xdgdesktopportal") << "xdgdesktopportal" << true;
    QTest::newRow("flatpak") << "flatpak" << true;
    QTest::newRow("SNAP") << "SNAP" << true;
    // The same with the decoy's folder first: Qt then takes the decoy, so that the rows above
    // pass for the order of the library path, not because Qt passes over the decoy anyway.
    QTest::newRow("decoy's folder first") << "xdgdesktopportal" << false;
}

// A plugin of the same file name and the same keys, built against the same Qt, in a plugin
// folder later in the library path (as Qt's own folder is, or a Flatpak runtime's): Qt takes
// the first folder's, and never maps the other one.
void tst_PluginLoading::overADecoy()
{
    QFETCH(QString, themeKey);
    QFETCH(bool, buildFirst);

    const QString decoy = QFileInfo(QStringLiteral(DECOY_PLUGIN_DIR)
        + QStringLiteral("/platformthemes/libqxdgdesktopportal.so"))
                              .canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist, so a decoy that was not built
    // fails here and the message names its folder.
    QVERIFY2(!decoy.isEmpty(), DECOY_PLUGIN_DIR);
    QCOMPARE(QFileInfo(decoy).fileName(), QFileInfo(LoadedPlugin::builtPluginFile()).fileName());
    // The decoy has to match in file name and in metadata, or Qt could pass it over for that
    // difference and the order of the folders would prove nothing. Reading metaData() does not
    // load the decoy into this process.
    QPluginLoader decoyLoader(decoy);
    QCOMPARE(decoyLoader.metaData().value(QStringLiteral("MetaData")),
        m_loader->metaData().value(QStringLiteral("MetaData")));

    QStringList pluginPath { QStringLiteral(PORTAL_BUILD_DIR), QStringLiteral(DECOY_PLUGIN_DIR) };
    if (!buildFirst)
        std::reverse(pluginPath.begin(), pluginPath.end());
    QProcessEnvironment env = ThemeProbe::baseEnvironment();
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), pluginPath.join(QLatin1Char(':')));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), themeKey);

    const ThemeProbe::Result probe = ThemeProbe::run(env);
    QVERIFY2(probe.finished, qPrintable(probe.errors));
    const QString mapped = probe.values.value(QStringLiteral("mapped"));
    // The whole list of mapped theme libraries must equal one path, so a second library fails the
    // comparison even if the theme came from the right one. With the decoy first the errors cannot
    // be empty, as its own message is expected among them.
    if (buildFirst) {
        QCOMPARE(probe.errors, QString());
        QCOMPARE(probe.values.value(QStringLiteral("theme")), LoadedPlugin::builtPluginFile());
        QCOMPARE(mapped, LoadedPlugin::builtPluginFile());
    } else {
        QCOMPARE(probe.values.value(QStringLiteral("theme")), decoy);
        QCOMPARE(mapped, decoy);
        QVERIFY2(probe.errors.contains(QLatin1String("qxdgdesktopportal-decoy")),
            qPrintable(probe.errors));
    }
}

void tst_PluginLoading::metaData()
{
    // The loader's JSON object wraps the plugin's own part under "MetaData". Qt picks the plugin
    // by IID and keys, so a changed interface identifier would hide it from the theme factory.
    const QJsonObject metaData = m_loader->metaData();
    QCOMPARE(metaData.value(QStringLiteral("IID")).toString(),
        QStringLiteral(QPlatformThemeFactoryInterface_iid));
    QCOMPARE(metaData.value(QStringLiteral("className")).toString(),
        QStringLiteral("QXdgDesktopPortalThemePlugin"));

    const QJsonObject own = metaData.value(QStringLiteral("MetaData")).toObject();
    // No other entry may stand beside "Keys". The array is compared in order as well, so
    // reordering the keys in the plugin's metadata fails this test.
    QCOMPARE(own.keys(), QStringList { QStringLiteral("Keys") });
    const QJsonArray expectedKeys { QStringLiteral("xdgdesktopportal"), QStringLiteral("flatpak"),
        QStringLiteral("snap") };
    QCOMPARE(own.value(QStringLiteral("Keys")).toArray(), expectedKeys);
}

void tst_PluginLoading::instance()
{
    // QPointer turns null once the object is deleted, which is how the deletion further down is
    // observed.
    QPointer<QObject> first = m_loader->instance();
    QVERIFY(first);
    QCOMPARE(LoadedPlugin::fileOfObject(first.data()), LoadedPlugin::builtPluginFile());
    QCOMPARE(first->metaObject()->className(), "QXdgDesktopPortalThemePlugin");
    QVERIFY(qobject_cast<QPlatformThemePlugin *>(first.data()));
    QVERIFY(!first->parent());
    QCOMPARE(m_loader->instance(), first.data());
    // Loaders of the same file share one library and one root object, so the second loader must
    // hand out the very same pointer.
    QPluginLoader second(LoadedPlugin::builtPluginFile());
    QCOMPARE(second.instance(), first.data());

    // The host may delete the plugin object; the next call makes a new, working one.
    delete first.data();
    QVERIFY(first.isNull());
    QPointer<QObject> next = m_loader->instance();
    QVERIFY(next);
    QCOMPARE(next->metaObject()->className(), "QXdgDesktopPortalThemePlugin");
    QCOMPARE(m_loader->instance(), next.data());
    auto *plugin = qobject_cast<QPlatformThemePlugin *>(next.data());
    QVERIFY(plugin);
    // create() passes ownership to the caller. Making a theme shows that the new plugin object
    // works and does not merely exist.
    std::unique_ptr<QPlatformTheme> theme(plugin->create(QStringLiteral("flatpak"), QStringList()));
    QVERIFY(theme);
    QCOMPARE(LoadedPlugin::fileOfObject(theme.get()), LoadedPlugin::builtPluginFile());
}

void tst_PluginLoading::create_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("makesTheme");

    // The keys are accepted in any mix of upper and lower case. These calls go straight to the
    // plugin's create(), without Qt's own key lookup in front.
    const char *const accepted[] = { "xdgdesktopportal", "flatpak", "snap", "XDGDESKTOPPORTAL",
        "FLATPAK", "SNAP", "Xdgdesktopportal", "Flatpak", "Snap", "XdgDesktopPortal", "fLaTpAk" };
    for (const char *key : accepted)
        QTest::newRow(key) << QString::fromLatin1(key) << true;

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("empty, not null") << QStringLiteral("") << false;
    QTest::newRow("other theme") << QStringLiteral("gtk3") << false;
    QTest::newRow("test theme") << QStringLiteral("portaltest-base-a") << false;
    QTest::newRow("key and a blank") << QStringLiteral("xdgdesktopportal ") << false;
    QTest::newRow("blank and a key") << QStringLiteral(" snap") << false;
    QTest::newRow("key with a parameter") << QStringLiteral("flatpak:dark") << false;
    QTest::newRow("part of a key") << QStringLiteral("xdgdesktop") << false;
    QTest::newRow("key with a suffix") << QStringLiteral("snaps") << false;
    QTest::newRow("two keys") << QStringLiteral("flatpak,snap") << false;
    // U+0251 looks much like an "a" but is another letter, so comparing without regard to case
    // must not turn this into "flatpak".
    QTest::newRow("letter outside Latin-1 folding") << QStringLiteral("fl\u0251tpak") << false;
}

void tst_PluginLoading::create()
{
    QFETCH(QString, key);
    QFETCH(bool, makesTheme);

    auto *plugin = qobject_cast<QPlatformThemePlugin *>(m_loader->instance());
    QVERIFY(plugin);

    // No parameters, one parameter, and a list that holds a valid key and a null string: the
    // outcome must depend on the key alone, so "gtk3" makes no theme even when the list names
    // xdgdesktopportal.
    const QList<QStringList> paramLists { {}, { QStringLiteral("dark") },
        { QStringLiteral("xdgdesktopportal"), QString() } };
    std::vector<std::unique_ptr<QPlatformTheme>> themes;
    for (const QStringList &paramList : paramLists) {
        // Two rounds over three lists make six themes for an accepted key. They stay alive in the
        // vector, since the address of a deleted theme could be reused and would then look like a
        // theme handed out twice.
        for (int round = 0; round < 2; ++round) {
            std::unique_ptr<QPlatformTheme> theme(plugin->create(key, paramList));
            QCOMPARE(bool(theme), makesTheme);
            if (!theme)
                continue;
            QCOMPARE(LoadedPlugin::fileOfObject(theme.get()), LoadedPlugin::builtPluginFile());
            QVERIFY(theme->usePlatformNativeDialog(QPlatformTheme::FileDialog));
            for (const auto &earlier : themes)
                QVERIFY(earlier.get() != theme.get());
            themes.push_back(std::move(theme));
        }
    }
}

int main(int argc, char **argv)
{
    // Decided before any test object or application exists, so that a probe run builds only what
    // runProbe() itself sets up.
    if (ThemeProbe::isProbe(argc, argv))
        return ThemeProbe::runProbe(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    return TestMain::run<tst_PluginLoading, QGuiApplication>(argc, argv, "offscreen");
}

#include "tst_pluginloading.moc"
