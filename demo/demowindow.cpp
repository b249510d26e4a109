// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "demowindow.h"

#include <QtCore/QUrl>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

DemoWindow::DemoWindow(const DemoOptions &options, QWidget *parent)
    : QMainWindow(parent), m_options(options)
{
    setWindowTitle(QStringLiteral("Portal file dialog demo"));

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(new QLabel(
        QStringLiteral("Each button opens a QFileDialog; the platform theme decides who shows it."),
        central));

    const struct
    {
        DemoOptions::Action action;
        QString text;
    } buttons[] = {
        { DemoOptions::Open, QStringLiteral("&Open a file…") },
        { DemoOptions::OpenMany, QStringLiteral("Open &several files…") },
        { DemoOptions::Save, QStringLiteral("&Save as…") },
        { DemoOptions::Folder, QStringLiteral("Choose a &folder…") },
    };
    for (const auto &entry : buttons) {
        auto *button = new QPushButton(entry.text, central);
        const DemoOptions::Action action = entry.action;
        connect(button, &QPushButton::clicked, this, [this, action] {
            // From a button the dialog never blocks the window's own event loop.
            m_options.nonBlocking = true;
            runDialog(action);
        });
        layout->addWidget(button);
    }

    m_log = new QPlainTextEdit(central);
    m_log->setReadOnly(true);
    m_log->setPlaceholderText(QStringLiteral("What the dialogs return appears here."));
    layout->addWidget(m_log);

    setCentralWidget(central);
    resize(480, 360);
}

QFileDialog *DemoWindow::makeDialog(DemoOptions::Action action)
{
    auto *dialog = new QFileDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!m_options.title.isEmpty())
        dialog->setWindowTitle(m_options.title);
    if (!m_options.acceptLabel.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, m_options.acceptLabel);
    if (!m_options.directory.isEmpty())
        dialog->setDirectory(m_options.directory);
    if (!m_options.mimeTypeFilters.isEmpty())
        dialog->setMimeTypeFilters(m_options.mimeTypeFilters);
    else if (!m_options.nameFilters.isEmpty())
        dialog->setNameFilters(m_options.nameFilters);

    switch (action) {
    case DemoOptions::Open:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case DemoOptions::OpenMany:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    case DemoOptions::Save:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // A relative name is taken in the dialog's folder, so it goes after setDirectory().
        if (!m_options.name.isEmpty())
            dialog->selectFile(m_options.name);
        break;
    case DemoOptions::Folder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    case DemoOptions::Interactive:
        break;
    }
    return dialog;
}

void DemoWindow::runDialog(DemoOptions::Action action)
{
    QFileDialog *dialog = makeDialog(action);
    if (!m_options.nonBlocking) {
        const bool accepted = dialog->exec() == QDialog::Accepted;
        finishDialog(dialog, accepted);
        return;
    }
    connect(dialog, &QDialog::finished, this,
        [this, dialog](int result) { finishDialog(dialog, result == QDialog::Accepted); });
    dialog->open();
}

void DemoWindow::finishDialog(QFileDialog *dialog, bool accepted)
{
    QStringList files;
    if (accepted) {
        const QList<QUrl> urls = dialog->selectedUrls();
        for (const QUrl &url : urls)
            files.append(url.isLocalFile() ? url.toLocalFile() : url.toString());
    }
    dialog->deleteLater();

    if (!accepted)
        m_log->appendPlainText(QStringLiteral("Rejected."));
    else if (files.isEmpty())
        m_log->appendPlainText(QStringLiteral("Accepted, without a file."));
    for (const QString &file : qAsConst(files))
        m_log->appendPlainText(QStringLiteral("Chosen: %1").arg(file));
    Q_EMIT dialogFinished(accepted, files);
}
