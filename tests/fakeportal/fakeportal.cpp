// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#include "fakeportal.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QHash>
#include <QtCore/QQueue>
#include <QtCore/QTimer>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>
#include <QtTest/QTest>

#include <functional>

namespace {

// Plays the FileChooser portal on a D-Bus bus for tests and answers each call as a scripted
// Behaviour tells it to. A FakePortal lives with the test and owns a FakePortalService on a thread
// of its own; its methods hand jobs to that thread and wait, so the service's changing state needs
// no lock. A message comes in through FakePortalObject and handleMessage(); handleCall() records
// it and picks the behaviour, then answer() sends the method reply and respond() the Response
// signal, in the order and with the delays asked for. Behaviours must be set before the call they
// are meant for, and start() must have succeeded for calls to arrive.
const char portalService[] = "org.freedesktop.portal.Desktop";
const char portalPath[] = "/org/freedesktop/portal/desktop";
const char fileChooserInterface[] = "org.freedesktop.portal.FileChooser";
const char requestInterface[] = "org.freedesktop.portal.Request";
const char requestPathPrefix[] = "/org/freedesktop/portal/desktop/request/";
// Not a portal method: answered in turn with the calls, see FakePortal::sync().
const char syncMember[] = "Marker";

// QtDBus finds connections by name within the process, so two portals with one name would share a
// connection. The number keeps their names apart.
int connectionSerial = 0;

// A container that QtDBus has not unpacked arrives as a QDBusArgument and carries its own
// signature, such as "a(sa(us))"; a plain value's signature is looked up by its type, so a string
// gives "s". A type unknown to QtDBus gives an empty string.
QString signatureOf(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    const char *signature = QDBusMetaType::typeToSignature(value.userType());
    return signature ? QString::fromLatin1(signature) : QString();
}

// QtDBus cannot write a value of a type it does not know, and the half-written message then
// aborts the whole test in libdbus; such a value is refused before it is sent.
bool marshallable(const QVariant &value)
{
    const int type = value.userType();
    // A map's signature is a{sv} whatever it holds, so asking for the signature alone would let an
    // unknown type inside it through. Hence the walk into the entries; an empty map passes.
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
    // Like the map and the list, a variant has a signature that says nothing of its content, so
    // the content is checked.
    if (type == qMetaTypeId<QDBusVariant>())
        return marshallable(value.value<QDBusVariant>().variant());
    if (type == qMetaTypeId<QDBusArgument>())
        return true; // written by hand, so it has its signature
    return QDBusMetaType::typeToSignature(type) != nullptr;
}

// Addressed to the bus daemon itself, which answers even when no portal is there.
QDBusMessage busCall(const QString &member, const QString &interface)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), interface, member);
}

} // namespace

class FakePortalObject;

// The portal itself, on the portal's thread.
class FakePortalService : public QObject
{
    Q_OBJECT

public:
    using Behaviour = FakePortal::Behaviour;
    using Call = FakePortal::Call;
    using CloseCall = FakePortal::CloseCall;
    using Option = FakePortal::Option;
    using Reply = FakePortal::Reply;
    using ResponseTiming = FakePortal::ResponseTiming;
    using ResponseSender = FakePortal::ResponseSender;
    using ResponseAddress = FakePortal::ResponseAddress;
    using LeaveBus = FakePortal::LeaveBus;

    FakePortalService(FakePortal *owner, const QString &address);
    ~FakePortalService() override;

    bool start(FakePortal::Takeover takeover);
    bool ownsName() const;
    void leaveBus();
    QDBusConnection connection() const;
    QDBusConnection intruder();
    void clearRecord();
    bool releaseReply(int callIndex);
    void sendResponse(int callIndex, uint response, const QVariantMap &results,
        ResponseSender sender, ResponseAddress address, const QString &path);

    // One call from its arrival to its last answer. The behaviour is a copy, so a later change of
    // the default does not touch calls under way.
    struct Pending
    {
        // Index into m_calls, or -1 when the call came with recording off or the record has been
        // cleared since.
        int callIndex = -1;
        QDBusMessage call;
        Behaviour behaviour;
        // The path the reply names; it differs from predictedPath when the behaviour sets a
        // requestPath.
        QString path;
        QString predictedPath;
        // Stops a second reply, and tells respond() whether the reply is still to come.
        bool replied = false;
    };

