// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "safeportalclient.h"

#include <QtCore/QEventLoop>
#include <QtCore/QRandomGenerator>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>

// The one entry of "filters" that the plugin offers for a dialog without filters of its own:
// the name filter that QFileDialogOptions gives then, "All Files (*)".
struct SafePortalFilterCondition
{
    uint kind = 0; // 0: a glob pattern
    QString pattern;
};
// Lets QVariant hold the type, which both the option map and the QtDBus registration in the
// constructor rely on.
Q_DECLARE_METATYPE(SafePortalFilterCondition)

struct SafePortalFilter
{
    QString name;
    QVector<SafePortalFilterCondition> conditions;
};
Q_DECLARE_METATYPE(SafePortalFilter)
using SafePortalFilterList = QVector<SafePortalFilter>;
Q_DECLARE_METATYPE(SafePortalFilterList)

QDBusArgument &operator<<(QDBusArgument &argument, const SafePortalFilterCondition &condition)
{
    // A structure of uint and string, so the wire form is (us): the pattern "*" goes out as (0,
    // "*"). The order of the two fields is part of that form.
    argument.beginStructure();
    argument << condition.kind << condition.pattern;
    argument.endStructure();
    return argument;
}

// Filters are only sent here, never read back, but qDBusRegisterMetaType() needs both operators to
// compile.
const QDBusArgument &operator>>(const QDBusArgument &argument, SafePortalFilterCondition &condition)
{
    argument.beginStructure();
    argument >> condition.kind >> condition.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const SafePortalFilter &filter)
{
    argument.beginStructure();
    // The vector goes out as an array that calls the operator above for each element, which makes
    // the whole entry (sa(us)).
    argument << filter.name << filter.conditions;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SafePortalFilter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.conditions;
    argument.endStructure();
    return argument;
}

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString busService = QStringLiteral("org.freedesktop.DBus");

} // namespace

SafePortalClient::SafePortalClient(QObject *parent) : QObject(parent)
{
    // QtDBus takes the signature of a custom type from its registration, so this has to be done
    // before the first call is sent. The element types are registered as well as the vectors,
    // since an array's signature is built from that of its element.
    qDBusRegisterMetaType<SafePortalFilterCondition>();
    qDBusRegisterMetaType<QVector<SafePortalFilterCondition>>();
    qDBusRegisterMetaType<SafePortalFilter>();
    qDBusRegisterMetaType<SafePortalFilterList>();
    // Made once: the filters do not change from one dialog to the next.
    const SafePortalFilter allFiles { QStringLiteral("All Files "),
        { { 0, QStringLiteral("*") } } };
    // The portal wants a list here, a(sa(us)), but a single entry, (sa(us)), for the current
    // filter below. Both hold the same filter, so the current one is among those offered.
    m_filters = QVariant::fromValue(SafePortalFilterList { allFiles });
    m_currentFilter = QVariant::fromValue(allFiles);
}

SafePortalClient::~SafePortalClient()
{
    if (!m_subscribed)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // QtDBus finds a connection by its arguments, so these two calls have to repeat those in
    // subscribe() exactly.
    bus.disconnect(QString(), QString(), requestInterface, QStringLiteral("Response"), this,
        SLOT(handleResponse(QDBusMessage)));
    bus.disconnect(busService, QStringLiteral("/org/freedesktop/DBus"), busService,
        QStringLiteral("NameOwnerChanged"), QStringList(portalService), QString(), this,
        SLOT(handleOwnerChanged(QString, QString, QString)));
}

bool SafePortalClient::subscribe()
{
    // No sender in the Response's match (QtDBus would look its owner up with a blocking call)
    // and no path: one match for every dialog. The sender and path are checked instead.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The list argument narrows the match to changes of the portal's name; without it every
    // connection that joins or leaves the bus would wake this client. True is returned only when
    // both connections were made.
    m_subscribed = bus.connect(QString(), QString(), requestInterface, QStringLiteral("Response"),
                       this, SLOT(handleResponse(QDBusMessage)))
        && bus.connect(busService, QStringLiteral("/org/freedesktop/DBus"), busService,
            QStringLiteral("NameOwnerChanged"), QStringList(portalService), QString(), this,
            SLOT(handleOwnerChanged(QString, QString, QString)));
    return m_subscribed;
}

