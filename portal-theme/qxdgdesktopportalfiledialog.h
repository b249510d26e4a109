// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef QXDGDESKTOPPORTALFILEDIALOG_H
#define QXDGDESKTOPPORTALFILEDIALOG_H

#include <QtCore/QMetaType>
#include <QtCore/QScopedPointer>
#include <QtCore/QVariantMap>
#include <QtCore/QVector>
#include <qpa/qplatformdialoghelper.h>

// Presents a Qt file dialog helper backed by the desktop portal, optionally holding another helper
// as a fallback. Qt drives it through the QPlatformFileDialogHelper overrides, the portal's answer
// comes in through a private slot, and settings live in a private object between showings. The
// nested filter types have the shape of the portal's D-Bus filters, with streaming operators and
// metatype declarations so that QtDBus can carry them.
QT_BEGIN_NAMESPACE

class QDBusArgument;
class QXdgDesktopPortalFileDialogPrivate;
class QXdgDesktopPortalRequest;

class QXdgDesktopPortalFileDialog : public QPlatformFileDialogHelper
{
    Q_OBJECT

public:
    // These values go over D-Bus, hence the fixed uint: "*.png" is (0, "*.png"), while "image/png"
    // is (1, "image/png").
    enum FilterConditionKind : uint { GlobPattern = 0, MimeType = 1 };

    // The portal's "filters" option, a(sa(us)).
    struct FilterCondition
    {
        FilterConditionKind kind = GlobPattern;
        QString pattern;
    };
    typedef QVector<FilterCondition> FilterConditionList;

    struct Filter
    {
        QString name;
        FilterConditionList conditions;
    };
    typedef QVector<Filter> FilterList;

    // fallback: the base theme's own helper, which runs folder dialogs; it becomes our child.
    explicit QXdgDesktopPortalFileDialog(QPlatformFileDialogHelper *fallback = nullptr);
    ~QXdgDesktopPortalFileDialog() override;

    void exec() override;
    bool show(
        Qt::WindowFlags windowFlags, Qt::WindowModality windowModality, QWindow *parent) override;
    void hide() override;

    bool defaultNameFilterDisables() const override;
    void setDirectory(const QUrl &directory) override;
    QUrl directory() const override;
    void selectFile(const QUrl &filename) override;
    QList<QUrl> selectedFiles() const override;
    void setFilter() override;
    void selectMimeTypeFilter(const QString &filter) override;
    void selectNameFilter(const QString &filter) override;
    QString selectedMimeTypeFilter() const override;
    QString selectedNameFilter() const override;

private:
    // The request's end, told by the function each request is given.
    void gotResponse(uint response, const QVariantMap &results);
    // The fallback takes the same options object as ours, before each call passed on to it.
    void giveFallbackOurOptions();
    void readDialogOptions();
    // Builds the call from the options and the record, with what show() learnt, and sends it.
    // parent: the window to export where the platform names windows that way (Wayland).
    void sendPortalRequest(const QString &parentWindow, bool modal, QWindow *parent);
    // A folder is to be chosen and the fallback can run that dialog: it does, not the portal.
    bool fallbackChoosesFolder() const;
    bool hasPendingRequest() const;
    // Deletes the requests that have ended, all but current.
    void deleteEndedRequests(const QXdgDesktopPortalRequest *current);
    void endExecLoops();
    // The portal's "current_filter" of an accepted answer becomes the selected filter.
    void selectAnsweredFilter(const QVariant &currentFilter);
    void abandonRequests();

    Q_DISABLE_COPY(QXdgDesktopPortalFileDialog)
    QScopedPointer<QXdgDesktopPortalFileDialogPrivate> d_ptr;
    Q_DECLARE_PRIVATE(QXdgDesktopPortalFileDialog)
};

// Writing and reading must follow the same field order, kind then pattern, to keep the (us)
// signature.
QDBusArgument &operator<<(
    QDBusArgument &arg, const QXdgDesktopPortalFileDialog::FilterCondition &filterCondition);
const QDBusArgument &operator>>(
    const QDBusArgument &arg, QXdgDesktopPortalFileDialog::FilterCondition &filterCondition);
QDBusArgument &operator<<(QDBusArgument &arg, const QXdgDesktopPortalFileDialog::Filter &filter);
const QDBusArgument &operator>>(
    const QDBusArgument &arg, QXdgDesktopPortalFileDialog::Filter &filter);

// Must run before a filter list is sent, as QtDBus cannot marshal unregistered custom types.
void registerPortalTypes();

// Closed before the metatype declarations, since Q_DECLARE_METATYPE opens Qt's namespace itself.
QT_END_NAMESPACE

Q_DECLARE_METATYPE(QXdgDesktopPortalFileDialog::FilterCondition);
Q_DECLARE_METATYPE(QXdgDesktopPortalFileDialog::FilterConditionList);
Q_DECLARE_METATYPE(QXdgDesktopPortalFileDialog::Filter);
Q_DECLARE_METATYPE(QXdgDesktopPortalFileDialog::FilterList);

#endif // QXDGDESKTOPPORTALFILEDIALOG_H