    bool handleMessage(const QDBusMessage &message);
    void handleCall(const QDBusMessage &message);
    void handleClose(const QDBusMessage &message);
    void handleSync(const QDBusMessage &message);
    // This and respond() take an id and look the entry up again, because a timer may fire after
    // the entry was removed.
    void answer(int pendingId);
    void respond(int pendingId);
    void emitResponse(const QString &caller, const QString &path, const QVariantList &arguments,
        ResponseSender sender, ResponseAddress address);
    void flush();
    void afterResponse(int pendingId);

    FakePortal *m_owner;
    QString m_address;
    QString m_connectionName;
    QString m_intruderName;
    // Set by a successful start() and kept after leaving, so it can still be asked for then.
    QString m_uniqueName;
    FakePortalObject *m_object = nullptr;
    // Checked again by each handler, since a message queued from another thread may be run after
    // the portal has left.
    bool m_onBus = false;
    // When off, calls are still answered and counted as handled; only m_calls stays as it is.
    // Close calls are recorded either way.
    bool m_recording = true;
    int m_generation = 0; // bumped when leaving, so timers of before do nothing
    Behaviour m_defaultBehaviour;
    // One behaviour per call, oldest first; the default serves once this is empty.
    QQueue<Behaviour> m_queuedBehaviours;
    QVector<Call> m_calls;
    QVector<CloseCall> m_closes;
    QHash<int, Pending> m_pending; // by pending id
    int m_nextPendingId = 0;
    // The two numbers drift apart: pending ids go on rising, while call indexes skip unrecorded
    // calls and start again at 0 after clearRecord().
    QHash<int, int> m_pendingOfCall; // call index -> pending id
    // Used as a set: only the keys matter. clearRecord() does not empty it.
    QHash<QString, bool> m_closedPaths;
    int m_closesToRefuse = 0;
    int m_closesBeforeLeaving = 0; // 0: stay

Q_SIGNALS:
    void callReceived(int callIndex);
    void closeReceived(int closeIndex);
};

// Hands every message for the portal's paths to the portal, on the portal's thread.
class FakePortalObject : public QDBusVirtualObject
{
public:
    // Being a child of the service, this object moves along when the service is moved to the
    // portal's thread.
    explicit FakePortalObject(FakePortalService *portal)
        : QDBusVirtualObject(portal), m_portal(portal)
    { }

    QString introspect(const QString &path) const override
    {
        Q_UNUSED(path)
        return QString();
    }

    // Returning false makes QtDBus answer the caller with an error.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        Q_UNUSED(connection)
        return m_portal->handleMessage(message);
    }

private:
    FakePortalService *m_portal;
};

QVariantMap FakePortal::urisResult(const QStringList &uris)
{
    return { { QStringLiteral("uris"), uris } };
}

QVariant FakePortal::filterValue(const Filter &filter)
{
    // Runs once per process, on first use. Without it QtDBus has no signature for a Filter, and
    // marshallable() would refuse the value.
    static const bool registered = [] {
        qDBusRegisterMetaType<FilterRule>();
        qDBusRegisterMetaType<QVector<FilterRule>>();
        qDBusRegisterMetaType<Filter>();
        return true;
    }();
    Q_UNUSED(registered)
    return QVariant::fromValue(filter);
}

