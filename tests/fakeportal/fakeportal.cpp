// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportal.h"

#include <QtCore/QTimer>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>
#include <QtTest/QTest>

#include <functional>

namespace {

const char portalService[] = "org.freedesktop.portal.Desktop";
const char portalPath[] = "/org/freedesktop/portal/desktop";
const char fileChooserInterface[] = "org.freedesktop.portal.FileChooser";
const char requestInterface[] = "org.freedesktop.portal.Request";
const char requestPathPrefix[] = "/org/freedesktop/portal/desktop/request/";

int connectionSerial = 0;

QString signatureOf(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    const char *signature = QDBusMetaType::typeToSignature(value.userType());
    return signature ? QString::fromLatin1(signature) : QString();
}

FakePortal::FilterList readFilters(const QDBusArgument &argument)
{
    FakePortal::FilterList filters;
    argument.beginArray();
    while (!argument.atEnd()) {
        FakePortal::Filter filter;
        argument.beginStructure();
        argument >> filter.name;
        argument.beginArray();
        while (!argument.atEnd()) {
            FakePortal::FilterRule rule;
            argument.beginStructure();
            argument >> rule.kind >> rule.pattern;
            argument.endStructure();
            filter.rules.append(rule);
        }
        argument.endArray();
        argument.endStructure();
        filters.append(filter);
    }
    argument.endArray();
    return filters;
}

// QtDBus cannot write a value of a type it does not know, and the half-written message then
// aborts the whole test in libdbus; such a value is refused before it is sent.
bool marshallable(const QVariant &value)
{
    const int type = value.userType();
    if (type == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (const QVariant &entry : map) {
            if (!marshallable(entry))
                return false;
        }
        return true;
    }
    if (type == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        for (const QVariant &entry : list) {
            if (!marshallable(entry))
                return false;
        }
        return true;
    }
    if (type == qMetaTypeId<QDBusVariant>())
        return marshallable(value.value<QDBusVariant>().variant());
    if (type == qMetaTypeId<QDBusArgument>())
        return true; // written by hand, so it has its signature
    return QDBusMetaType::typeToSignature(type) != nullptr;
}

QDBusMessage busCall(const QString &member, const QString &interface)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), interface, member);
}

} // namespace

// Hands every message for the portal's paths to the FakePortal, on the FakePortal's thread.
class FakePortalObject : public QDBusVirtualObject
{
public:
    explicit FakePortalObject(FakePortal *portal) : m_portal(portal) { }

    QString introspect(const QString &path) const override
    {
        Q_UNUSED(path)
        return QString();
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        Q_UNUSED(connection)
        return m_portal->handleMessage(message);
    }

private:
    FakePortal *m_portal;
};

QVariantMap FakePortal::urisResult(const QStringList &uris)
{
    return { { QStringLiteral("uris"), uris } };
}

QString FakePortal::predictedRequestPath(const QString &uniqueName, const QString &handleToken)
{
    QString sender = uniqueName;
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QLatin1String(requestPathPrefix) + sender + QLatin1Char('/') + handleToken;
}

int FakePortal::matchRuleCount(const QDBusConnection &via, const QString &uniqueName)
{
    QDBusMessage call = busCall(
        QStringLiteral("GetConnectionStats"), QStringLiteral("org.freedesktop.DBus.Debug.Stats"));
    call << uniqueName;
    const QDBusMessage reply = via.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    const QVariantMap stats = qdbus_cast<QVariantMap>(reply.arguments().first());
    const auto rules = stats.constFind(QStringLiteral("MatchRules"));
    return rules == stats.constEnd() ? -1 : int(rules->toUInt());
}

