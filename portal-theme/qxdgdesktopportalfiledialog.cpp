// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "qxdgdesktopportalfiledialog.h"
#include "qxdgdesktopportalfiledialog_p.h"
#include "qxdgdesktopportallogging.h"
#include "qxdgdesktopportalrequest.h"
#include "qxdgdesktopportalstrings.h"
#include "qxdgdesktopportalwindowexport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QMimeType>
#include <QtCore/QPointer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtGui/QGuiApplication>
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
    // Once per process, from whichever thread comes first.
    static const bool registered = [] {
        qDBusRegisterMetaType<QXdgDesktopPortalFileDialog::FilterCondition>();
        qDBusRegisterMetaType<QXdgDesktopPortalFileDialog::FilterConditionList>();
        qDBusRegisterMetaType<QXdgDesktopPortalFileDialog::Filter>();
        qDBusRegisterMetaType<QXdgDesktopPortalFileDialog::FilterList>();
        return true;
    }();
    Q_UNUSED(registered)
}

namespace {

QByteArray nulTerminated(const QString &path)
{
    QByteArray bytes = path.toLocal8Bit();
    bytes.append('\0');
    return bytes;
}

// The selection's entry as a path the file system knows, or empty for one that is not a local
// file.
QString localPath(const QUrl &entry)
{
    return entry.isLocalFile() ? entry.toLocalFile() : QString();
}

// The parent window as the portal takes it. Only an X11 window has an id the portal can use
// (on Wayland Qt's winId() is a counter of its own, and the window is exported instead: see
// sendPortalRequest()); "" says there is no parent to tie the chooser to.
QString parentWindowHandle(QWindow *parent)
{
    if (!parent || QGuiApplication::platformName() != QLatin1String("xcb"))
        return QString();
    const WId id = parent->winId();
    return id ? QLatin1String("x11:") + QString::number(quint64(id), 16) : QString();
}

// D-Bus carries a string only up to its first NUL; what is empty is decided on what arrives.
QString cutAtFirstNul(const QString &text)
{
    const int nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

// Qt appends the default suffix to an answer without one; the user should see and
// confirm that name rather than the bare one.
QString suggestedName(const QString &name, const QString &defaultSuffix)
{
    const QString suffix = cutAtFirstNul(defaultSuffix);
    if (name.isEmpty() || suffix.isEmpty() || name.contains(QLatin1Char('.')))
        return name;
    return name + QLatin1Char('.') + suffix;
}

bool isExistingFile(const QString &path)
{
    // A NUL would cut the name short on its way to the file system (and Qt warns).
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    const QFileInfo info(path);
    return info.isAbsolute() && info.isFile();
}

bool isDirectoryMode(QFileDialogOptions::FileMode mode)
{
    return mode == QFileDialogOptions::Directory || mode == QFileDialogOptions::DirectoryOnly;
}

typedef QVector<QXdgDesktopPortalOfferedFilter> OfferedFilterList;

// The name filter Qt's own dialog shows for a MIME type (QFileDialog::setMimeTypeFilters()
// sets these as its name filters); empty for a type the database does not know.
QString nameFilterForMimeType(const QMimeDatabase &database, const QString &mimeTypeFilter)
{
    const QMimeType type = database.mimeTypeForName(mimeTypeFilter);
    if (!type.isValid())
        return QString();
    if (type.isDefault())
        return QCoreApplication::translate("QFileDialog", "All files (*)");
    return type.comment() + QLatin1String(" (") + type.globPatterns().join(QLatin1Char(' '))
        + QLatin1Char(')');
}

// QFileDialog::setMimeTypeFilters() replaces the name filters with those of the MIME types,
// but setNameFilters() leaves the MIME types in the options: name filters that are not the
// ones made from the MIME types were set after them.
bool nameFiltersSetLast(const QStringList &mimeTypeFilters, const QStringList &nameFilters)
{
    if (nameFilters.isEmpty())
        return false;
    if (mimeTypeFilters.isEmpty())
        return true;
    const QMimeDatabase database;
    QStringList fromMimeTypes;
    for (const QString &mimeTypeFilter : mimeTypeFilters) {
        const QString nameFilter = nameFilterForMimeType(database, mimeTypeFilter);
        if (!nameFilter.isEmpty())
            fromMimeTypes.append(nameFilter.simplified());
    }
    QStringList simplified;
    for (const QString &nameFilter : nameFilters)
        simplified.append(nameFilter.simplified());
    return simplified != fromMimeTypes;
}

// The portal refuses the whole call for a filter without conditions, an empty name or an
// empty pattern, so such entries are named from what the dialog gave, or left out.
OfferedFilterList mimeTypeFilterList(const QStringList &mimeTypeFilters)
{
    OfferedFilterList filters;
    filters.reserve(mimeTypeFilters.size());
    const QMimeDatabase database;
    for (const QString &mimeTypeFilter : mimeTypeFilters) {
        const QString mimeTypeName = cutAtFirstNul(mimeTypeFilter);
        if (mimeTypeName.isEmpty())
            continue;
        QString name = database.mimeTypeForName(mimeTypeName).comment();
        if (name.isEmpty())
            name = mimeTypeName;
        filters.append({ { name, { { QXdgDesktopPortalFileDialog::MimeType, mimeTypeName } } },
            nameFilterForMimeType(database, mimeTypeFilter), mimeTypeFilter });
    }
    return filters;
}

// The bus carries a pattern only up to its first NUL: "Playlist (*.m3u" NUL ")" offers *.m3u,
// as a file would be matched against it.
QString patternsCutAtNul(const QString &nameFilter)
{
    const int open = nameFilter.lastIndexOf(QLatin1Char('('));
    const int nul = nameFilter.indexOf(QChar(0), open + 1);
    if (open < 0 || nul < 0 || !nameFilter.endsWith(QLatin1Char(')')))
        return nameFilter;
    return nameFilter.left(nul) + QLatin1Char(')');
}

OfferedFilterList nameFilterList(const QStringList &nameFilters)
{
    static const QRegularExpression pattern(
        QString::fromLatin1(QPlatformFileDialogHelper::filterRegExp));
    OfferedFilterList filters;
    filters.reserve(nameFilters.size());
    for (const QString &nameFilter : nameFilters) {
        const QRegularExpressionMatch match = pattern.match(patternsCutAtNul(nameFilter));
        if (!match.hasMatch())
            continue;
        const QString globs = match.captured(2);
        QXdgDesktopPortalFileDialog::FilterConditionList conditions;
        // By hand: Qt::SkipEmptyParts is new in 5.14, QString::SkipEmptyParts deprecated in 5.15.
        const QVector<QStringRef> parts = globs.splitRef(QLatin1Char(' '));
        conditions.reserve(parts.size());
        for (const QStringRef &part : parts) {
            if (!part.isEmpty())
                conditions.append({ QXdgDesktopPortalFileDialog::GlobPattern, part.toString() });
        }
        if (conditions.isEmpty())
            continue;
        QString name = cutAtFirstNul(match.captured(1));
        if (name.trimmed().isEmpty())
            name = globs.trimmed();
        filters.append({ { name, conditions }, nameFilter, QString() });
    }
    return filters;
}

// The offered filter the application selected, or -1.
int selectedOffer(
    const OfferedFilterList &offers, const QString &mimeTypeFilter, const QString &nameFilter)
{
    if (!mimeTypeFilter.isEmpty()) {
        for (int i = 0; i < offers.size(); ++i) {
            if (offers.at(i).mimeTypeFilter == mimeTypeFilter)
                return i;
        }
    }
    if (nameFilter.isEmpty())
        return -1;
    for (int i = 0; i < offers.size(); ++i) {
        if (offers.at(i).nameFilter == nameFilter)
            return i;
    }
    // QFileDialog::setNameFilters() keeps each filter simplified.
    for (int i = 0; i < offers.size(); ++i) {
        if (offers.at(i).nameFilter.simplified() == nameFilter.simplified())
            return i;
    }
    return -1;
}

bool sameConditions(const QXdgDesktopPortalFileDialog::FilterConditionList &a,
    const QXdgDesktopPortalFileDialog::FilterConditionList &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a.at(i).kind != b.at(i).kind || a.at(i).pattern != b.at(i).pattern)
            return false;
    }
    return true;
}

