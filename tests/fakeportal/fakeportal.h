// SPDX-FileCopyrightText: 2026 The qxdgdesktopportal authors
// SPDX-License-Identifier: MIT

#ifndef FAKEPORTAL_H
#define FAKEPORTAL_H

#include <QtCore/QDebug>
#include <QtCore/QMap>
#include <QtCore/QMetaType>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QVariant>
#include <QtCore/QVector>
#include <QtCore/QWaitCondition>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

class FakePortalService;

// A stand-in for the file chooser of the desktop portal, for tests and benchmarks.
//
// It runs on a bus connection of its own (never the application's session-bus connection),
// so every call and signal crosses the bus daemon as with the real portal. It owns
// org.freedesktop.portal.Desktop, serves org.freedesktop.portal.FileChooser OpenFile and
// SaveFile at /org/freedesktop/portal/desktop and org.freedesktop.portal.Request Close on
// every path below it, records what arrives exactly as it was read from the wire, and answers
// as its Behaviour says.
//
// Typical use, after the application's session bus is up:
//
//     FakePortal portal;
//     QVERIFY(portal.start());
//     FakePortal::Behaviour answer;
//     answer.results = FakePortal::urisResult({ QStringLiteral("file:///tmp/a.txt") });
//     portal.setDefaultBehaviour(answer);        // or portal.enqueueBehaviour(answer)
//     ... show a dialog ...
//     QTRY_COMPARE(portal.calls().size(), 1);
//     QCOMPARE(portal.calls().first().member, QStringLiteral("OpenFile"));
//
// It runs in a thread of its own, so that it answers while the application's thread is busy
// (or held, see SendHold): a Response can be on the bus before show() has returned. Its
// methods may be called from any thread; each one runs on the portal's thread and returns
// once it has, and the signals reach receivers in the thread that made the object. Delays
// are timers of the portal's thread.
//
// Ordering: what one connection sends reaches the application in that order, and a Response
// from the intruder is on the bus before the call that sends it returns. So once a later
// dialog, answered at once, has ended, the application has handled everything sent before it
// (without delay); tests use this instead of waiting for something not to happen.
//
// The match rules of a connection (matchRuleCount) show subscriptions that outlive a dialog.
class FakePortal : public QObject
{
    Q_OBJECT

public:
    // One rule of a "filters" entry, as read from a(sa(us)).
    struct FilterRule
    {
        uint kind = 0;
        QString pattern;
        bool operator==(const FilterRule &other) const
        {
            return kind == other.kind && pattern == other.pattern;
        }
    };
    struct Filter
    {
        QString name;
        QVector<FilterRule> rules;
        bool operator==(const Filter &other) const
        {
            return name == other.name && rules == other.rules;
        }
    };
    typedef QVector<Filter> FilterList;

    // One entry of the options a{sv}: the variant's D-Bus signature and its value as QtDBus
    // read it (bool for "b", QString for "s", QByteArray for "ay", ...; a QDBusArgument for
    // other container types).
    struct Option
    {
        QString signature;
        QVariant value;
    };

    // An OpenFile or SaveFile call as it arrived.
    struct Call
    {
        QString member; // "OpenFile" or "SaveFile"
        QString signature; // of the whole message, "ssa{sv}" when well formed
        QString sender; // the caller's unique name
        QString parentWindow; // first argument, when it is a string
        QString title; // second argument, when it is a string
        QMap<QString, Option> options; // empty unless the third argument is a{sv}
        QStringList optionKeys; // the keys in wire order, repeats included
        bool hasFilters = false; // "filters" was present with the signature a(sa(us))
        FilterList filters; // decoded "filters"
        bool hasCurrentFilter = false; // "current_filter" was present with the signature (sa(us))
        Filter currentFilter; // decoded "current_filter"
        QString handleToken; // "handle_token", when it is a string
        QString predictedPath; // request path derived from sender and handle token
        QString requestPath; // the path this portal answered with (empty: not yet or never)
        QDBusMessage message; // the call itself