QStringList FakePortal::matchRules(const QDBusConnection &via, const QString &uniqueName)
{
    const QDBusMessage reply = via.call(busCall(
        QStringLiteral("GetAllMatchRules"), QStringLiteral("org.freedesktop.DBus.Debug.Stats")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QStringList();
    const auto all = qdbus_cast<QMap<QString, QStringList>>(reply.arguments().first());
    return all.value(uniqueName);
}

FakePortal::FakePortal(const QString &address, QObject *parent)
    : QObject(parent),
      m_address(
          address.isEmpty() ? QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")) : address)
{
    const int serial = ++connectionSerial;
    m_connectionName = QStringLiteral("fakeportal-%1").arg(serial);
    m_intruderName = QStringLiteral("fakeportal-intruder-%1").arg(serial);
    m_object = new FakePortalObject(this);
    // Lists that hostile answers like to carry.
    qDBusRegisterMetaType<QByteArrayList>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
}

FakePortal::~FakePortal()
{
    leaveBus();
    if (QDBusConnection(m_intruderName).isConnected())
        QDBusConnection::disconnectFromBus(m_intruderName);
    delete m_object;
}

bool FakePortal::start()
{
    if (m_onBus)
        return true;
    ++m_generation;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connectionName);
        if (!bus.isConnected()
            || !bus.registerVirtualObject(
                QLatin1String(portalPath), m_object, QDBusConnection::SubPath)) {
            QDBusConnection::disconnectFromBus(m_connectionName);
            return false;
        }
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned
            = bus.interface()->registerService(QLatin1String(portalService),
                QDBusConnectionInterface::DontQueueService,
                QDBusConnectionInterface::DontAllowReplacement);
        if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered) {
            bus.unregisterObject(QLatin1String(portalPath), QDBusConnection::UnregisterTree);
            QDBusConnection::disconnectFromBus(m_connectionName);
            return false;
        }
        m_uniqueName = bus.baseService();
    }
    m_onBus = true;
    return true;
}

