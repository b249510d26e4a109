// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "loadedplugin.h"
#include "privatebus.h"
#include "testmain.h"
#include "themeprobe.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

// Installs the built plugin into a temporary folder and checks the result: where its files land,
// what the library's dynamic section holds and whether a Qt application takes its theme from
// there. initTestCase() runs first and fills m_staging, on which the later tests depend, and that
// folder goes with the test object. stagedPlugin() derives the one path they share. main() has a
// second role: it hands over to ThemeProbe::runProbe() when isProbe() accepts the arguments, and
// no test runs then.
const QString prefix = QStringLiteral("/usr/local");

// What `readelf -d` says of a library's dynamic section.
QString dynamicSection(const QString &fileName, QString *error)
{
    QProcess readelf;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // noSearchPath() looks for fixed words in the output, so readelf must not translate what it
    // prints.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    readelf.setProcessEnvironment(env);
    readelf.start(QStringLiteral(READELF_COMMAND), { QStringLiteral("-d"), fileName });
    if (!readelf.waitForStarted()) {
        *error = readelf.errorString();
        return QString();
    }
    // False on a timeout as well, here after 60 seconds. The second wait lets the killed child end
    // before the QProcess object is destroyed, which would otherwise warn about a process still
    // running.
    if (!readelf.waitForFinished(60000)) {
        readelf.kill();
        readelf.waitForFinished();
        *error = QStringLiteral("readelf did not end");
        return QString();
    }
    // There is no early return: the output comes back even after a failed run, so the caller has
    // to look at *error before it trusts the text.
    if (readelf.exitStatus() != QProcess::NormalExit || readelf.exitCode() != 0)
        *error = QString::fromLocal8Bit(readelf.readAllStandardError());
    return QString::fromLocal8Bit(readelf.readAllStandardOutput());
}

} // namespace

class tst_Install : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void layout();
    void noSearchPath_data();
    void noSearchPath();
    void loadsFromThere();

private:
    // DESTDIR is put in front of the absolute install path. With a staging folder /tmp/x and a
    // libdir of lib, the plugin is at /tmp/x/usr/local/lib/qt5/plugins/platformthemes.
    QString stagedPlugin() const
    {
        return m_staging.path() + prefix + QLatin1Char('/') + QStringLiteral(INSTALL_LIBDIR)
            + QStringLiteral("/qt5/plugins/platformthemes/libqxdgdesktopportal.so");
    }

    QTemporaryDir m_staging;
};

void tst_Install::initTestCase()
{
    QVERIFY(m_staging.isValid());
    QProcess install;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Redirects the installation below the staging folder, so the real /usr/local stays untouched
    // and no special rights are needed.
    env.insert(QStringLiteral("DESTDIR"), m_staging.path());
    install.setProcessEnvironment(env);
    install.start(QStringLiteral(CMAKE_COMMAND_FILE),
        { QStringLiteral("--install"), QStringLiteral(PORTAL_BUILD_DIR), QStringLiteral("--prefix"),
            prefix });
    QVERIFY2(install.waitForStarted(), qPrintable(install.errorString()));
    if (!install.waitForFinished(120000)) {
        install.kill();
        install.waitForFinished();
        QFAIL("cmake --install did not end");
    }
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
        install.readAllStandardError().constData());
}

void tst_Install::layout()
{
    QVERIFY2(QFileInfo(stagedPlugin()).isFile(), qPrintable(stagedPlugin()));
    // isFile() follows symbolic links, so a link to the build's library would have passed the line
    // above.
    QVERIFY(!QFileInfo(stagedPlugin()).isSymLink());

    // Nothing lands outside the prefix.
    const QString inPrefix = m_staging.path() + prefix + QLatin1Char('/');
    // System adds broken links and special files to the listing, Hidden adds dot files. Folders
    // themselves are not listed.
    QDirIterator it(
        m_staging.path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QVERIFY2(file.startsWith(inPrefix), qPrintable(file));
    }
}

void tst_Install::noSearchPath_data()
{
    // CMake can give a library one run path in the build tree and another when installing it, so
    // both copies are read.
    QTest::addColumn<QString>("file");
    QTest::newRow("built") << LoadedPlugin::builtPluginFile();
    QTest::newRow("installed") << stagedPlugin();
}

// The plugin finds Qt as every Qt plugin does, through the application that loads it: a search
// path of its own would point into folders that exist neither in a distribution nor in a
// Flatpak, and distributions' checks refuse one.
void tst_Install::noSearchPath()
{
    QFETCH(QString, file);
    QString error;
    const QString dynamic = dynamicSection(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // A dynamic section that readelf has read: the plugin needs Qt's core library.
    QVERIFY2(dynamic.contains(QLatin1String("(NEEDED)"))
            && dynamic.contains(QLatin1String("[libQt5Core.so.5]")),
        qPrintable(dynamic));
    // Linkers write a search path under either tag, depending on their options, so both have to be
    // absent.
    QVERIFY2(!dynamic.contains(QLatin1String("(RUNPATH)")), qPrintable(dynamic));
    QVERIFY2(!dynamic.contains(QLatin1String("(RPATH)")), qPrintable(dynamic));
}

void tst_Install::loadsFromThere()
{
    const QString pluginDir = m_staging.path() + prefix + QLatin1Char('/')
        + QStringLiteral(INSTALL_LIBDIR) + QStringLiteral("/qt5/plugins");
    QProcessEnvironment env = ThemeProbe::baseEnvironment();
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), pluginDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("xdgdesktopportal"));

    const ThemeProbe::Result probe = ThemeProbe::run(env);
    QVERIFY2(probe.finished, qPrintable(probe.errors));
    QCOMPARE(probe.errors, QString());
    const QString staged = QFileInfo(stagedPlugin()).canonicalFilePath();
    // Keeps the next comparisons meaningful: were both paths the same file, a theme taken from the
    // build folder would pass as the installed one.
    QVERIFY(staged != LoadedPlugin::builtPluginFile());
    QCOMPARE(probe.values.value(QStringLiteral("theme")), staged);
    QCOMPARE(probe.values.value(QStringLiteral("mapped")), staged);
    QCOMPARE(probe.values.value(QStringLiteral("nativeFileDialog")), QStringLiteral("1"));
}

int main(int argc, char **argv)
{
    if (ThemeProbe::isProbe(argc, argv))
        return ThemeProbe::runProbe(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    return TestMain::run<tst_Install, QCoreApplication>(argc, argv, nullptr);
}

#include "tst_install.moc"