        bool hasOption(const QString &key) const { return options.contains(key); }
        QString optionSignature(const QString &key) const { return options.value(key).signature; }
        QVariant optionValue(const QString &key) const { return options.value(key).value; }
    };

    // A Request.Close call.
    struct CloseCall
    {
        QString path;
        QString sender;
        qint64 receivedMs = 0; // when it arrived, on the monotonic clock
    };

    enum class Reply {
        Path, // the request's object path
        Error, // errorName / errorMessage
        WrongSignature, // wrongReplyArguments instead of the path (default: the path as a string)
        ExtraArguments, // the path followed by extraReplyArguments
        Never, // keep the call unanswered; releaseReply() answers it later as Path
    };

    enum class ResponseTiming {
        None, // no Response at all
        AfterReply, // the real portal's order
        BeforeReply, // the Response is on the wire before the reply
    };

    enum class ResponseSender {
        Portal, // this portal's own connection
        Intruder, // another connection on the bus that does not own the portal's name
    };

    enum class ResponseAddress {
        Caller, // a signal addressed to the caller alone, as the real portal sends it
        Broadcast, // an ordinary broadcast signal
    };

    enum class LeaveBus {
        Stay,
        InsteadOfReply, // leave as soon as the call arrives, without answering it
        AfterReply, // answer, then leave before any Response
        AfterResponse, // answer and respond, then leave
        // Give the name up, then answer, then leave: the caller sees the owner go before the
        // reply arrives.
        NameGivenUpBeforeReply,
    };

    enum class Takeover {
        Never, // fails if somebody owns the name
        Replace, // one NameOwnerChanged, from the owner before to this portal
        Queue, // waits in the bus's queue for the name: it is ours once the owner before goes
    };

    struct Behaviour
    {
        Reply reply = Reply::Path;
        int replyDelayMs = 0; // > 0: answer after that many milliseconds
        QString errorName = QStringLiteral("org.freedesktop.portal.Error.Failed");
        QString errorMessage = QStringLiteral("refused by the fake portal");
        QVariantList wrongReplyArguments; // Reply::WrongSignature; empty: the path as a string
        QVariantList extraReplyArguments = { QStringLiteral("extra") }; // Reply::ExtraArguments
        QString requestPath; // the path to answer with; empty: the predicted one, as the portal

        ResponseTiming responseTiming = ResponseTiming::AfterReply;
        int responseDelayMs = 0; // > 0: the Response goes that long after the reply/call
        uint response = 0;
        QVariantMap results; // see urisResult()
        QVariantList responseArguments; // non-empty: sent instead of (response, results)
        int responseCount = 1; // 2: the same Response twice
        ResponseSender responseSender = ResponseSender::Portal;
        ResponseAddress responseAddress = ResponseAddress::Caller;
        QString responsePath; // empty: the path answered with (predicted one if no reply)
        bool responseOnPredictedPath = false; // the predicted path, whatever the reply named

        LeaveBus leaveBus = LeaveBus::Stay;
    };

    // Replies and sends the Response given, with results.
    static Behaviour answering(uint response, const QVariantMap &results = QVariantMap());
    // Replies with the request path and sends no Response.
    static Behaviour waiting();
    // "answer at once, Response 0 with these URIs"
    static QVariantMap urisResult(const QStringList &uris);
    // A filter of glob patterns, as a name filter is sent.
    static Filter glob(const QString &name, const QStringList &patterns);
    // A filter as a results entry, sent as (sa(us)) as the portal's "current_filter".
    static QVariant filterValue(const Filter &filter);
    // The request path the real portal derives from a caller's unique name and its token.
    static QString predictedRequestPath(const QString &uniqueName, const QString &handleToken);

    // The count of match rules that the bus holds for uniqueName (dbus-daemon's
    // org.freedesktop.DBus.Debug.Stats), asked over via; -1 when the bus does not tell.
    static int matchRuleCount(const QDBusConnection &via, const QString &uniqueName);
    // The match rules themselves, for a readable failure message.
    static QStringList matchRules(const QDBusConnection &via, const QString &uniqueName);