void FakePortal::leaveBus()
{
    if (!m_onBus)
        return;
    m_onBus = false;
    ++m_generation;
    {
        QDBusConnection bus(m_connectionName);
        bus.unregisterObject(QLatin1String(portalPath), QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QDBusConnection FakePortal::connection() const
{
    return QDBusConnection(m_connectionName);
}

QDBusConnection FakePortal::intruder()
{
    QDBusConnection bus(m_intruderName);
    if (bus.isConnected())
        return bus;
    return QDBusConnection::connectToBus(m_address, m_intruderName);
}

QString FakePortal::uniqueName() const
{
    return m_uniqueName;
}

void FakePortal::clearRecord()
{
    m_calls.clear();
    m_closes.clear();
    m_pendingOfCall.clear();
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        it->callIndex = -1;
}

bool FakePortal::handleMessage(const QDBusMessage &message)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString interface = message.interface();
    const QString member = message.member();
    if (message.path() == QLatin1String(portalPath)
        && (interface.isEmpty() || interface == QLatin1String(fileChooserInterface))
        && (member == QLatin1String("OpenFile") || member == QLatin1String("SaveFile"))) {
        // Direct on our own thread, queued from any other.
        QMetaObject::invokeMethod(this, [this, message] { handleCall(message); });
        return true;
    }
    if (message.path().startsWith(QLatin1String(requestPathPrefix))
        && (interface.isEmpty() || interface == QLatin1String(requestInterface))
        && member == QLatin1String("Close")) {
        QMetaObject::invokeMethod(this, [this, message] { handleClose(message); });
        return true;
    }
    return false;
}

void FakePortal::handleCall(const QDBusMessage &message)
{
    if (!m_onBus)
        return;

    Call call;
    call.member = message.member();
    call.signature = message.signature();
    call.sender = message.service();
    const QVariantList arguments = message.arguments();
    if (arguments.size() > 0 && arguments.at(0).userType() == QMetaType::QString)
        call.parentWindow = arguments.at(0).toString();
    if (arguments.size() > 1 && arguments.at(1).userType() == QMetaType::QString)
        call.title = arguments.at(1).toString();
    if (arguments.size() > 2 && arguments.at(2).userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument options = arguments.at(2).value<QDBusArgument>();
        if (options.currentSignature() == QLatin1String("a{sv}")) {
            options.beginMap();
            while (!options.atEnd()) {
                QString key;
                QDBusVariant value;
                options.beginMapEntry();
                options >> key >> value;
                options.endMapEntry();
                Option option;
                option.value = value.variant();
                option.signature = signatureOf(option.value);
                call.options.insert(key, option);
                call.optionKeys.append(key);
            }
            options.endMap();
        }
    }
    const Option filters = call.options.value(QStringLiteral("filters"));
    if (filters.signature == QLatin1String("a(sa(us))")) {
        call.hasFilters = true;
        call.filters = readFilters(filters.value.value<QDBusArgument>());
    }
    const Option token = call.options.value(QStringLiteral("handle_token"));
    if (token.signature == QLatin1String("s"))
        call.handleToken = token.value.toString();
    // The real portal makes up a token when it is given none.
    const QString effectiveToken = call.handleToken.isEmpty()
        ? QStringLiteral("fake%1").arg(m_nextPendingId)
        : call.handleToken;
    call.predictedPath = predictedRequestPath(call.sender, effectiveToken);

    const Behaviour behaviour
        = m_queuedBehaviours.isEmpty() ? m_defaultBehaviour : m_queuedBehaviours.dequeue();

    const int pendingId = m_nextPendingId++;
    Pending pending;
    pending.call = message;
    pending.behaviour = behaviour;
    pending.predictedPath = call.predictedPath;
    pending.path = behaviour.requestPath.isEmpty() ? call.predictedPath : behaviour.requestPath;
    if (m_recording) {
        call.message = message;
        pending.callIndex = m_calls.size();
        m_calls.append(call);
        m_pendingOfCall.insert(pending.callIndex, pendingId);
    }
    m_pending.insert(pendingId, pending);
    if (pending.callIndex >= 0)
        Q_EMIT callReceived(pending.callIndex);

    if (behaviour.leaveBus == LeaveBus::InsteadOfReply) {
        m_pending.remove(pendingId);
        leaveBus();
        return;
    }

    const int generation = m_generation;
    auto later = [this, generation](int delayMs, std::function<void()> step) {
        if (delayMs <= 0) {
            step();
            return;
        }
        QTimer::singleShot(delayMs, this, [this, generation, step] {
            if (generation == m_generation)
                step();
        });
    };

    if (behaviour.responseTiming == ResponseTiming::BeforeReply) {
        later(behaviour.responseDelayMs, [this, pendingId, later, behaviour] {
            respond(pendingId);
            later(behaviour.replyDelayMs, [this, pendingId] { answer(pendingId); });
        });
        return;
    }
    later(behaviour.replyDelayMs, [this, pendingId] { answer(pendingId); });
}

void FakePortal::answer(int pendingId)
{
    if (!m_onBus || !m_pending.contains(pendingId))
        return;
    Pending &pending = m_pending[pendingId];
    if (pending.replied)
        return;
    const Behaviour &behaviour = pending.behaviour;

    QDBusMessage reply;
    bool named = false;
    switch (behaviour.reply) {
    case Reply::Never:
        return;
    case Reply::Path:
        reply = pending.call.createReply(QVariant::fromValue(QDBusObjectPath(pending.path)));
        named = true;
        break;
    case Reply::Error:
        reply = pending.call.createErrorReply(behaviour.errorName, behaviour.errorMessage);
        break;
    case Reply::WrongSignature:
        reply = pending.call.createReply(behaviour.wrongReplyArguments.isEmpty()
                ? QVariantList { pending.path }
                : behaviour.wrongReplyArguments);
        break;
    case Reply::ExtraArguments:
        reply = pending.call.createReply(
            QVariantList { QVariant::fromValue(QDBusObjectPath(pending.path)) }
            + behaviour.extraReplyArguments);
        named = true;
        break;
    }
    pending.replied = true;
    if (named && pending.callIndex >= 0 && pending.callIndex < m_calls.size())
        m_calls[pending.callIndex].requestPath = pending.path;
    connection().send(reply);

    if (behaviour.leaveBus == LeaveBus::AfterReply) {
        flush();
        m_pending.remove(pendingId);
        leaveBus();
        return;
    }
    if (behaviour.responseTiming != ResponseTiming::AfterReply) {
        afterResponse(pendingId);
        return;
    }
    if (behaviour.responseDelayMs <= 0) {
        respond(pendingId);
        return;
    }
    const int generation = m_generation;
    QTimer::singleShot(behaviour.responseDelayMs, this, [this, generation, pendingId] {
        if (generation == m_generation)
            respond(pendingId);
    });
}

void FakePortal::respond(int pendingId)
{
    if (!m_onBus || !m_pending.contains(pendingId))
        return;
    const Pending pending = m_pending.value(pendingId);
    const Behaviour &behaviour = pending.behaviour;
    QString path = behaviour.responsePath.isEmpty() ? pending.path : behaviour.responsePath;
    if (behaviour.responseOnPredictedPath)
        path = pending.predictedPath;
    if (!m_closedPaths.contains(path)) {
        const QVariantList arguments = behaviour.responseArguments.isEmpty()
            ? QVariantList { behaviour.response, behaviour.results }
            : behaviour.responseArguments;
        for (int i = 0; i < behaviour.responseCount; ++i)
            emitResponse(pending.call.service(), path, arguments, behaviour.responseSender,
                behaviour.responseAddress);
    }
    if (pending.replied)
        afterResponse(pendingId);
}

void FakePortal::afterResponse(int pendingId)
{
    const Behaviour behaviour = m_pending.value(pendingId).behaviour;
    // Kept for releaseReply() and sendResponse() until the record is cleared.
    if (m_pending.value(pendingId).callIndex < 0)
        m_pending.remove(pendingId);
    if (behaviour.leaveBus == LeaveBus::AfterResponse) {
        flush();
        leaveBus();
    }
}

void FakePortal::emitResponse(const QString &caller, const QString &path,
    const QVariantList &arguments, ResponseSender sender, ResponseAddress address)
{
    QDBusMessage signal = address == ResponseAddress::Caller
        ? QDBusMessage::createTargetedSignal(
            caller, path, QLatin1String(requestInterface), QStringLiteral("Response"))
        : QDBusMessage::createSignal(
            path, QLatin1String(requestInterface), QStringLiteral("Response"));
    for (const QVariant &argument : arguments) {
        if (!marshallable(argument)) {
            qWarning(
                "FakePortal: a Response argument of type %s cannot be sent", argument.typeName());
            return;
        }
    }
    signal.setArguments(arguments);
    if (sender == ResponseSender::Intruder) {
        QDBusConnection stranger = intruder();
        stranger.send(signal);
        // Out before anything the portal sends next, so tests can rely on the order.
        stranger.call(busCall(QStringLiteral("GetId"), QStringLiteral("org.freedesktop.DBus")));
        return;
    }
    connection().send(signal);
}

void FakePortal::flush()
{
    // The bus answers in order, so once it has answered this, all we sent before is out.
    connection().call(busCall(QStringLiteral("GetId"), QStringLiteral("org.freedesktop.DBus")));
}

bool FakePortal::releaseReply(int callIndex)
{
    const auto it = m_pendingOfCall.constFind(callIndex);
    if (it == m_pendingOfCall.constEnd() || !m_pending.contains(*it))
        return false;
    Pending &pending = m_pending[*it];
    if (pending.replied || pending.behaviour.reply != Reply::Never)
        return false;
    pending.behaviour.reply = Reply::Path;
    answer(*it);
    return true;
}

void FakePortal::sendResponse(int callIndex, uint response, const QVariantMap &results,
    ResponseSender sender, ResponseAddress address, const QString &path)
{
    if (callIndex < 0 || callIndex >= m_calls.size())
        return;
    const Call &call = m_calls.at(callIndex);
    QString target = path;
    if (target.isEmpty())
        target = call.requestPath.isEmpty() ? call.predictedPath : call.requestPath;
    if (sender == ResponseSender::Portal && !m_onBus)
        return;
    emitResponse(call.sender, target, { response, results }, sender, address);
}

void FakePortal::handleClose(const QDBusMessage &message)
{
    if (!m_onBus)
        return;
    m_closes.append({ message.path(), message.service() });
    m_closedPaths.insert(message.path(), true);
    if (message.isReplyRequired())
        connection().send(message.createReply());
    Q_EMIT closeReceived(m_closes.size() - 1);
}

QDebug operator<<(QDebug debug, const FakePortal::FilterRule &rule)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << '(' << rule.kind << ", " << rule.pattern << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const FakePortal::Filter &filter)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << '(' << filter.name << ", " << filter.rules << ')';
    return debug;
}

char *toString(const FakePortal::FilterList &filters)
{
    QString text;
    QDebug(&text).nospace() << filters;
    return qstrdup(text.toUtf8().constData());
}