// The field order is the wire format, "(us)"; the reader below must take the fields in the same
// order.
QDBusArgument &operator<<(QDBusArgument &argument, const FakePortal::FilterRule &rule)
{
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FakePortal::FilterRule &rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

// Name first, then the array of rules, which gives the "(sa(us))" that handleCall() looks for in
// current_filter.
QDBusArgument &operator<<(QDBusArgument &argument, const FakePortal::Filter &filter)
{
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FakePortal::Filter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

FakePortal::Behaviour FakePortal::answering(uint response, const QVariantMap &results)
{
    Behaviour behaviour;
    behaviour.response = response;
    behaviour.results = results;
    return behaviour;
}

// Only the timing of the response is changed: the method reply goes out as for a fresh Behaviour,
// and a Response comes only when the test calls sendResponse().
FakePortal::Behaviour FakePortal::waiting()
{
    Behaviour behaviour;
    behaviour.responseTiming = ResponseTiming::None;
    return behaviour;
}

FakePortal::Filter FakePortal::glob(const QString &name, const QStringList &patterns)
{
    // Each pattern becomes a rule of kind 0, in the order given; with no patterns the filter has a
    // name and no rules.
    Filter filter { name, {} };
    for (const QString &pattern : patterns)
        filter.rules.append({ 0, pattern });
    return filter;
}

// Builds the path from the caller's unique name and token, so a client can listen there before it
// calls. An object path allows neither ':' nor '.', so ":1.42" with token "abc" becomes
// "/org/freedesktop/portal/desktop/request/1_42/abc".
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
    // -1 means the number is not known, as when the bus does not offer its statistics; it must not
    // be taken for 0 rules.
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
    // An empty list can mean either that the bus refused or that the connection has no rules;
    // matchRuleCount() tells the two apart.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QStringList();
    const auto all = qdbus_cast<QMap<QString, QStringList>>(reply.arguments().first());
    return all.value(uniqueName);
}

FakePortalService::FakePortalService(FakePortal *owner, const QString &address)
    : m_owner(owner),
      m_address(
          address.isEmpty() ? QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")) : address)
{
    // Runs on the thread that creates the FakePortal, before the service is moved. Both connection
    // names get the same number, for example "fakeportal-1" and "fakeportal-intruder-1".
    const int serial = ++connectionSerial;
    m_connectionName = QStringLiteral("fakeportal-%1").arg(serial);
    m_intruderName = QStringLiteral("fakeportal-intruder-%1").arg(serial);
    m_object = new FakePortalObject(this);
    // Lists that hostile answers like to carry.
    qDBusRegisterMetaType<QByteArrayList>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
}

FakePortalService::~FakePortalService()
{
    // Does nothing if the portal has left already, as it has when FakePortal's destructor leads
    // here.
    leaveBus();
    // If no intruder was ever asked for, the name is unknown to QtDBus and gives an unconnected
    // object, so there is nothing to close.
    if (QDBusConnection(m_intruderName).isConnected())
        QDBusConnection::disconnectFromBus(m_intruderName);
    // Deleted after the portal's connection is gone, so no message can still be on its way to it.
    // Deleting a child takes it off its parent's list, so it is not deleted twice.
    delete m_object;
}

bool FakePortalService::start(FakePortal::Takeover takeover)
{
    // Already on the bus: the takeover asked for is not looked at.
    if (m_onBus)
        return true;
    ++m_generation;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connectionName);
        // The object is registered before the name is claimed, so the first call sent to the name
        // already finds it. SubPath brings in the paths below too, which is how a Close on a
        // request path gets here.
        if (!bus.isConnected()
            || !bus.registerVirtualObject(
                QLatin1String(portalPath), m_object, QDBusConnection::SubPath)) {
            QDBusConnection::disconnectFromBus(m_connectionName);
            return false;
        }
        // AllowReplacement lets a second portal started with Takeover::Replace take the name from
        // this one.
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned
            = bus.interface()->registerService(QLatin1String(portalService),
                takeover == FakePortal::Takeover::Replace
                    ? QDBusConnectionInterface::ReplaceExistingService
                    : takeover == FakePortal::Takeover::Queue
                    ? QDBusConnectionInterface::QueueService
                    : QDBusConnectionInterface::DontQueueService,
                QDBusConnectionInterface::AllowReplacement);
        // Waiting in the queue counts as success only if it was asked for; ownsName() then stays
        // false until the name is passed on. Any other result but ServiceRegistered undoes the
        // registration and fails.
        const bool queued = takeover == FakePortal::Takeover::Queue && owned.isValid()
            && owned.value() == QDBusConnectionInterface::ServiceQueued;
        if (!owned.isValid()
            || (owned.value() != QDBusConnectionInterface::ServiceRegistered && !queued)) {
            bus.unregisterObject(QLatin1String(portalPath), QDBusConnection::UnregisterTree);
            QDBusConnection::disconnectFromBus(m_connectionName);
            return false;
        }
        m_uniqueName = bus.baseService();
    }
    m_onBus = true;
    return true;
}

bool FakePortalService::ownsName() const
{
    if (!m_onBus)
        return false;
    // Compared with our own unique name, because the service name may belong to another connection
    // while we are queued or after we were replaced.
    return connection().interface()->serviceOwner(QLatin1String(portalService)).value()
        == m_uniqueName;
}