// The offered filter that the portal's "current_filter" names, or -1: the same filter, or
// else the first one of that name.
int answeredOffer(
    const OfferedFilterList &offers, const QXdgDesktopPortalFileDialog::Filter &answer)
{
    for (int i = 0; i < offers.size(); ++i) {
        const QXdgDesktopPortalFileDialog::Filter &offered = offers.at(i).filter;
        if (offered.name == answer.name && sameConditions(offered.conditions, answer.conditions))
            return i;
    }
    for (int i = 0; i < offers.size(); ++i) {
        if (offers.at(i).filter.name == answer.name)
            return i;
    }
    return -1;
}

// The filters offered for the dialog's options, with the application's text for each.
const OfferedFilterList &offeredFilters(
    QXdgDesktopPortalFileDialogPrivate *d, const QSharedPointer<QFileDialogOptions> &opts)
{
    const QStringList nameFilters = opts ? opts->nameFilters() : QStringList();
    const QStringList mimeTypeFilters = opts ? opts->mimeTypeFilters() : QStringList();
    // No filters at all offer nothing, which is what the record starts with.
    if (nameFilters == d->offeredNameFilters && mimeTypeFilters == d->offeredMimeTypeFilters)
        return d->offeredFilters;
    d->offeredFilters = nameFiltersSetLast(mimeTypeFilters, nameFilters)
        ? nameFilterList(nameFilters)
        : mimeTypeFilterList(mimeTypeFilters);
    d->offeredNameFilters = nameFilters;
    d->offeredMimeTypeFilters = mimeTypeFilters;
    d->filtersEntry = QVariant();
    d->startingFilterEntry = QVariant();
    return d->offeredFilters;
}