    // address: the bus to join; empty means $DBUS_SESSION_BUS_ADDRESS.
    explicit FakePortal(const QString &address = QString(), QObject *parent = nullptr);
    ~FakePortal() override;

    // Joins the bus, registers the object and takes the portal's name (a later portal may take
    // it over). False on any failure.
    bool start(Takeover takeover = Takeover::Never);
    // Whether this portal's connection owns the portal's name now.
    bool ownsName() const;
    bool isOnBus() const;
    // Leaves the bus now; the name is released with the connection. Pending timers are void.
    void leaveBus();

    // Do not keep the connection objects: leaveBus() closes the connection only once no
    // QDBusConnection refers to it any more.
    QDBusConnection connection() const;
    // The intruder's connection (made on first use), for signals from a stranger.
    QDBusConnection intruder();
    QString uniqueName() const;

    // The behaviour for calls with no queued behaviour of their own.
    void setDefaultBehaviour(const Behaviour &behaviour);
    Behaviour defaultBehaviour() const;
    // The next call takes the first queued behaviour, if any.
    void enqueueBehaviour(const Behaviour &behaviour);

    QVector<Call> calls() const;
    int callCount() const;
    Call lastCall() const;
    QVector<CloseCall> closes() const;
    int closeCount() const;
    // The next count Close calls are recorded and answered with an error, as the real portal
    // answers one that comes before its backend has set the dialog up.
    void refuseCloses(int count);
    // The count-th Close from now (1: the next one) is recorded and not answered: the portal
    // leaves the bus with it, and the bus answers it instead.
    void leaveBusAtClose(int count);
    // Forgets the record of calls and closes (not the behaviours).
    void clearRecord();
    // Drops the stored messages of the calls (a benchmark keeps no record).
    void setRecording(bool record);

    // From any thread: waits until count calls (recorded or not) have been handled since the
    // start; whatever the portal sent at once for them has reached the bus daemon by then.
    bool waitForHandledCalls(int count, int msecs);
    // Calls the portal over via and waits for its answer: every file chooser call sent over
    // via before it has been recorded by then. False when the portal does not answer.
    bool sync(const QDBusConnection &via);

    // Answers a call that was left unanswered (Reply::Never) with its request path and then
    // runs its Response plan as for Reply::Path. False when there is nothing to release.
    bool releaseReply(int callIndex);
    // Sends a Response for the call on the path it was answered with (or the predicted one),
    // now, whatever its behaviour said.
    void sendResponse(int callIndex, uint response, const QVariantMap &results = QVariantMap(),
        ResponseSender sender = ResponseSender::Portal,
        ResponseAddress address = ResponseAddress::Caller, const QString &path = QString());

Q_SIGNALS:
    void callReceived(int callIndex);
    void closeReceived(int closeIndex);

private:
    friend class FakePortalService;
    // Runs job on the portal's thread and waits for it.
    template <typename Job> void onPortalThread(Job job) const;
    void callHandled();

    QThread m_thread;
    FakePortalService *m_service = nullptr;
    QMutex m_handledLock;
    QWaitCondition m_handledChanged;
    int m_handled = 0;
};

Q_DECLARE_METATYPE(FakePortal::FilterRule)
Q_DECLARE_METATYPE(FakePortal::Filter)
Q_DECLARE_METATYPE(FakePortal::FilterList)
Q_DECLARE_METATYPE(FakePortal::Behaviour)

class QDBusArgument;
QDBusArgument &operator<<(QDBusArgument &argument, const FakePortal::FilterRule &rule);
const QDBusArgument &operator>>(const QDBusArgument &argument, FakePortal::FilterRule &rule);
QDBusArgument &operator<<(QDBusArgument &argument, const FakePortal::Filter &filter);
const QDBusArgument &operator>>(const QDBusArgument &argument, FakePortal::Filter &filter);

QDebug operator<<(QDebug debug, const FakePortal::FilterRule &rule);
QDebug operator<<(QDebug debug, const FakePortal::Filter &filter);

// Readable QCOMPARE failures for filter lists (found by argument-dependent lookup).
char *toString(const FakePortal::FilterList &filters);

#endif // FAKEPORTAL_H