// May be called again without harm. Recorded calls, pending entries and queued behaviours stay, so
// a test can still read the record afterwards.
void FakePortalService::leaveBus()
{
    if (!m_onBus)
        return;
    m_onBus = false;
    ++m_generation;
    {
        // The inner block drops this handle before the disconnect: QtDBus closes a connection only
        // when the last object referring to it is gone.
        QDBusConnection bus(m_connectionName);
        bus.unregisterObject(QLatin1String(portalPath), QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// Looked up by name each time; off the bus this gives an unconnected object.
QDBusConnection FakePortalService::connection() const
{
    return QDBusConnection(m_connectionName);
}

// A second connection with a unique name of its own, so what it sends does not carry the portal's
// sender. It is opened on first use and outlasts leaveBus(), so it can speak after the portal has
// gone.
QDBusConnection FakePortalService::intruder()
{
    QDBusConnection bus(m_intruderName);
    if (bus.isConnected())
        return bus;
    return QDBusConnection::connectToBus(m_address, m_intruderName);
}

void FakePortalService::clearRecord()
{
    m_calls.clear();
    m_closes.clear();
    m_pendingOfCall.clear();
    // Indexes start again at 0, so an old entry that kept its index would have answer() write its
    // request path into a new call. With -1 the old call is still answered but touches no record.
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        it->callIndex = -1;
}

bool FakePortalService::handleMessage(const QDBusMessage &message)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString interface = message.interface();
    const QString member = message.member();
    // D-Bus lets a caller leave out the interface, so an empty one is accepted.
    if (message.path() == QLatin1String(portalPath)
        && (interface.isEmpty() || interface == QLatin1String(fileChooserInterface))
        && (member == QLatin1String("OpenFile") || member == QLatin1String("SaveFile"))) {
        // Direct on our own thread, queued from any other.
        QMetaObject::invokeMethod(this, [this, message] {
            // The order matters: the flush comes before the call is counted, so once
            // waitForHandledCalls() returns, answers without a delay have reached the bus. Delayed
            // ones may still be to come. handleCall() may have left the bus, hence the check.
            handleCall(message);
            if (m_onBus)
                flush();
            m_owner->callHandled();
        });
        // True says only that the message was taken; the reply is sent by answer(), perhaps much
        // later or not at all.
        return true;
    }
    if (message.path() == QLatin1String(portalPath) && member == QLatin1String(syncMember)) {
        QMetaObject::invokeMethod(this, [this, message] {
            if (m_onBus)
                connection().send(message.createReply());
        });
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

void FakePortalService::handleCall(const QDBusMessage &message)
{
    // A call that comes up after the portal left is neither recorded nor answered, and uses up no
    // queued behaviour.
    if (!m_onBus)
        return;

    Call call;
    call.member = message.member();
    call.signature = message.signature();
    call.sender = message.service();
    const QVariantList arguments = message.arguments();
    // Each argument is read only if it has the expected type, so a malformed call is still
    // recorded, with the fields in question left empty.
    if (arguments.size() > 0 && arguments.at(0).userType() == QMetaType::QString)
        call.parentWindow = arguments.at(0).toString();
    if (arguments.size() > 1 && arguments.at(1).userType() == QMetaType::QString)
        call.title = arguments.at(1).toString();
    if (arguments.size() > 2 && arguments.at(2).userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument options = arguments.at(2).value<QDBusArgument>();
        // The entries are read by hand, which works only for this exact layout, so the signature
        // is checked first.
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
                // Keeps the order in which the caller sent the options, repeated keys included.
                call.optionKeys.append(key);
            }
            options.endMap();
        }
    }
    // An option that is absent or of another type fails the signature test. It then leaves
    // hasFilters unset, but a wrongly typed one can still be found in options with the signature
    // it had.
    const Option filters = call.options.value(QStringLiteral("filters"));
    if (filters.signature == QLatin1String("a(sa(us))")) {
        call.hasFilters = true;
        call.filters = qdbus_cast<FakePortal::FilterList>(filters.value);
    }
    const Option currentFilter = call.options.value(QStringLiteral("current_filter"));
    if (currentFilter.signature == QLatin1String("(sa(us))")) {
        call.hasCurrentFilter = true;
        call.currentFilter = qdbus_cast<FakePortal::Filter>(currentFilter.value);
    }
    const Option token = call.options.value(QStringLiteral("handle_token"));
    if (token.signature == QLatin1String("s"))
        call.handleToken = token.value.toString();
    // The real portal makes up a token when it is given none.
    const QString effectiveToken = call.handleToken.isEmpty()
        ? QStringLiteral("fake%1").arg(m_nextPendingId)
        : call.handleToken;
    // handleToken is left empty when none was sent, so a test can see that. Only the path uses the
    // made-up one, such as "fake0" for the first call.
    call.predictedPath = FakePortal::predictedRequestPath(call.sender, effectiveToken);

    const Behaviour behaviour
        = m_queuedBehaviours.isEmpty() ? m_defaultBehaviour : m_queuedBehaviours.dequeue();

    const int pendingId = m_nextPendingId++;
    Pending pending;
    pending.call = message;
    pending.behaviour = behaviour;
    pending.predictedPath = call.predictedPath;
    // With requestPath set, the reply names another path than the one the client worked out
    // beforehand.
    pending.path = behaviour.requestPath.isEmpty() ? call.predictedPath : behaviour.requestPath;
    if (m_recording) {
        call.message = message;
        // The size before the append is the index the call is about to get.
        pending.callIndex = m_calls.size();
        m_calls.append(call);
        m_pendingOfCall.insert(pending.callIndex, pendingId);
    }
    // Stored before the signal goes out, so a test that reacts to callReceived can already refer
    // to the call by its index.
    m_pending.insert(pendingId, pending);
    if (pending.callIndex >= 0)
        Q_EMIT callReceived(pending.callIndex);

    // The caller gets no reply from the portal. The call is already recorded and announced by now.
    if (behaviour.leaveBus == LeaveBus::InsteadOfReply) {
        m_pending.remove(pendingId);
        leaveBus();
        return;
    }

    const int generation = m_generation;
    // Without a delay the step runs at once, inside handleCall(), and so is covered by the flush
    // that follows. With one, the timer compares generations: if the portal leaves 20 ms into a 50
    // ms delay, the timer still fires but does nothing, even if the portal has started again.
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

    // The delays add up here: with a response delay of 20 ms and a reply delay of 30 ms, the
    // Response goes out after 20 ms and the reply after 50 ms. respond() sees that no reply was
    // sent and leaves the entry for answer() to finish.
    if (behaviour.responseTiming == ResponseTiming::BeforeReply) {
        later(behaviour.responseDelayMs, [this, pendingId, later, behaviour] {
            respond(pendingId);
            later(behaviour.replyDelayMs, [this, pendingId] { answer(pendingId); });
        });
        return;
    }
    // In every other case the reply comes first, and answer() sees to any Response itself.
    later(behaviour.replyDelayMs, [this, pendingId] { answer(pendingId); });
}

void FakePortalService::answer(int pendingId)
{
    if (!m_onBus || !m_pending.contains(pendingId))
        return;
    // A reference into the hash, so that setting replied lasts. It and behaviour must not be used
    // once the entry has been removed.
    Pending &pending = m_pending[pendingId];
    if (pending.replied)
        return;
    const Behaviour &behaviour = pending.behaviour;

    QDBusMessage reply;
    bool named = false;
    switch (behaviour.reply) {
    // Leaves replied false and the entry in place, which is what lets releaseReply() answer later.
    // A Response due after the reply is not scheduled either.
    case Reply::Never:
        return;
    case Reply::Path:
        reply = pending.call.createReply(QVariant::fromValue(QDBusObjectPath(pending.path)));
        named = true;
        break;
    case Reply::Error:
        reply = pending.call.createErrorReply(behaviour.errorName, behaviour.errorMessage);
        break;
    // Without arguments of its own, the behaviour sends the right path as a plain string:
    // signature "s" where an object path, "o", is expected.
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
    // Only a reply that named a path sets requestPath; for other calls sendResponse() falls back
    // to the predicted one.
    if (named && pending.callIndex >= 0 && pending.callIndex < m_calls.size())
        m_calls[pending.callIndex].requestPath = pending.path;
    // The bus has taken the name away before the reply is sent, so the reply comes from a
    // connection that no longer owns it.
    if (behaviour.leaveBus == LeaveBus::NameGivenUpBeforeReply)
        connection().interface()->unregisterService(QLatin1String(portalService));
    connection().send(reply);

    // The flush gets the reply out before the connection closes. No Response follows here,
    // whatever responseTiming says.
    if (behaviour.leaveBus == LeaveBus::AfterReply
        || behaviour.leaveBus == LeaveBus::NameGivenUpBeforeReply) {
        flush();
        m_pending.remove(pendingId);
        leaveBus();
        return;
    }
    // The Response was sent before the reply or is not wanted, so only the closing steps are left.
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

void FakePortalService::respond(int pendingId)
{
    if (!m_onBus || !m_pending.contains(pendingId))
        return;
    // A copy, because afterResponse() may remove the entry.
    const Pending pending = m_pending.value(pendingId);
    const Behaviour &behaviour = pending.behaviour;
    // responseOnPredictedPath wins over responsePath, which wins over the path the reply named.
    QString path = behaviour.responsePath.isEmpty() ? pending.path : behaviour.responsePath;
    if (behaviour.responseOnPredictedPath)
        path = pending.predictedPath;
    // A request the client has closed gets no Response. The test is on the path the signal would
    // use, and the call is still finished below.
    if (!m_closedPaths.contains(path)) {
        // responseArguments replaces both the response code and the results, so a test can send a
        // Response of any shape.
        const QVariantList arguments = behaviour.responseArguments.isEmpty()
            ? QVariantList { behaviour.response, behaviour.results }
            : behaviour.responseArguments;
        // A count of 0 sends nothing; 2 sends the same Response twice.
        for (int i = 0; i < behaviour.responseCount; ++i)
            emitResponse(pending.call.service(), path, arguments, behaviour.responseSender,
                behaviour.responseAddress);
    }
    // Not yet replied means the Response went first; answer() then does the closing steps.
    if (pending.replied)
        afterResponse(pendingId);
}

void FakePortalService::afterResponse(int pendingId)
{
    // Copied first, since the entry may be removed before leaveBus is looked at.
    const Behaviour behaviour = m_pending.value(pendingId).behaviour;
    // Kept for releaseReply() and sendResponse() until the record is cleared.
    if (m_pending.value(pendingId).callIndex < 0)
        m_pending.remove(pendingId);
    // Also reached when no Response was sent, because the timing is None or the path was closed;
    // the portal leaves then too.
    if (behaviour.leaveBus == LeaveBus::AfterResponse) {
        flush();
        leaveBus();
    }
}

void FakePortalService::emitResponse(const QString &caller, const QString &path,
    const QVariantList &arguments, ResponseSender sender, ResponseAddress address)
{
    // A targeted signal goes to the caller alone, while a broadcast reaches any connection whose
    // match rules fit.
    QDBusMessage signal = address == ResponseAddress::Caller
        ? QDBusMessage::createTargetedSignal(
            caller, path, QLatin1String(requestInterface), QStringLiteral("Response"))
        : QDBusMessage::createSignal(
            path, QLatin1String(requestInterface), QStringLiteral("Response"));
    for (const QVariant &argument : arguments) {
        // One argument that cannot be sent drops the whole signal, with a warning in the test's
        // output.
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

void FakePortalService::flush()
{
    // The bus answers in order, so once it has answered this, all we sent before is out.
    connection().call(busCall(QStringLiteral("GetId"), QStringLiteral("org.freedesktop.DBus")));
}

bool FakePortalService::releaseReply(int callIndex)
{
    const auto it = m_pendingOfCall.constFind(callIndex);
    // Not found if the call was never recorded, the record was cleared, or the entry is gone.
    if (it == m_pendingOfCall.constEnd() || !m_pending.contains(*it))
        return false;
    Pending &pending = m_pending[*it];
    // Only a call held back with Reply::Never can be released, and only once.
    if (pending.replied || pending.behaviour.reply != Reply::Never)
        return false;
    // Changes this call's copy alone. answer() then goes its normal way, including a Response if
    // the behaviour wants one after the reply.
    pending.behaviour.reply = Reply::Path;
    answer(*it);
    return true;
}

void FakePortalService::sendResponse(int callIndex, uint response, const QVariantMap &results,
    ResponseSender sender, ResponseAddress address, const QString &path)
{
    if (callIndex < 0 || callIndex >= m_calls.size())
        return;
    const Call &call = m_calls.at(callIndex);
    QString target = path;
    // With no path given, the one named in the reply is used, or the predicted one if no reply has
    // named any.
    if (target.isEmpty())
        target = call.requestPath.isEmpty() ? call.predictedPath : call.requestPath;
    // Only the portal needs to be on the bus; the intruder has its own connection.
    if (sender == ResponseSender::Portal && !m_onBus)
        return;
    // Closed paths are not checked here, unlike in respond(), so a test can send a late Response
    // to a request already closed.
    emitResponse(call.sender, target, { response, results }, sender, address);
}

void FakePortalService::handleClose(const QDBusMessage &message)
{
    if (!m_onBus)
        return;
    // Recorded before anything is decided, so refused and unanswered Close calls count too. The
    // time is in milliseconds on the monotonic clock.
    m_closes.append({ message.path(), message.service(),
        QDeadlineTimer::current(Qt::PreciseTimer).deadline() });
    // With leaveBusAtClose(2) the first Close takes the count to 1 and is handled as usual; the
    // second takes it to 0, and the portal leaves without replying.
    if (m_closesBeforeLeaving > 0 && --m_closesBeforeLeaving == 0) {
        Q_EMIT closeReceived(m_closes.size() - 1);
        leaveBus();
        return;
    }
    if (m_closesToRefuse > 0) {
        // As the real portal answers a Close that its backend cannot take yet.
        --m_closesToRefuse;
        // The path is not marked closed, so the request lives on: after refuseCloses(1) the first
        // Close fails and the next one is accepted.
        connection().send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                QStringLiteral("Object does not exist at path %1").arg(message.path())));
        Q_EMIT closeReceived(m_closes.size() - 1);
        return;
    }
    m_closedPaths.insert(message.path(), true);
    // A caller that asked for no reply gets none.
    if (message.isReplyRequired())
        connection().send(message.createReply());
    Q_EMIT closeReceived(m_closes.size() - 1);
}

FakePortal::FakePortal(const QString &address, QObject *parent) : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("fake portal"));
    // Created without a parent, because Qt does not move an object that has one to another thread.
    m_service = new FakePortalService(this, address);
    m_service->moveToThread(&m_thread);
    // Queued: the signals reach the thread that made this object.
    connect(m_service, &FakePortalService::callReceived, this, &FakePortal::callReceived);
    connect(m_service, &FakePortalService::closeReceived, this, &FakePortal::closeReceived);
    m_thread.start();
}

FakePortal::~FakePortal()
{
    // Done while the thread still runs its event loop, since the job is handed over through it.
    onPortalThread([this] { m_service->leaveBus(); });
    // Deleted on its own thread as that thread ends.
    m_service->deleteLater();
    m_thread.quit();
    // The service calls back into this object through m_owner, so the thread must have ended
    // before the members go.
    m_thread.wait();
}

// Runs the job on the portal's thread and returns when it is done, which is why the callers'
// lambdas may capture locals by reference.
template <typename Job> void FakePortal::onPortalThread(Job job) const
{
    // A blocking call queued to the current thread would wait for itself for ever.
    if (QThread::currentThread() == &m_thread) {
        job();
        return;
    }
    QMetaObject::invokeMethod(m_service, job, Qt::BlockingQueuedConnection);
}

void FakePortal::callHandled()
{
    // m_handled is written on the portal's thread and read on the waiting one, so it has its own
    // lock.
    QMutexLocker lock(&m_handledLock);
    ++m_handled;
    m_handledChanged.wakeAll();
}

bool FakePortal::start(Takeover takeover)
{
    bool started = false;
    onPortalThread([&] { started = m_service->start(takeover); });
    return started;
}

bool FakePortal::isOnBus() const
{
    bool onBus = false;
    onPortalThread([&] { onBus = m_service->m_onBus; });
    return onBus;
}

bool FakePortal::ownsName() const
{
    bool owns = false;
    onPortalThread([&] { owns = m_service->ownsName(); });
    return owns;
}

void FakePortal::leaveBus()
{
    onPortalThread([this] { m_service->leaveBus(); });
}

QDBusConnection FakePortal::connection() const
{
    // Needs no hop to the portal's thread: only the connection name is read, and that is fixed in
    // the constructor.
    return m_service->connection();
}

QDBusConnection FakePortal::intruder()
{
    // QDBusConnection has no default constructor, so an unconnected one is made to be assigned to.
    QDBusConnection bus(QString {});
    onPortalThread([&] { bus = m_service->intruder(); });
    return bus;
}

QString FakePortal::uniqueName() const
{
    QString name;
    onPortalThread([&] { name = m_service->m_uniqueName; });
    return name;
}

void FakePortal::setDefaultBehaviour(const Behaviour &behaviour)
{
    onPortalThread([&] { m_service->m_defaultBehaviour = behaviour; });
}

FakePortal::Behaviour FakePortal::defaultBehaviour() const
{
    Behaviour behaviour;
    onPortalThread([&] { behaviour = m_service->m_defaultBehaviour; });
    return behaviour;
}

void FakePortal::enqueueBehaviour(const Behaviour &behaviour)
{
    onPortalThread([&] { m_service->m_queuedBehaviours.enqueue(behaviour); });
}

// Returns a copy taken between two jobs of the portal's thread; later calls do not show in it.
QVector<FakePortal::Call> FakePortal::calls() const
{
    QVector<Call> calls;
    onPortalThread([&] { calls = m_service->m_calls; });
    return calls;
}

int FakePortal::callCount() const
{
    int count = 0;
    onPortalThread([&] { count = m_service->m_calls.size(); });
    return count;
}

FakePortal::Call FakePortal::lastCall() const
{
    Call call;
    onPortalThread([&] {
        // With nothing recorded, the caller gets an empty Call.
        if (!m_service->m_calls.isEmpty())
            call = m_service->m_calls.last();
    });
    return call;
}

QVector<FakePortal::CloseCall> FakePortal::closes() const
{
    QVector<CloseCall> closes;
    onPortalThread([&] { closes = m_service->m_closes; });
    return closes;
}

int FakePortal::closeCount() const
{
    int count = 0;
    onPortalThread([&] { count = m_service->m_closes.size(); });
    return count;
}

void FakePortal::refuseCloses(int count)
{
    // Sets the number rather than adding to it, so 0 ends the refusing.
    onPortalThread([&] { m_service->m_closesToRefuse = count; });
}

void FakePortal::leaveBusAtClose(int count)
{
    onPortalThread([&] { m_service->m_closesBeforeLeaving = count; });
}

void FakePortal::clearRecord()
{
    onPortalThread([this] { m_service->clearRecord(); });
}

void FakePortal::setRecording(bool record)
{
    onPortalThread([&] { m_service->m_recording = record; });
}

// Counts the calls handled since this object was made: clearRecord() does not reset the number,
// and unrecorded calls are included.
bool FakePortal::waitForHandledCalls(int count, int msecs)
{
    const QDeadlineTimer deadline(msecs);
    QMutexLocker lock(&m_handledLock);
    // Each handled call wakes the waiter, so with a count of 3 it goes back to sleep after the
    // first two. After a timeout the number is looked at once more, in case the last call came
    // just then.
    while (m_handled < count) {
        if (!m_handledChanged.wait(&m_handledLock, deadline))
            return m_handled >= count;
    }
    return true;
}

bool FakePortal::sync(const QDBusConnection &via)
{
    const QDBusMessage marker = QDBusMessage::createMethodCall(QLatin1String(portalService),
        QLatin1String(portalPath), QLatin1String(fileChooserInterface), QLatin1String(syncMember));
    QDBusConnection bus = via;
    QDBusPendingCallWatcher watcher(bus.asyncCall(marker));
    // Waits with the event loop running, which the watcher needs to finish. False means a timeout
    // or an error, such as no portal on the bus.
    return QTest::qWaitFor([&watcher]() { return watcher.isFinished(); }) && !watcher.isError();
}

bool FakePortal::releaseReply(int callIndex)
{
    bool released = false;
    onPortalThread([&] { released = m_service->releaseReply(callIndex); });
    return released;
}

void FakePortal::sendResponse(int callIndex, uint response, const QVariantMap &results,
    ResponseSender sender, ResponseAddress address, const QString &path)
{
    onPortalThread(
        [&] { m_service->sendResponse(callIndex, response, results, sender, address, path); });
}

QDebug operator<<(QDebug debug, const FakePortal::FilterRule &rule)
{
    // Restores the caller's spacing when the function returns, so nospace() does not leak into the
    // rest of the line.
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
    // QtTest frees the text with delete[], and qstrdup() allocates to match.
    return qstrdup(text.toUtf8().constData());
}

#include "fakeportal.moc"