// The offered filter the application selected (the options' initial one for a helper that
// was given only those), or -1.
int applicationsOffer(const QXdgDesktopPortalFileDialogPrivate *d,
    const QSharedPointer<QFileDialogOptions> &opts, const OfferedFilterList &offers)
{
    if (!d->selectedNameFilter.isEmpty() || !d->selectedMimeTypeFilter.isEmpty() || !opts)
        return selectedOffer(offers, d->selectedMimeTypeFilter, d->selectedNameFilter);
    return selectedOffer(
        offers, opts->initiallySelectedMimeTypeFilter(), opts->initiallySelectedNameFilter());
}

// The offered filter the chooser starts on, and the application reads as selected: its
// selection, or else the first one, on which Qt's own dialog starts; -1 without filters.
int startingOffer(const QXdgDesktopPortalFileDialogPrivate *d,
    const QSharedPointer<QFileDialogOptions> &opts, const OfferedFilterList &offers)
{
    if (offers.isEmpty())
        return -1;
    return qMax(applicationsOffer(d, opts, offers), 0);
}

// The options as the log shows them: the values of what names no file.
QString describeOptions(const QVariantMap &options)
{
    QStringList parts;
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        const QString &key = it.key();
        if (key == QLatin1String("filters")) {
            QStringList names;
            const auto filters = it->value<QXdgDesktopPortalFileDialog::FilterList>();
            for (const QXdgDesktopPortalFileDialog::Filter &filter : filters)
                names.append(QLatin1Char('"') + filter.name + QLatin1Char('"'));
            parts.append(
                key + QLatin1String("=[") + names.join(QLatin1String(", ")) + QLatin1Char(']'));
        } else if (key == QLatin1String("current_filter")) {
            parts.append(key + QLatin1String("=\"")
                + it->value<QXdgDesktopPortalFileDialog::Filter>().name + QLatin1Char('"'));
        } else if (it->userType() == QMetaType::Bool) {
            parts.append(key + QLatin1Char('=')
                + (it->toBool() ? QLatin1String("true") : QLatin1String("false")));
        } else if (key == QLatin1String("accept_label") || key == QLatin1String("handle_token")) {
            parts.append(key + QLatin1String("=\"") + it->toString() + QLatin1Char('"'));
        } else {
            parts.append(key);
        }
    }
    return parts.join(QLatin1String(", "));
}

} // namespace

