// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "loadedplugin.h"
#include "privatebus.h"
#include "testmain.h"
#include "themeprobe.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cstring>
#include <elf.h>

namespace {

const QString prefix = QStringLiteral("/usr/local");

// The run-time search path (DT_RUNPATH) of a 64-bit ELF library; "<none>" without one.
QString runPath(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    const QByteArray data = file.readAll();
    const auto fits = [&data](quint64 offset, quint64 size) {
        return offset <= quint64(data.size()) && size <= quint64(data.size()) - offset;
    };
    Elf64_Ehdr header;
    if (!fits(0, sizeof header))
        return QStringLiteral("<not ELF>");
    std::memcpy(&header, data.constData(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_shentsize != sizeof(Elf64_Shdr))
        return QStringLiteral("<not ELF64>");

    const auto section = [&](quint64 index, Elf64_Shdr *out) {
        const quint64 offset = header.e_shoff + index * sizeof(Elf64_Shdr);
        if (index >= header.e_shnum || !fits(offset, sizeof(Elf64_Shdr)))
            return false;
        std::memcpy(out, data.constData() + offset, sizeof(Elf64_Shdr));
        return true;
    };
    for (quint64 i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr dynamic;
        Elf64_Shdr strings;
        if (!section(i, &dynamic) || dynamic.sh_type != SHT_DYNAMIC)
            continue;
        if (!section(dynamic.sh_link, &strings) || !fits(dynamic.sh_offset, dynamic.sh_size)
            || !fits(strings.sh_offset, strings.sh_size))
            return QStringLiteral("<broken>");
        for (quint64 at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, data.constData() + dynamic.sh_offset + at, sizeof entry);
            if (entry.d_tag != DT_RUNPATH)
                continue;
            if (entry.d_un.d_val >= strings.sh_size)
                return QStringLiteral("<broken>");
            const char *text = data.constData() + strings.sh_offset + entry.d_un.d_val;
            return QString::fromLatin1(
                text, int(qstrnlen(text, uint(strings.sh_size - entry.d_un.d_val))));
        }
    }
    return QStringLiteral("<none>");
}

} // namespace

class tst_Install : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void layout();
    void runPath();
    void loadsFromThere();

private:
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
    QVERIFY(!QFileInfo(stagedPlugin()).isSymLink());

    // Nothing lands outside the prefix.
    const QString inPrefix = m_staging.path() + prefix + QLatin1Char('/');
    QDirIterator it(
        m_staging.path(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QVERIFY2(file.startsWith(inPrefix), qPrintable(file));
    }
}

void tst_Install::runPath()
{
    QCOMPARE(::runPath(stagedPlugin()), QStringLiteral("$ORIGIN/../../lib"));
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
