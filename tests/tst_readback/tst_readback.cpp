// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportal.h"
#include "testmain.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

#include <memory>

Q_DECLARE_METATYPE(QFileDialog::AcceptMode)

namespace {

// The two dialogs an application can have: through the portal, and Qt's own.
enum class Kind { Portal, QtOwn };

std::unique_ptr<QFileDialog> makeDialog(Kind kind)
{
    std::unique_ptr<QFileDialog> dialog(new QFileDialog(nullptr, QStringLiteral("Read back")));
    dialog->setOption(QFileDialog::DontUseNativeDialog, kind == Kind::QtOwn);
    return dialog;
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

private:
    QString inFolder(const QString &name) const { return m_folder.filePath(name); }

    std::unique_ptr<FakePortal> m_portal;
    QTemporaryDir m_folder;
};

void tst_ReadBack::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // Qt's own dialog is the measure: it must be the widget dialog, and ours the portal's.
    QVERIFY(!makeDialog(Kind::Portal)->testOption(QFileDialog::DontUseNativeDialog));
}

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
    for (const QString &name : names) {
        QTest::addRow("open, %s", qPrintable(name)) << name << false << QFileDialog::AcceptOpen;
        QTest::addRow("save, %s", qPrintable(name)) << name << false << QFileDialog::AcceptSave;
        QTest::addRow("save over, %s", qPrintable(name)) << name << true << QFileDialog::AcceptSave;
    }
}

void tst_ReadBack::selection()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);
    QFETCH(QFileDialog::AcceptMode, acceptMode);

    const QString path = inFolder(name);
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    FakePortal::Behaviour cancel;
    cancel.response = 1;
    m_portal->setDefaultBehaviour(cancel);

    for (const Kind kind : { Kind::Portal, Kind::QtOwn }) {
        const char *which = kind == Kind::Portal ? "through the portal" : "Qt's own";
        const std::unique_ptr<QFileDialog> dialog = makeDialog(kind);
        dialog->setAcceptMode(acceptMode);
        dialog->selectFile(path);
        QVERIFY2(dialog->selectedFiles() == QStringList { path }, which);
        QVERIFY2(dialog->selectedUrls() == QList<QUrl> { QUrl::fromLocalFile(path) }, which);

        // A rejected dialog keeps its selection.
        QSignalSpy finished(dialog.get(), &QDialog::finished);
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
    const FakePortal::Call call = m_portal->lastCall();
    if (acceptMode == QFileDialog::AcceptOpen) {
        QVERIFY(!call.hasOption(QStringLiteral("current_name")));
        QVERIFY(!call.hasOption(QStringLiteral("current_file")));
        return;
    }
    QCOMPARE(call.optionValue(QStringLiteral("current_name")).toString(), name);
    QCOMPARE(call.hasOption(QStringLiteral("current_file")), exists);
    if (exists) {
        QCOMPARE(call.optionValue(QStringLiteral("current_file")).toByteArray(),
            QFile::encodeName(path) + '\0');
    }
}

PORTAL_TEST_MAIN_IMPL(tst_ReadBack, QApplication, "portaltest")

#include "tst_readback.moc"