QXdgDesktopPortalFileDialog::QXdgDesktopPortalFileDialog(QPlatformFileDialogHelper *fallback)
    : d_ptr(new QXdgDesktopPortalFileDialogPrivate(fallback))
{
    // Once for the helper's life rather than for each exec() run: connecting and
    // disconnecting at every dialog costs more than the rest of exec().
    connect(this, &QPlatformDialogHelper::accept, this, &QXdgDesktopPortalFileDialog::endExecLoops);
    connect(this, &QPlatformDialogHelper::reject, this, &QXdgDesktopPortalFileDialog::endExecLoops);
    if (!fallback)
        return;
    // Ours from now on: it goes with us.
    fallback->setParent(this);
    connect(fallback, &QPlatformDialogHelper::accept, this, &QPlatformDialogHelper::accept);
    connect(fallback, &QPlatformDialogHelper::reject, this, &QPlatformDialogHelper::reject);
}

QXdgDesktopPortalFileDialog::~QXdgDesktopPortalFileDialog()
{
    Q_D(QXdgDesktopPortalFileDialog);
    abandonRequests();
    endExecLoops();
    // The fallback is deleted with our children, once we are no file dialog helper any more:
    // nothing it says then may reach our signals.
    if (d->fallback)
        d->fallback->disconnect(this);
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

void QXdgDesktopPortalFileDialog::endExecLoops()
{
    Q_D(QXdgDesktopPortalFileDialog);
    // Every run of exec(), also one the application started from a slot while another waits.
    for (QEventLoop *loop : qAsConst(d->execLoops))
        loop->quit();
}

void QXdgDesktopPortalFileDialog::giveFallbackOurOptions()
{
    Q_D(QXdgDesktopPortalFileDialog);
    // The same options object as ours, so that the fallback sees every later change too.
    if (d->fallback)
        d->fallback->setOptions(options());
}

void QXdgDesktopPortalFileDialog::readDialogOptions()
{
    Q_D(QXdgDesktopPortalFileDialog);
    giveFallbackOurOptions();
    const QSharedPointer<QFileDialogOptions> &opts = options();

    if (opts->isLabelExplicitlySet(QFileDialogOptions::Accept))
        d->acceptLabel = opts->labelText(QFileDialogOptions::Accept);
    setDirectory(opts->initialDirectory());
}

void QXdgDesktopPortalFileDialog::sendPortalRequest(
    const QString &parentWindow, bool modal, QWindow *parent)
{
    Q_D(QXdgDesktopPortalFileDialog);
    const QSharedPointer<QFileDialogOptions> &opts = options();
    // The kind of dialog, its title and its filters belong to each showing: an application
    // may show one dialog object to save and later to open a single file.
    const bool saveMode = opts->acceptMode() == QFileDialogOptions::AcceptSave;
    namespace Strings = QXdgDesktopPortal::Strings;
    QDBusMessage message
        = QDBusMessage::createMethodCall(Strings::portalService(), Strings::portalObjectPath(),
            Strings::fileChooserInterface(), saveMode ? Strings::saveFile() : Strings::openFile());

    QVariantMap portalOptions;
    if (!d->acceptLabel.isEmpty())
        portalOptions.insert(QStringLiteral("accept_label"), d->acceptLabel);
    portalOptions.insert(QStringLiteral("modal"), modal);
    portalOptions.insert(
        QStringLiteral("multiple"), opts->fileMode() == QFileDialogOptions::ExistingFiles);

    // Every dialog starts in the application's folder: FileChooser version 4 honours it for
    // OpenFile too; older portals and backends ignore it there, without an error.
    if (!d->currentFolder.isEmpty())
        portalOptions.insert(QStringLiteral("current_folder"), nulTerminated(d->currentFolder));
    if (saveMode && !d->selectedFiles.isEmpty()) {
        const QUrl &first = d->selectedFiles.first();
        const QString path = localPath(first);
        const QString fileName = cutAtFirstNul(
            path.isEmpty() ? first.fileName(QUrl::FullyDecoded) : QFileInfo(path).fileName());
        const QString name = suggestedName(fileName, opts->defaultSuffix());
        // With a suffix added, the file that would be saved over is the one with it.
        const QString file = path.isEmpty() ? QString() : path + name.mid(fileName.size());
        // current_file names the file to be saved over: for one that does not exist yet,
        // choosers open only its folder (GTK) or empty the name field again (GNOME).
        if (isExistingFile(file))
            portalOptions.insert(QStringLiteral("current_file"), nulTerminated(file));
        if (!name.isEmpty())
            portalOptions.insert(QStringLiteral("current_name"), name);
    }
    if (isDirectoryMode(opts->fileMode()))
        portalOptions.insert(QStringLiteral("directory"), true);

    registerPortalTypes();
    const OfferedFilterList &offers = offeredFilters(d, opts);
    if (!offers.isEmpty()) {
        // Made once for the offers: an application shows the same filters again and again.
        if (!d->filtersEntry.isValid()) {
            FilterList filters;
            filters.reserve(offers.size());
            for (const QXdgDesktopPortalOfferedFilter &offer : offers)
                filters.append(offer.filter);
            d->filtersEntry = QVariant::fromValue(filters);
        }
        portalOptions.insert(QStringLiteral("filters"), d->filtersEntry);
        // Exactly the entry of "filters", so that the chooser starts on it.
        const int starting = startingOffer(d, opts, offers);
        if (!d->startingFilterEntry.isValid() || d->startingFilterEntryOffer != starting) {
            d->startingFilterEntry = QVariant::fromValue(offers.at(starting).filter);
            d->startingFilterEntryOffer = starting;
        }
        portalOptions.insert(QStringLiteral("current_filter"), d->startingFilterEntry);
    }

    const QString handleToken = QStringLiteral("qt%1").arg(QRandomGenerator::global()->generate());
    portalOptions.insert(QStringLiteral("handle_token"), handleToken);

    const QString title = opts->windowTitle();
    message << parentWindow << title << portalOptions;

    if (lcXdgDesktopPortal().isInfoEnabled()) {
        qCInfo(lcXdgDesktopPortal, "%s sent: parent \"%s\", title \"%s\", %s",
            qUtf8Printable(message.member()), qUtf8Printable(parentWindow), qUtf8Printable(title),
            qUtf8Printable(describeOptions(portalOptions)));
    }

    const auto finished
        = [this](uint response, const QVariantMap &results) { gotResponse(response, results); };
    // On Wayland the window is named by the compositor, later: the call waits for it, in a
    // request of its own.
    if (parent && QXdgDesktopPortalWindowExport::isPlatformSupported()) {
        auto *request = new QXdgDesktopPortalRequest(this, finished);
        request->start(message, handleToken, new QXdgDesktopPortalWindowExport(parent, request));
        deleteEndedRequests(request);
        return;
    }
    for (QObject *object : children()) {
        auto *ended = qobject_cast<QXdgDesktopPortalRequest *>(object);
        if (ended && ended->restart(message, handleToken, finished)) {
            deleteEndedRequests(ended);
            return;
        }
    }
    auto *request = new QXdgDesktopPortalRequest(this, finished);
    request->start(message, handleToken);
    deleteEndedRequests(request);
}

void QXdgDesktopPortalFileDialog::deleteEndedRequests(const QXdgDesktopPortalRequest *current)
{
    // Here rather than deferred: each deferred deletion wakes the event loop once more. This
    // may be the request that is telling its end, when the application shows the dialog again
    // from its handler of accept() or reject(): a request is made to be deleted from there,
    // as it is with us when the application deletes its dialog.
    const QObjectList &objects = children();
    for (int i = objects.size() - 1; i >= 0; --i) {
        auto *request = qobject_cast<QXdgDesktopPortalRequest *>(objects.at(i));
        if (request && request != current && request->isEnded())
            delete request;
    }
}

bool QXdgDesktopPortalFileDialog::fallbackChoosesFolder() const
{
    Q_D(const QXdgDesktopPortalFileDialog);
    return d->fallback && isDirectoryMode(options()->fileMode());
}

bool QXdgDesktopPortalFileDialog::hasPendingRequest() const
{
    for (const QObject *object : children()) {
        const auto *request = qobject_cast<const QXdgDesktopPortalRequest *>(object);
        if (request && request->isPending())
            return true;
    }
    return false;
}

void QXdgDesktopPortalFileDialog::exec()
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (fallbackChoosesFolder()) {
        d->fallback->exec();
        return;
    }
    // With no request under way nothing could ever end the loop.
    if (!hasPendingRequest())
        return;

    // Ended by endExecLoops(), on accept(), reject(), hide() or our destruction.
    QEventLoop loop;
    d->execLoops.append(&loop);
    const QPointer<QXdgDesktopPortalFileDialog> self(this);
    loop.exec();
    // The application may have deleted its dialog meanwhile.
    if (self)
        d->execLoops.removeOne(&loop);
}

