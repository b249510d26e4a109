// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "demowindow.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <cstdio>

// Shows QFileDialogs set up from the command-line options and reports how each one ended. A button
// or an outside caller starts runDialog(), which makes one dialog object, sets its mode and shows
// it either with exec() or with open(). Each showing that ends goes through finishShowing(), which
// logs the result and emits dialogFinished(); further actions then reuse the same object with a
// new mode. m_openDialog points to the dialog in use, and is how destroyDialog() and
// rejectDialog() reach it from outside.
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
        // Copied, since the table is gone by the time a button is clicked.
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

// With noParent nothing else owns the dialog, so whoever calls this has to delete it; runDialog()
// does so in either case.
QFileDialog *DemoWindow::makeDialog()
{
    auto *dialog = new QFileDialog(m_options.noParent ? nullptr : this);
    // The dialog has to outlive its closing: its files and filter are read afterwards, and it may
    // be shown again.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!m_options.title.isEmpty())
        dialog->setWindowTitle(m_options.title);
    if (!m_options.acceptLabel.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, m_options.acceptLabel);
    if (!m_options.directory.isEmpty())
        dialog->setDirectory(m_options.directory);
    // MIME types win when both kinds are given; the name filters are then ignored.
    if (!m_options.mimeTypeFilters.isEmpty())
        dialog->setMimeTypeFilters(m_options.mimeTypeFilters);
    else if (!m_options.nameFilters.isEmpty())
        dialog->setNameFilters(m_options.nameFilters);
    if (!m_options.defaultSuffix.isEmpty())
        dialog->setDefaultSuffix(m_options.defaultSuffix);
    // After the filter lists, because it picks one of their entries. Which call is used follows
    // the same choice as above.
    if (!m_options.selectedFilter.isEmpty()) {
        if (!m_options.mimeTypeFilters.isEmpty())
            dialog->selectMimeTypeFilter(m_options.selectedFilter);
        else
            dialog->selectNameFilter(m_options.selectedFilter);
    }
    return dialog;
}

void DemoWindow::setUp(QFileDialog *dialog, DemoOptions::Action action)
{
    // Every mode is set each time: the same dialog object may have shown another kind before.
    dialog->setOption(QFileDialog::ShowDirsOnly, action == DemoOptions::Folder);
    dialog->setAcceptMode(
        action == DemoOptions::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    switch (action) {
    case DemoOptions::Open:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case DemoOptions::OpenMany:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    case DemoOptions::Save:
        dialog->setFileMode(QFileDialog::AnyFile);
        // A relative name is taken in the dialog's folder, so it goes after setDirectory().
        if (!m_options.name.isEmpty())
            dialog->selectFile(m_options.name);
        break;
    case DemoOptions::Folder:
        dialog->setFileMode(QFileDialog::Directory);
        break;
    case DemoOptions::Interactive:
        break;
    }
}

void DemoWindow::runDialog(DemoOptions::Action action, const QList<DemoOptions::Action> &then)
{
    QFileDialog *dialog = makeDialog();
    setUp(dialog, action);
    // The blocking way: one pass for each showing. With then = { Save, Open } there are three, and
    // finishShowing() is told that more follow after the first two.
    if (!m_options.nonBlocking) {
        QList<DemoOptions::Action> next = then;
        m_openDialog = dialog;
        while (true) {
            const bool accepted = dialog->exec() == QDialog::Accepted;
            if (m_options.rejectOnSignal) {
                std::fprintf(stderr, "exec: returned\n");
                std::fflush(stderr);
            }
            // Before setUp(), which would change the dialog whose result is still to be read.
            finishShowing(dialog, accepted, !next.isEmpty());
            if (next.isEmpty())
                break;
            setUp(dialog, next.takeFirst());
        }
        // Cleared before the deletion is queued, so destroyDialog() and rejectDialog() no longer
        // touch this dialog.
        m_openDialog.clear();
        dialog->deleteLater();
        return;
    }
    // Kept in a member, as this function returns while the dialog is still open and the handler
    // below takes the actions from it one by one.
    m_then = then;
    m_openDialog = dialog;
    // Connected once for the life of the dialog, so it serves every later showing too. It runs
    // inside the dialog's own signal, which is why the dialog is given to deleteLater() and not
    // deleted on the spot.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        finishShowing(dialog, result == QDialog::Accepted, !m_then.isEmpty());
        if (m_then.isEmpty()) {
            m_openDialog.clear();
            dialog->deleteLater();
            return;
        }
        setUp(dialog, m_then.takeFirst());
        // Not from inside the dialog's own finished(): it still has accepted() to emit.
        QTimer::singleShot(0, dialog, [dialog] { dialog->open(); });
    });
    dialog->open();
}

void DemoWindow::destroyDialog()
{
    if (!m_openDialog)
        return;
    // Deleting the dialog also cancels a reopening that the zero timer in runDialog() has queued,
    // since the dialog is that timer's context.
    delete m_openDialog.data();
    m_then.clear();
    m_log->appendPlainText(QStringLiteral("Destroyed while open."));
    // Reported from here as a rejected last showing, without going through finishShowing(), which
    // would read from the deleted dialog.
    Q_EMIT dialogFinished(false, QStringList(), false);
}

bool DemoWindow::rejectDialog()
{
    if (!m_openDialog)
        return false;
    // Ends the dialog as a user's cancel would, so the result is reported on the usual way through
    // finishShowing(), and any further actions still follow.
    m_openDialog->reject();
    return true;
}

// more says whether the same dialog will be shown again, so a listener can wait for the last
// result.
void DemoWindow::finishShowing(QFileDialog *dialog, bool accepted, bool more)
{
    QStringList files;
    if (accepted) {
        const QList<QUrl> urls = dialog->selectedUrls();
        for (const QUrl &url : urls)
            files.append(url.isLocalFile() ? url.toLocalFile() : url.toString());
    }

    if (m_options.printSelectedFilter) {
        // What an application decides the format of a saved file from.
        std::fprintf(stderr, "filter: %s\n", qPrintable(dialog->selectedNameFilter()));
        if (!m_options.mimeTypeFilters.isEmpty())
            std::fprintf(stderr, "mime: %s\n", qPrintable(dialog->selectedMimeTypeFilter()));
        std::fflush(stderr);
    }
    m_log->appendPlainText(QStringLiteral("Filter: %1").arg(dialog->selectedNameFilter()));
    if (!accepted)
        m_log->appendPlainText(QStringLiteral("Rejected."));
    else if (files.isEmpty())
        m_log->appendPlainText(QStringLiteral("Accepted, without a file."));
    for (const QString &file : qAsConst(files))
        m_log->appendPlainText(QStringLiteral("Chosen: %1").arg(file));
    Q_EMIT dialogFinished(accepted, files, more);
}
