// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "qxdgdesktopportalfiledialog.h"
#include "qxdgdesktopportalfiledialog_p.h"
#include "qxdgdesktopportalrequest.h"

#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QMimeType>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtGui/QWindow>

QT_BEGIN_NAMESPACE

QDBusArgument &operator<<(
    QDBusArgument &arg, const QXdgDesktopPortalFileDialog::FilterCondition &filterCondition)
{
    arg.beginStructure();
    arg << uint(filterCondition.kind) << filterCondition.pattern;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(
    const QDBusArgument &arg, QXdgDesktopPortalFileDialog::FilterCondition &filterCondition)
{
    uint kind = 0;
    QString pattern;
    arg.beginStructure();
    arg >> kind >> pattern;
    filterCondition.kind = QXdgDesktopPortalFileDialog::FilterConditionKind(kind);
    filterCondition.pattern = pattern;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const QXdgDesktopPortalFileDialog::Filter &filter)
{
    arg.beginStructure();
    arg << filter.name;
    arg.beginArray(qMetaTypeId<QXdgDesktopPortalFileDialog::FilterCondition>());
    for (const QXdgDesktopPortalFileDialog::FilterCondition &condition : filter.conditions)
        arg << condition;
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(
    const QDBusArgument &arg, QXdgDesktopPortalFileDialog::Filter &filter)
{
    QString name;
    QXdgDesktopPortalFileDialog::FilterConditionList conditions;
    arg.beginStructure();
    arg >> name >> conditions;
    filter.name = name;
    filter.conditions = conditions;
    arg.endStructure();
    return arg;
}

void registerPortalTypes()
{
    qDBusRegisterMetaType<QXdgDesktopPortalFileDialog::FilterCondition>();
    qDBusRegisterMetaType<QXdgDesktopPortalFileDialog::FilterConditionList>();
    qDBusRegisterMetaType<QXdgDesktopPortalFileDialog::Filter>();
    qDBusRegisterMetaType<QXdgDesktopPortalFileDialog::FilterList>();
}

namespace {

QByteArray nulTerminated(const QString &path)
{
    QByteArray bytes = path.toLocal8Bit();
    bytes.append('\0');
    return bytes;
}

// A selection entry is a path (from selectFile) or, after an accepted answer, the portal's URI.
QString localPath(const QString &entry)
{
    if (!entry.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return entry;
    const QUrl url(entry, QUrl::TolerantMode);
    return url.isLocalFile() ? url.toLocalFile() : entry;
}

// D-Bus carries a string only up to its first NUL; what is empty is decided on what arrives.
QString onBus(const QString &text)
{
    const int nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

// The toolkit appends the default suffix to an answer without one; the user should see and
// confirm that name rather than the bare one.
QString suggestedName(const QString &name, const QString &defaultSuffix)
{
    const QString suffix = onBus(defaultSuffix);
    if (name.isEmpty() || suffix.isEmpty() || name.contains(QLatin1Char('.')))
        return name;
    return name + QLatin1Char('.') + suffix;
}

bool isExistingFile(const QString &path)
{
    // A NUL would cut the name short on its way to the file system (and the toolkit warns).
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    const QFileInfo info(path);
    return info.isAbsolute() && info.isFile();
}

bool isDirectoryMode(QFileDialogOptions::FileMode mode)
{
    return mode == QFileDialogOptions::Directory || mode == QFileDialogOptions::DirectoryOnly;
}

// The portal refuses the whole call for a filter without conditions, an empty name or an
// empty pattern, so such entries are named from what the dialog gave, or left out.
QXdgDesktopPortalFileDialog::FilterList mimeTypeFilterList(const QStringList &mimeTypeFilters)
{
    QXdgDesktopPortalFileDialog::FilterList filters;
    filters.reserve(mimeTypeFilters.size());
    const QMimeDatabase database;
    for (const QString &mimeTypeFilter : mimeTypeFilters) {
        const QString mimeTypeName = onBus(mimeTypeFilter);
        if (mimeTypeName.isEmpty())
            continue;
        QString name = database.mimeTypeForName(mimeTypeName).comment();
        if (name.isEmpty())
            name = mimeTypeName;
        filters.append({ name, { { QXdgDesktopPortalFileDialog::MimeType, mimeTypeName } } });
    }
    return filters;
}

QXdgDesktopPortalFileDialog::FilterList nameFilterList(const QStringList &nameFilters)
{
    static const QRegularExpression pattern(
        QString::fromLatin1(QPlatformFileDialogHelper::filterRegExp));
    QXdgDesktopPortalFileDialog::FilterList filters;
    filters.reserve(nameFilters.size());
    for (const QString &nameFilter : nameFilters) {
        const QRegularExpressionMatch match = pattern.match(nameFilter);
        if (!match.hasMatch())
            continue;
        const QString globs = match.captured(2);
        QXdgDesktopPortalFileDialog::FilterConditionList conditions;
        // Empty parts are skipped by hand: Qt::SkipEmptyParts is from Qt 5.14, and the older
        // QString::SkipEmptyParts is deprecated from 5.15 on.
        const QVector<QStringRef> parts = globs.splitRef(QLatin1Char(' '));
        conditions.reserve(parts.size());
        for (const QStringRef &part : parts) {
            if (!part.isEmpty())
                conditions.append({ QXdgDesktopPortalFileDialog::GlobPattern, part.toString() });
        }
        if (conditions.isEmpty())
            continue;
        QString name = onBus(match.captured(1));
        if (name.trimmed().isEmpty())
            name = globs.trimmed();
        filters.append({ name, conditions });
    }
    return filters;
}

} // namespace

QXdgDesktopPortalFileDialog::QXdgDesktopPortalFileDialog(
    QPlatformFileDialogHelper *nativeFileDialog)
    : d_ptr(new QXdgDesktopPortalFileDialogPrivate(nativeFileDialog))
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (d->fallbackDialog) {
        connect(d->fallbackDialog, &QPlatformDialogHelper::accept, this,
            &QPlatformDialogHelper::accept);
        connect(d->fallbackDialog, &QPlatformDialogHelper::reject, this,
            &QPlatformDialogHelper::reject);
    }
}

QXdgDesktopPortalFileDialog::~QXdgDesktopPortalFileDialog()
{
    Q_D(QXdgDesktopPortalFileDialog);
    abandonRequests();
    delete d->fallbackDialog;
}

void QXdgDesktopPortalFileDialog::abandonRequests()
{
    // A portal dialog still on screen would outlive the application's dialog, and its answer
    // would end a dialog that has already ended: have it closed, and hear nothing more of it.
    const auto requests
        = findChildren<QXdgDesktopPortalRequest *>(QString(), Qt::FindDirectChildrenOnly);
    for (QXdgDesktopPortalRequest *request : requests)
        request->abandon();
}

void QXdgDesktopPortalFileDialog::readDialogOptions()
{
    Q_D(QXdgDesktopPortalFileDialog);
    const QSharedPointer<QFileDialogOptions> &opts = options();
    if (d->fallbackDialog)
        d->fallbackDialog->setOptions(opts);

    // The kind of dialog belongs to each showing: an application may show one dialog object
    // to save and later to open a single file.
    d->multiple = opts->fileMode() == QFileDialogOptions::ExistingFiles;
    if (opts->isLabelExplicitlySet(QFileDialogOptions::Accept))
        d->acceptLabel = opts->labelText(QFileDialogOptions::Accept);
    if (!opts->windowTitle().isEmpty())
        d->title = opts->windowTitle();
    d->saveMode = opts->acceptMode() == QFileDialogOptions::AcceptSave;
    if (!opts->nameFilters().isEmpty())
        d->nameFilters = opts->nameFilters();
    if (!opts->mimeTypeFilters().isEmpty())
        d->mimeTypeFilters = opts->mimeTypeFilters();

    setDirectory(opts->initialDirectory());
}

void QXdgDesktopPortalFileDialog::sendPortalRequest()
{
    Q_D(const QXdgDesktopPortalFileDialog);
    QDBusMessage message = QDBusMessage::createMethodCall(QXdgDesktopPortalRequest::portalService(),
        QXdgDesktopPortalRequest::portalObjectPath(),
        QXdgDesktopPortalRequest::fileChooserInterface(),
        d->saveMode ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
    const QString parentWindowId
        = QLatin1String("x11:") + QString::number(quint64(d->windowId), 16);

    QVariantMap portalOptions;
    if (!d->acceptLabel.isEmpty())
        portalOptions.insert(QStringLiteral("accept_label"), d->acceptLabel);
    portalOptions.insert(QStringLiteral("modal"), d->modal);
    portalOptions.insert(QStringLiteral("multiple"), d->multiple);

    if (d->saveMode) {
        if (!d->currentFolder.isEmpty())
            portalOptions.insert(QStringLiteral("current_folder"), nulTerminated(d->currentFolder));
        if (!d->selectedFiles.isEmpty()) {
            const QString path = localPath(d->selectedFiles.first());
            const QString fileName = onBus(QFileInfo(path).fileName());
            const QString name = suggestedName(fileName, options()->defaultSuffix());
            // With a suffix added, the file that would be saved over is the one with it.
            const QString file = path + name.mid(fileName.size());
            // current_file names the file to be saved over: for one that does not exist yet,
            // choosers open only its folder (GTK) or empty the name field again (GNOME).
            if (isExistingFile(file))
                portalOptions.insert(QStringLiteral("current_file"), nulTerminated(file));
            if (!name.isEmpty())
                portalOptions.insert(QStringLiteral("current_name"), name);
        }
    }
    if (isDirectoryMode(options()->fileMode()))
        portalOptions.insert(QStringLiteral("directory"), true);

    registerPortalTypes();
    const FilterList filters = !d->mimeTypeFilters.isEmpty()
        ? mimeTypeFilterList(d->mimeTypeFilters)
        : nameFilterList(d->nameFilters);
    if (!filters.isEmpty())
        portalOptions.insert(QStringLiteral("filters"), QVariant::fromValue(filters));

    const QString handleToken = QStringLiteral("qt%1").arg(QRandomGenerator::global()->generate());
    portalOptions.insert(QStringLiteral("handle_token"), handleToken);

    message << parentWindowId << d->title << portalOptions;

    auto *request = new QXdgDesktopPortalRequest(this);
    connect(request, &QXdgDesktopPortalRequest::finished, this,
        &QXdgDesktopPortalFileDialog::gotResponse);
    request->start(message, handleToken);
}

bool QXdgDesktopPortalFileDialog::isDirectoryCase() const
{
    Q_D(const QXdgDesktopPortalFileDialog);
    return d->fallbackDialog && isDirectoryMode(options()->fileMode());
}

bool QXdgDesktopPortalFileDialog::hasPendingRequest() const
{
    const auto requests
        = findChildren<QXdgDesktopPortalRequest *>(QString(), Qt::FindDirectChildrenOnly);
    for (const QXdgDesktopPortalRequest *request : requests) {
        if (request->isPending())
            return true;
    }
    return false;
}

void QXdgDesktopPortalFileDialog::exec()
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (isDirectoryCase()) {
        d->fallbackDialog->exec();
        return;
    }
    // With no request under way nothing could ever end the loop.
    if (!hasPendingRequest())
        return;

    QEventLoop loop;
    connect(this, &QPlatformDialogHelper::accept, &loop, &QEventLoop::quit);
    connect(this, &QPlatformDialogHelper::reject, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
}

bool QXdgDesktopPortalFileDialog::show(
    Qt::WindowFlags windowFlags, Qt::WindowModality windowModality, QWindow *parent)
{
    Q_D(QXdgDesktopPortalFileDialog);
    readDialogOptions();
    d->modal = windowModality != Qt::NonModal;
    d->windowId = parent ? parent->winId() : 0;

    if (isDirectoryCase())
        return d->fallbackDialog->show(windowFlags, windowModality, parent);

    sendPortalRequest();
    return true;
}

void QXdgDesktopPortalFileDialog::hide()
{
    Q_D(QXdgDesktopPortalFileDialog);
    // QFileDialog hides its helper when the application ends the dialog itself (reject(),
    // close(), done()); a later show() starts afresh.
    abandonRequests();
    if (d->fallbackDialog)
        d->fallbackDialog->hide();
}

bool QXdgDesktopPortalFileDialog::defaultNameFilterDisables() const
{
    return false;
}

void QXdgDesktopPortalFileDialog::setDirectory(const QUrl &directory)
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (d->fallbackDialog) {
        d->fallbackDialog->setOptions(options());
        d->fallbackDialog->setDirectory(directory);
    }
    d->currentFolder = directory.path(QUrl::FullyDecoded);
}

QUrl QXdgDesktopPortalFileDialog::directory() const
{
    Q_D(const QXdgDesktopPortalFileDialog);
    if (isDirectoryCase())
        return d->fallbackDialog->directory();
    return QUrl(d->currentFolder, QUrl::TolerantMode);
}

void QXdgDesktopPortalFileDialog::selectFile(const QUrl &filename)
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (d->fallbackDialog) {
        d->fallbackDialog->setOptions(options());
        d->fallbackDialog->selectFile(filename);
    }
    d->selectedFiles.append(filename.path(QUrl::FullyDecoded));
}

QList<QUrl> QXdgDesktopPortalFileDialog::selectedFiles() const
{
    Q_D(const QXdgDesktopPortalFileDialog);
    if (isDirectoryCase())
        return d->fallbackDialog->selectedFiles();

    QList<QUrl> files;
    files.reserve(d->selectedFiles.size());
    for (const QString &file : d->selectedFiles)
        files.append(QUrl(file, QUrl::TolerantMode));
    return files;
}

void QXdgDesktopPortalFileDialog::setFilter()
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (d->fallbackDialog) {
        d->fallbackDialog->setOptions(options());
        d->fallbackDialog->setFilter();
    }
}

void QXdgDesktopPortalFileDialog::selectNameFilter(const QString &filter)
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (d->fallbackDialog) {
        d->fallbackDialog->setOptions(options());
        d->fallbackDialog->selectNameFilter(filter);
    }
}

QString QXdgDesktopPortalFileDialog::selectedNameFilter() const
{
    return QString();
}

void QXdgDesktopPortalFileDialog::gotResponse(uint response, const QVariantMap &results)
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (response != 0) {
        Q_EMIT reject();
        return;
    }

    const auto uris = results.constFind(QStringLiteral("uris"));
    if (uris != results.constEnd()) {
        // Anything but a list of strings cannot name the chosen files; taking it would accept
        // the dialog with a selection the user never made.
        // An empty list is no choice either, and a rejected dialog keeps its selection.
        const QStringList chosen
            = uris->userType() == QMetaType::QStringList ? uris->toStringList() : QStringList();
        if (chosen.isEmpty()) {
            Q_EMIT reject();
            return;
        }
        d->selectedFiles = chosen;
    }
    // The toolkit's dialog ignores an accept without files and would stay open for good.
    if (d->selectedFiles.isEmpty()) {
        Q_EMIT reject();
        return;
    }
    Q_EMIT accept();
}

QT_END_NAMESPACE