bool QXdgDesktopPortalFileDialog::show(
    Qt::WindowFlags windowFlags, Qt::WindowModality windowModality, QWindow *parent)
{
    Q_D(QXdgDesktopPortalFileDialog);
    readDialogOptions();

    if (fallbackChoosesFolder())
        return d->fallback->show(windowFlags, windowModality, parent);

    sendPortalRequest(parentWindowHandle(parent), windowModality != Qt::NonModal, parent);
    return true;
}

void QXdgDesktopPortalFileDialog::hide()
{
    Q_D(QXdgDesktopPortalFileDialog);
    // QFileDialog hides its helper when the application ends the dialog itself (reject(),
    // close(), done()), and its exec() returns only once ours has; a later show() starts
    // afresh.
    abandonRequests();
    endExecLoops();
    if (d->fallback)
        d->fallback->hide();
}

bool QXdgDesktopPortalFileDialog::defaultNameFilterDisables() const
{
    return false;
}

void QXdgDesktopPortalFileDialog::setDirectory(const QUrl &directory)
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (d->fallback) {
        giveFallbackOurOptions();
        d->fallback->setDirectory(directory);
    }
    d->currentFolder = directory.path(QUrl::FullyDecoded);
}

QUrl QXdgDesktopPortalFileDialog::directory() const
{
    Q_D(const QXdgDesktopPortalFileDialog);
    if (fallbackChoosesFolder())
        return d->fallback->directory();
    // A local folder's URL, as Qt's own dialog gives it: the path parsed as a URL again would
    // lose what follows a '#' and decode its percent signs.
    return QUrl::fromLocalFile(d->currentFolder);
}