QList<QUrl> SafePortalClient::openFile()
{
    // Subscribing comes before the call, so a Response cannot slip by between the call and its
    // reply.
    if (!m_subscribed && !subscribe())
        return QList<QUrl>();
    // Set before the call, because the handlers drop whatever arrives while it is false. The rest
    // is left over from the last dialog: an old path or owner must not match a new Response.
    m_waiting = true;
    m_replied = false;
    m_path.clear();
    m_owner.clear();
    m_lostOwners.clear();
    m_early.clear();
    m_response = 2;
    m_results.clear();

    // The message the plugin sends for a plain open dialog without a parent window: the same
    // arguments and options, the same length of handle token.
    QDBusMessage call = QDBusMessage::createMethodCall(portalService,
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.FileChooser"), QStringLiteral("OpenFile"));
    QVariantMap options;
    options.insert(QStringLiteral("filters"), m_filters);
    options.insert(QStringLiteral("current_filter"), m_currentFilter);
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("multiple"), false);
    // A fresh random number for each dialog, such as qt3735928559, keeps its request path apart
    // from that of an earlier one.
    options.insert(QStringLiteral("handle_token"),
        QStringLiteral("qt%1").arg(QRandomGenerator::global()->generate()));
    call << QString() << QString() << options;

    // The timeout of -1 is QtDBus's default and covers only the reply, which names the request
    // path. The user may take longer, since the choice comes later as a signal.
    m_watcher.reset(new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, -1)));
    connect(
        m_watcher.get(), &QDBusPendingCallWatcher::finished, this, &SafePortalClient::handleReply);
    // The reply and the signals are delivered through the event loop, so nothing can end the
    // dialog before exec() runs. The loop is local, and its connection to ended() goes with it.
    QEventLoop loop;
    connect(this, &SafePortalClient::ended, &loop, &QEventLoop::quit);
    loop.exec();
    // Not done in handleReply(), which runs inside the watcher's own signal.
    m_watcher.reset();

    QList<QUrl> files;
    if (m_response != 0)
        return files;
    const QStringList uris = m_results.value(QStringLiteral("uris")).toStringList();
    files.reserve(uris.size());
    for (const QString &uri : uris)
        files.append(QUrl(uri, QUrl::TolerantMode));
    return files;
}

void SafePortalClient::handleReply(QDBusPendingCallWatcher *watcher)
{
    const QDBusMessage reply = watcher->reply();
    if (!m_waiting)
        return;
    // Three ways to fail: an error or timeout, a reply that is not one object path, or an answer
    // from a connection that has already left, from which no Response can follow.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("o")
        || m_lostOwners.contains(reply.service())) {
        end(2);
        return;
    }
    m_replied = true;
    m_owner = reply.service();
    m_path = reply.arguments().at(0).value<QDBusObjectPath>().path();
    // Taken out of the member first, leaving it empty. The replay stops at the first Response that
    // ends the dialog; those from other senders or paths are passed over.
    const QVector<QDBusMessage> early = std::move(m_early);
    m_early.clear();
    for (const QDBusMessage &message : early) {
        if (!m_waiting)
            return;
        takeResponse(message);
    }
}

void SafePortalClient::handleResponse(const QDBusMessage &message)
{
    if (!m_waiting)
        return;
    // Kept unchecked, since the owner and path to compare with are known only from the reply.
    if (!m_replied) {
        m_early.append(message);
        return;
    }
    takeResponse(message);
}

void SafePortalClient::takeResponse(const QDBusMessage &message)
{
    // Anybody on the bus can send a Response, on any path.
    if (message.service() != m_owner || message.path() != m_path)
        return;
    // Checked before the arguments are read: it guarantees that there are two, of the types the
    // last line takes.
    if (message.signature() != QLatin1String("ua{sv}")) {
        end(2);
        return;
    }
    const QVariantList arguments = message.arguments();
    end(arguments.at(0).toUInt(), qdbus_cast<QVariantMap>(arguments.at(1)));
}

void SafePortalClient::handleOwnerChanged(
    const QString &name, const QString &oldOwner, const QString &newOwner)
{
    Q_UNUSED(newOwner)
    if (!m_waiting || name != portalService || oldOwner.isEmpty())
        return;
    // Until the reply is in, nobody knows which owner will answer, so each one that leaves is
    // noted for handleReply(). If :1.7 leaves and :1.9 answers, the dialog goes on.
    if (!m_replied)
        m_lostOwners.append(oldOwner);
    else if (oldOwner == m_owner)
        end(2);
}

void SafePortalClient::end(uint response, const QVariantMap &results)
{
    // Cleared first, so a second Response changes nothing; the result is stored before ended()
    // lets openFile() read it.
    m_waiting = false;
    m_response = response;
    m_results = results;
    Q_EMIT ended();
}
