// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

// Runs one fuzz target over its seed corpus and its kept findings. The target checks every
// input itself and aborts on a finding; here each file must also be one the target takes.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtTest/QTest>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

const QStringList inputDirs = QString::fromUtf8(FUZZ_INPUT_DIRS).split(QLatin1Char(':'));

// Every input of the target, as a row name (its folder and file) and its path.
QList<QPair<QString, QString>> inputs()
{
    QList<QPair<QString, QString>> found;
    for (const QString &path : inputDirs) {
        const QDir dir(path);
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        for (const QString &file : files) {
            // A licence note beside an input is not an input.
            if (file.endsWith(QLatin1String(".license")))
                continue;
            found.append({ dir.dirName() + QLatin1Char('/') + file, dir.filePath(file) });
        }
    }
    return found;
}

} // namespace

class tst_FuzzCorpus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void replay_data();
    void replay();
};

void tst_FuzzCorpus::initTestCase()
{
    // An empty table runs replay() zero times, which Qt Test counts as a pass: a corpus moved
    // or emptied would silently test nothing.
    QVERIFY2(!inputs().isEmpty(),
        qPrintable(QStringLiteral("nothing to replay in ") + inputDirs.join(QStringLiteral(", "))));
}

void tst_FuzzCorpus::replay_data()
{
    QTest::addColumn<QString>("file");
    const auto found = inputs();
    for (const auto &input : found)
        QTest::newRow(qPrintable(input.first)) << input.second;
}

void tst_FuzzCorpus::replay()
{
    QFETCH(QString, file);
    QFile input(file);
    QVERIFY2(input.open(QIODevice::ReadOnly), qPrintable(input.errorString()));
    const QByteArray bytes = input.readAll();
    // -1: the target would keep the input out of its corpus, so it tests nothing.
    QCOMPARE(LLVMFuzzerTestOneInput(
                 reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())),
        0);
}

int main(int argc, char **argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    tst_FuzzCorpus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fuzzcorpus.moc"