void QXdgDesktopPortalFileDialog::selectFile(const QUrl &filename)
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (d->fallback) {
        giveFallbackOurOptions();
        d->fallback->selectFile(filename);
    }
    // The one file selected, as QFileDialog::selectFile() makes it, and read back as given: a
    // local file's URL. Of any other URL only its path is kept, as a local file.
    d->selectedFiles = { QUrl::fromLocalFile(filename.path(QUrl::FullyDecoded)) };
}

QList<QUrl> QXdgDesktopPortalFileDialog::selectedFiles() const
{
    Q_D(const QXdgDesktopPortalFileDialog);
    if (fallbackChoosesFolder())
        return d->fallback->selectedFiles();

    return d->selectedFiles;
}

void QXdgDesktopPortalFileDialog::setFilter()
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (d->fallback) {
        giveFallbackOurOptions();
        d->fallback->setFilter();
    }
}

void QXdgDesktopPortalFileDialog::selectMimeTypeFilter(const QString &filter)
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (d->fallback) {
        giveFallbackOurOptions();
        d->fallback->selectMimeTypeFilter(filter);
    }
    d->selectedMimeTypeFilter = filter;
    d->selectedNameFilter.clear();
}

void QXdgDesktopPortalFileDialog::selectNameFilter(const QString &filter)
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (d->fallback) {
        giveFallbackOurOptions();
        d->fallback->selectNameFilter(filter);
    }
    // The last selection stands, whichever kind it is, as in Qt's own dialog.
    d->selectedNameFilter = filter;
    d->selectedMimeTypeFilter.clear();
}

QString QXdgDesktopPortalFileDialog::selectedMimeTypeFilter() const
{
    QXdgDesktopPortalFileDialogPrivate *const d = d_ptr.data();
    const QSharedPointer<QFileDialogOptions> &opts = options();
    const OfferedFilterList &offers = offeredFilters(d, opts);
    const int selected = startingOffer(d, opts, offers);
    if (selected >= 0)
        return offers.at(selected).mimeTypeFilter;
    return d->selectedMimeTypeFilter;
}

QString QXdgDesktopPortalFileDialog::selectedNameFilter() const
{
    // The offers are built on demand (and kept) from a const query.
    QXdgDesktopPortalFileDialogPrivate *const d = d_ptr.data();
    const QSharedPointer<QFileDialogOptions> &opts = options();
    const OfferedFilterList &offers = offeredFilters(d, opts);
    const int selected = startingOffer(d, opts, offers);
    if (selected >= 0)
        return offers.at(selected).nameFilter;
    // Without filters, the application's selection; a MIME type stands for the name filter
    // Qt's dialog shows for it.
    if (d->selectedNameFilter.isEmpty() && !d->selectedMimeTypeFilter.isEmpty())
        return nameFilterForMimeType(QMimeDatabase(), d->selectedMimeTypeFilter);
    return d->selectedNameFilter;
}

void QXdgDesktopPortalFileDialog::selectAnsweredFilter(const QVariant &currentFilter)
{
    Q_D(QXdgDesktopPortalFileDialog);
    const QSharedPointer<QFileDialogOptions> &opts = options();
    const OfferedFilterList &offers = offeredFilters(d, opts);
    int answered = -1;
    if (currentFilter.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = currentFilter.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("(sa(us))"))
            answered = answeredOffer(offers, qdbus_cast<Filter>(argument));
    }
    // Without a filter of the form the portal documents, or with one we did not offer, the
    // filter the chooser started on stands, as in Qt's dialog when the user changes nothing:
    // the application's selection, or else the first filter.
    if (answered < 0) {
        if (offers.isEmpty() || applicationsOffer(d, opts, offers) >= 0)
            return;
        answered = 0;
    }
    const QXdgDesktopPortalOfferedFilter offer = offers.at(answered);
    d->selectedNameFilter = offer.nameFilter;
    d->selectedMimeTypeFilter = offer.mimeTypeFilter;
    // QFileDialog keeps its first selection in the options: a later showing starts on the
    // user's choice instead, as Qt's own dialog does.
    if (opts) {
        opts->setInitiallySelectedNameFilter(offer.nameFilter);
        opts->setInitiallySelectedMimeTypeFilter(offer.mimeTypeFilter);
    }
}

void QXdgDesktopPortalFileDialog::gotResponse(uint response, const QVariantMap &results)
{
    Q_D(QXdgDesktopPortalFileDialog);
    if (response != 0) {
        // Every failure of the request ends it as the portal's 2 does, after saying why.
        if (response == 1)
            qCInfo(lcXdgDesktopPortal, "The dialog ended with response 1 (cancelled)");
        else
            qCInfo(lcXdgDesktopPortal,
                "Rejected (response %u: the request failed as said above, or the portal ended "
                "its dialog otherwise)",
                response);
        Q_EMIT reject();
        return;
    }

    // Only a list of strings names the chosen files. Without one, what the selection holds
    // (a name the application suggested, the files of an earlier showing) is no choice the
    // user made: the dialog is rejected, and a rejected dialog keeps its selection.
    const QVariant uris = results.value(QStringLiteral("uris"));
    const QStringList chosen
        = uris.userType() == QMetaType::QStringList ? uris.toStringList() : QStringList();
    if (chosen.isEmpty()) {
        qCInfo(lcXdgDesktopPortal, "The portal accepted without a list of files; rejected");
        Q_EMIT reject();
        return;
    }
    // Parsed once: the toolkit asks for the selection many times.
    d->selectedFiles.clear();
    d->selectedFiles.reserve(chosen.size());
    for (const QString &uri : chosen)
        d->selectedFiles.append(QUrl(uri, QUrl::TolerantMode));
    selectAnsweredFilter(results.value(QStringLiteral("current_filter")));
    qCInfo(lcXdgDesktopPortal, "Accepted: %d file(s), filter \"%s\"", int(chosen.size()),
        qUtf8Printable(selectedNameFilter()));
    Q_EMIT accept();
}

QT_END_NAMESPACE
