// SPDX-License-Identifier: MIT
#include "publisher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <time.h>

#include "readfrom.h"

namespace mqtt {

namespace {

using Clock = std::chrono::steady_clock;

// No CONNACK this long after the connection was made: the attempt failed.
const int kConnackTimeoutMs = 30000;
// Rows read from the journal at a time.
const int kReplayBatch = 256;
// How often rows that are not on disk yet are looked for (the journal commits once a second).
const int kReplayPollMs = 200;
// Looks in a row that find nothing new before the rows counted missing are given up.
const int kReplayGiveUp = 150;
// Kinds of unknown press that each get their warning.
const int kPressKinds = 32;
// In seconds. On a quiet line libmosquitto pings the broker at this pace, so a dead link is
// noticed even when there is no reading to send.
const int kKeepaliveS = 30;

// One flag for the whole process: mosquitto_lib_init() sets up global state and must run once,
// however many Publishers are started.
std::once_flag libraryInit;

// CPU time of the calling thread only. A difference means something only if both values were taken
// in the same thread, which is why run() and finish() read it in the worker and counts() just
// copies the result.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// libmosquitto's text for an error, as part of a sentence.
QString errorText(int rc)
{
    // The trailing full stops go because callers put more words behind this text.
    QString text = QString::fromUtf8(mosquitto_strerror(rc));
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// A text from outside (a payload, a broker's reason) as one short printable line.
QString printableLine(const QByteArray& bytes, int max = 40)
{
    // A UTF-8 character takes at most four bytes, so max * 4 bytes are enough for max characters
    // and a huge payload is not decoded whole. With max at 40, at most 160 bytes are looked at.
    QString text = QString::fromUtf8(bytes.left(max * 4)).left(max);
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QChar(0xFFFD);
    return bytes.size() > max ? text + QStringLiteral("…") : text;
}

} // namespace

// Shared by the callers' threads, the worker in run() and libmosquitto's loop thread, which runs
// the callbacks. A reading goes from queue to inflight and leaves on its acknowledgement. If it is
// pushed out of memory it becomes part of a range and comes back through replay() into retry; if
// the connection ends first, it goes from inflight back to retry. Publisher and worker each hold a
// shared_ptr to it, so it lives as long as the longer of the two.
struct Publisher::Impl
{
    struct Item
    {
        qint64 session = 0;
        qint64 seq = 0;
        bool journaled = false;
        bool fromJournal = false;
        record::Reading reading;
        qint64 order = 0; // sending order, to put unacknowledged ones back as they were
    };
    // Both ends are included: from 10 to 20 stands for 11 readings. emptyLooks counts looks in a
    // row that brought nothing, and goes back to 0 when rows are found.
    struct Range
    {
        qint64 session = 0;
        qint64 from = 0;
        qint64 to = 0;
        int emptyLooks = 0;
    };
    // Status, meta, discovery and press results. They are not readings: they are not entered in
    // inflight and take no place in the window.
    struct Outgoing
    {
        QString topic;
        QByteArray payload;
        bool retain = false;
    };

    explicit Impl(const Settings& s) : settings(s)
    {
        // A positive queueLimit wins; else the limit depends on whether a journal can give back
        // what memory drops.
        limit = s.queueLimit > 0 ? s.queueLimit
                                 : (s.journalPath.isEmpty() ? queueWithoutJournal : queueWithJournal);
        // 16 hex digits, padded with zeros, drawn once and kept for every reconnect. It has to
        // differ between running instances, since a broker closes the older of two connections
        // with the same client id.
        clientId = QStringLiteral("meterview-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    }

    const Settings settings;
    int limit = 0;
    QString clientId;

    mutable std::mutex mutex; // guards everything below, up to the worker's own state
    std::condition_variable wake;
    Publisher* owner = nullptr; // null once the Publisher is gone
    std::deque<Item> retry;     // sent, not acknowledged when the connection went: first again
    std::deque<Range> ranges;   // readings that only the journal holds now, oldest first
    std::deque<Item> queue;     // readings in memory, oldest first
    std::deque<Outgoing> outbox; // press results
    std::map<int, Item> inflight; // by message id
    std::map<int, int> earlyAcks; // acknowledgements that came before their id was noted
    // Covers the time in which publishItem() has released the mutex and the item is in none of the
    // containers.
    int pendingInflight = 0;      // handed to libmosquitto but not yet in inflight
    QString function, baseUnit, unit; // of the newest reading
    bool metaDirty = true;
    bool connected = false;  // CONNACK received and the connection open
    bool loopEnded = false;  // the connection is over: the loop thread can be joined
    bool justConnected = false;
    QString refusal;         // why the broker refused or dropped this connection
    QString lastLogError;    // libmosquitto's last error line (TLS reasons)
    bool stopping = false;
    bool done = false;       // the worker has finished
    Clock::time_point stopBy;
    int offlineMid = -1;     // the last "offline", sent on stopping
    bool offlineAcked = false;
    Counts counts;
    QString stateText = QStringLiteral("waiting: connecting");
    std::thread worker;

    // The worker's own.
    mosquitto* client = nullptr;
    // True from a successful connectOnce() to endConnection(). While it is true, client is set and
    // must be torn down before the next attempt.
    bool loopRunning = false;
    // connectedAt at its default value means that the current attempt has not been seen connected;
    // failed() relies on that and resets it.
    Clock::time_point connectStarted, connectedAt;
    // Drives the back-off. A connection that was merely made does not clear it; only one that
    // lasted stableMs does, in failed().
    int failures = 0;
    bool inOutage = false;       // an outage line was given and its end not yet
    bool flapping = false;       // connections keep ending soon after they are made
    Clock::time_point outageSince;
    qint64 lostAtOutage = 0;
    qint64 order = 0;
    bool oversizeSaid = false;
    bool lossSaid = false;
    QSet<int> refusalsSaid;
    QSet<QString> pressKindsSaid;
    // Used by the worker alone, so replay() can read through it without the mutex while add() goes
    // on.
    journal::ReadingsFrom journalReader;
    qint64 cpuStart = 0;

    // The signal is emitted with the mutex held, so the owner cannot go away in the middle. A
    // directly connected slot must not call back into the Publisher, since the mutex is not
    // recursive and the thread would block on itself.
    void say(const QString& text) // needs mutex
    {
        if (owner)
            emit owner->message(text);
    }
    // An unchanged text gives no signal, so repeated attempts that fail for the same reason stay
    // quiet.
    void setState(const QString& text) // needs mutex
    {
        if (text == stateText)
            return;
        stateText = text;
        if (owner)
            emit owner->stateChanged(text);
    }
    QString broker() const { return describe(settings.endpoint); }

    void run();
    // The functions that take the lock are entered and left with it held. Around calls into
    // libmosquitto and the journal it is released, because the callbacks take the same mutex;
    // whatever was read before such a call may have changed after it.
    void connectOnce(std::unique_lock<std::mutex>& lock);
    void endConnection(std::unique_lock<std::mutex>& lock);
    void failed(std::unique_lock<std::mutex>& lock, const QString& reason);
    bool sendSome(std::unique_lock<std::mutex>& lock);
    bool publishItem(std::unique_lock<std::mutex>& lock, Item item);
    bool replay(std::unique_lock<std::mutex>& lock);
    void publishControl(std::unique_lock<std::mutex>& lock);
    void finish(std::unique_lock<std::mutex>& lock);
    void evict(); // needs mutex
    void acknowledge(int mid, int reason); // needs mutex

    // obj is the Impl given to mosquitto_new(). The callbacks only note what happened and wake the
    // worker, which does the teardown and the reconnecting.
    static void onConnect(mosquitto*, void* obj, int rc, int, const mosquitto_property*);
    static void onDisconnect(mosquitto*, void* obj, int rc, const mosquitto_property*);
    static void onPublish(mosquitto*, void* obj, int mid, int reason, const mosquitto_property*);
    static void onMessage(mosquitto*, void* obj, const mosquitto_message* msg, const mosquitto_property*);
    static void onLog(mosquitto*, void* obj, int level, const char* text);
};

// Doubles from firstMs up to maxMs, for an attempt counted from 0. With 1000 and 30000, attempt 0
// gives 1000, attempt 3 gives 8000, and attempt 5 reaches 32000 and is cut to 30000. If maxMs is
// below firstMs, firstMs is the cap.
int Publisher::retryDelay(int attempt, int firstMs, int maxMs)
{
    // At least 1, or doubling would stay at 0 and the loop would run through all the attempts. 64
    // bits leave room for the one doubling that can go past maxMs.
    qint64 delay = qMax(1, firstMs);
    for (int i = 0; i < attempt && delay < maxMs; ++i)
        delay *= 2;
    return int(qMin<qint64>(delay, qMax(firstMs, maxMs)));
}

Publisher::Publisher(const Settings& settings, QObject* parent) : QObject(parent), d(std::make_shared<Impl>(settings))
{
    d->owner = this;
}

// If requestStop() was called earlier, its deadline stays in force and the 2000 ms here have no
// effect.
Publisher::~Publisher()
{
    stop(2000);
}

// A second call does nothing, and neither does a call after a stop: stopping is never cleared, so
// a stopped Publisher cannot be started again.
void Publisher::start()
{
    std::call_once(libraryInit, [] { mosquitto_lib_init(); });
    std::unique_lock<std::mutex> lock(d->mutex);
    if (d->worker.joinable() || d->stopping)
        return;
    // The thread captures its own shared_ptr, not this: after a detach in stop() the worker may
    // outlive the Publisher.
    std::shared_ptr<Impl> impl = d;
    d->worker = std::thread([impl] { impl->run(); });
}

// Only queues the reading and wakes the worker, so the caller does not wait for the network.
// Readings that come after the stop was requested are dropped without being counted.
void Publisher::add(const record::Reading& reading, qint64 session, qint64 seq, bool journaled)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    if (d->stopping)
        return;
    ++d->counts.added;
    // The meta message describes the newest reading, so it is sent again only when one of these
    // three changes.
    if (reading.function != d->function || reading.baseUnit != d->baseUnit || reading.unit != d->unit) {
        d->function = reading.function;
        d->baseUnit = reading.baseUnit;
        d->unit = reading.unit;
        d->metaDirty = true;
    }
    Impl::Item item;
    item.session = session;
    item.seq = seq;
    // Without a journal path replay() would have nothing to open, so such a reading must count as
    // lost when it is evicted, not become a range.
    item.journaled = journaled && !d->settings.journalPath.isEmpty();
    item.reading = reading;
    d->queue.push_back(std::move(item));
    // The new reading is already in, so it is the oldest that makes room. One eviction for each
    // add keeps the queue at the limit.
    if (int(d->queue.size()) > d->limit)
        d->evict();
    d->wake.notify_one();
}

void Publisher::pressDone(const QString& result)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    if (d->stopping || !d->settings.control)
        return;
    // Not retained: a result answers one press and must not reach someone who subscribes later.
    d->outbox.push_back({pressResultTopic(d->settings.prefix), result.toUtf8(), false});
    d->wake.notify_one();
}

// Returns at once; the worker drains what it can until the deadline. The first call sets the
// deadline and later ones leave it as it is.
void Publisher::requestStop(int deadlineMs)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    if (d->stopping)
        return;
    d->stopping = true;
    d->stopBy = Clock::now() + std::chrono::milliseconds(deadlineMs);
    d->wake.notify_all();
}

// Blocks until the worker has finished, at most about two seconds past the deadline: with 2000 ms
// that is some four seconds. Calling it again is harmless, since the thread handle is gone by
// then.
void Publisher::stop(int deadlineMs)
{
    requestStop(deadlineMs);
    std::unique_lock<std::mutex> lock(d->mutex);
    d->owner = nullptr; // no signal after this
    if (!d->worker.joinable())
        return;
    // A connect() to a host that never answers can outlast the deadline by far; the thread then
    // ends on its own, keeping what it uses alive.
    const bool ended = d->wake.wait_until(lock, d->stopBy + std::chrono::milliseconds(2000), [this] { return d->done; });
    // Taken out of Impl under the mutex, so a second stop() finds nothing to join. It also must
    // not stay there: destroying an Impl that holds a joinable std::thread would terminate the
    // program.
    std::thread worker = std::move(d->worker);
    lock.unlock();
    if (ended)
        worker.join();
    else
        worker.detach();
}

Publisher::Counts Publisher::counts() const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    Counts c = d->counts;
    // Derived on request, so it covers readings in queue, retry, inflight and ranges alike. With
    // 100 added, 90 acknowledged and 3 lost, 7 are waiting.
    c.waiting = c.added - c.acknowledged - c.lost;
    return c;
}

bool Publisher::isConnected() const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    return d->connected;
}

QString Publisher::stateText() const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    return d->stateText;
}

// Takes the oldest reading out of memory; the queue must not be empty. A journaled one is
// remembered by its numbers alone, any other is lost.
void Publisher::Impl::evict()
{
    Item& oldest = queue.front();
    if (oldest.journaled) {
        // Consecutive numbers of one session grow the last range: 5 to 7 followed by 8 becomes 5
        // to 8, so a long outage costs little memory. The session must match too, since the
        // sequence starts again with each session.
        if (!ranges.empty() && ranges.back().session == oldest.session && ranges.back().to + 1 == oldest.seq)
            ranges.back().to = oldest.seq;
        else
            ranges.push_back({oldest.session, oldest.seq, oldest.seq, 0});
    } else {
        ++counts.lost;
        // Said once per outage; run() clears the flag at the next connection.
        if (!lossSaid) {
            lossSaid = true;
            say(QStringLiteral("MQTT: the %1 readings that wait in memory for the broker are all it holds; older ones "
                               "are left out and counted")
                    .arg(limit));
        }
    }
    queue.pop_front();
}

void Publisher::Impl::acknowledge(int mid, int reason)
{
    // offlineMid stays -1 until finish() has sent the last message, so this cannot match before
    // then.
    if (mid == offlineMid) {
        offlineAcked = true;
        wake.notify_all();
        return;
    }
    auto it = inflight.find(mid);
    if (it == inflight.end()) {
        earlyAcks[mid] = reason;
        return;
    }
    // In MQTT 5 reason codes from 0x80 up are failures. 0x10, no matching subscribers, still
    // counts as acknowledged; 0x87, not authorized, counts as lost. A refused reading is not sent
    // again, and each reason is reported once.
    if (reason >= 0x80) {
        ++counts.lost;
        if (!refusalsSaid.contains(reason)) {
            refusalsSaid.insert(reason);
            say(QStringLiteral("MQTT: the broker refused a reading: %1; such readings are left out")
                    .arg(QString::fromUtf8(mosquitto_reason_string(reason))));
        }
    } else {
        ++counts.acknowledged;
        if (it->second.fromJournal)
            ++counts.fromJournal;
    }
    inflight.erase(it);
    // A place in the window is free again, so the worker may send the next reading.
    wake.notify_one();
}

// Runs in the loop thread. justConnected tells the worker to do once what each connection needs:
// announce itself, subscribe and publish the meta message.
void Publisher::Impl::onConnect(mosquitto*, void* obj, int rc, int, const mosquitto_property*)
{
    auto* self = static_cast<Impl*>(obj);
    std::unique_lock<std::mutex> lock(self->mutex);
    if (rc == 0) {
        self->connected = true;
        self->justConnected = true;
    } else {
        self->refusal = QStringLiteral("the broker refused the login: %1").arg(QString::fromUtf8(mosquitto_reason_string(rc)));
    }
    self->wake.notify_one();
}

void Publisher::Impl::onDisconnect(mosquitto* m, void* obj, int rc, const mosquitto_property*)
{
    auto* self = static_cast<Impl*>(obj);
    // Over for the loop too: the next attempt and its back-off are the worker's.
    mosquitto_disconnect(m);
    std::unique_lock<std::mutex> lock(self->mutex);
    // The first reason wins: a refused login noted by onConnect() is more telling than the closed
    // connection that follows. An rc of 0 means that this side asked for the disconnect, so there
    // is nothing to explain.
    if (self->refusal.isEmpty() && rc != 0) {
        if (!self->connected)
            self->refusal = rc == MOSQ_ERR_TLS && !self->lastLogError.isEmpty()
                                ? QStringLiteral("TLS: %1").arg(self->lastLogError)
                                : QStringLiteral("the broker closed the connection before it answered (%1)")
                                      .arg(self->settings.endpoint.tls ? QStringLiteral("is it a TLS port?")
                                                                       : QStringLiteral("a TLS port needs mqtts://"));
        else
            self->refusal = errorText(rc);
    }
    self->connected = false;
    // Only noted here: the loop thread cannot join itself, so the worker does the teardown in
    // endConnection().
    self->loopEnded = true;
    self->wake.notify_one();
}

void Publisher::Impl::onPublish(mosquitto*, void* obj, int mid, int reason, const mosquitto_property*)
{
    auto* self = static_cast<Impl*>(obj);
    std::unique_lock<std::mutex> lock(self->mutex);
    self->acknowledge(mid, reason);
}

void Publisher::Impl::onMessage(mosquitto*, void* obj, const mosquitto_message* msg, const mosquitto_property*)
{
    auto* self = static_cast<Impl*>(obj);
    // Copied with its length, because the payload carries no terminating zero and belongs to
    // libmosquitto.
    const QByteArray payload(static_cast<const char*>(msg->payload), msg->payloadlen);
    // " Hold\n" becomes "hold", so the names in settings.buttons have to be lower case to match.
    const QString word = QString::fromUtf8(payload).trimmed().toLower();
    std::unique_lock<std::mutex> lock(self->mutex);
    if (!self->settings.control || self->stopping || QString::fromUtf8(msg->topic) != pressTopic(self->settings.prefix))
        return;
    // A retained press would press the button again at every connect.
    if (!msg->retain && self->settings.buttons.contains(word)) {
        if (self->owner)
            emit self->owner->pressRequested(word);
        return;
    }
    // The \x01 in front keeps this key apart from a message whose text is simply "retained".
    const QString kind = msg->retain ? QStringLiteral("\x01retained") : word;
    // Each kind is reported once. With the limit at 32, the 33rd unknown word still gets a line,
    // which says that it is the last, and after that the size test keeps everything quiet.
    if (self->pressKindsSaid.contains(kind) || self->pressKindsSaid.size() > kPressKinds)
        return;
    self->pressKindsSaid.insert(kind);
    const QString topic = pressTopic(self->settings.prefix);
    if (msg->retain)
        self->say(QStringLiteral("MQTT: ignored a retained message on %1: a press is never retained").arg(topic));
    else if (self->pressKindsSaid.size() > kPressKinds)
        self->say(QStringLiteral("MQTT: ignored \"%1\" on %2; further unknown presses are not reported")
                      .arg(printableLine(payload), topic));
    else
        self->say(QStringLiteral("MQTT: ignored \"%1\" on %2: not a button (%3)")
                      .arg(printableLine(payload), topic, self->settings.buttons.join(QStringLiteral(", "))));
}

// May run in the worker as well as in the loop thread, as libmosquitto logs from inside its calls.
// This is one more reason to call it without the mutex.
void Publisher::Impl::onLog(mosquitto*, void* obj, int level, const char* text)
{
    if (level != MOSQ_LOG_ERR || !text)
        return;
    auto* self = static_cast<Impl*>(obj);
    QString line = QString::fromUtf8(text);
    const bool tls = line.startsWith(QLatin1String("OpenSSL Error"));
    // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed": the last part says it.
    const int at = line.lastIndexOf(QLatin1String("::"));
    if (tls && at >= 0)
        line = line.mid(at + 2);
    std::unique_lock<std::mutex> lock(self->mutex);
    // Keeps the first error since connectOnce() cleared it; later lines of the same failure do not
    // replace it.
    if (self->lastLogError.isEmpty())
        self->lastLogError = line;
    // A handshake that fails ends the loop without a disconnect callback: the attempt is over.
    if (tls && !self->connected && !self->loopEnded) {
        if (self->refusal.isEmpty())
            self->refusal = QStringLiteral("TLS: %1").arg(line);
        // Without this the worker would wait for the CONNACK timeout and then report no answer
        // instead of the TLS reason.
        self->loopEnded = true;
        self->wake.notify_one();
    }
}

// Makes a new client for each attempt. Success means only that the connection is open and the loop
// runs; the broker's answer comes later through onConnect(). On failure the client is destroyed,
// failed() is told and loopRunning stays false.
void Publisher::Impl::connectOnce(std::unique_lock<std::mutex>& lock)
{
    // Cleared before the loop starts, not after: by the time the lock is taken again the loop
    // thread may already have connected or failed, and clearing then would lose it.
    refusal.clear();
    lastLogError.clear();
    loopEnded = false;
    connected = false;
    lock.unlock();
    const QByteArray id = clientId.toUtf8();
    // A clean session: the broker keeps nothing between connections. Unacknowledged readings are
    // sent again from retry, and the press topic is subscribed anew each time.
    mosquitto* m = mosquitto_new(id.constData(), true, this);
    QString error;
    int rc = m ? MOSQ_ERR_SUCCESS : MOSQ_ERR_NOMEM;
    if (m) {
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        // A reading is a small packet: sent at once, not held back for the next one.
        mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_v5_callback_set(m, &Impl::onConnect);
        mosquitto_disconnect_v5_callback_set(m, &Impl::onDisconnect);
        mosquitto_publish_v5_callback_set(m, &Impl::onPublish);
        mosquitto_message_v5_callback_set(m, &Impl::onMessage);
        mosquitto_log_callback_set(m, &Impl::onLog);
        // The loop never tries again by itself: onDisconnect ends it first.
        mosquitto_reconnect_delay_set(m, 3600, 3600, false);
        const QByteArray status = statusTopic(settings.prefix).toUtf8();
        // The will travels in the connect packet, so it must be set before connecting. The broker
        // publishes it, retained, if this client vanishes; 7 is the length of "offline".
        rc = mosquitto_will_set_v5(m, status.constData(), 7, "offline", 1, true, nullptr);
        if (rc == MOSQ_ERR_SUCCESS && !settings.endpoint.user.isEmpty()) {
            const QByteArray user = settings.endpoint.user.toUtf8();
            const QByteArray password = settings.password.toUtf8();
            // An empty password is passed as null, which sends a user name without any password
            // rather than one of length zero.
            rc = mosquitto_username_pw_set(m, user.constData(), settings.password.isEmpty() ? nullptr : password.constData());
        }
        if (rc == MOSQ_ERR_SUCCESS && settings.endpoint.tls) {
            // The broker's certificate is always checked, against the file given or the system's store.
            if (settings.caFile.isEmpty()) {
                rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            } else {
                const QByteArray ca = settings.caFile.toLocal8Bit();
                rc = mosquitto_tls_set(m, ca.constData(), nullptr, nullptr, nullptr, nullptr);
                if (rc != MOSQ_ERR_SUCCESS)
                    error = QStringLiteral("cannot use the CA file %1: %2").arg(settings.caFile, errorText(rc));
            }
            if (rc == MOSQ_ERR_SUCCESS)
                rc = mosquitto_tls_opts_set(m, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr);
            // Keeps the check that the certificate was issued for the host being connected to.
            if (rc == MOSQ_ERR_SUCCESS)
                rc = mosquitto_tls_insecure_set(m, false);
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            const QByteArray host = settings.endpoint.host.toUtf8();
            errno = 0;
            // Looks up the host and connects before it returns, which can take long; add() and
            // counts() must not wait for it, hence no mutex here.
            rc = mosquitto_connect_bind_v5(m, host.constData(), settings.endpoint.port, kKeepaliveS, nullptr, nullptr);
            // Saved at once, since any later library call may overwrite errno.
            const int err = errno;
            if (rc == MOSQ_ERR_ERRNO)
                error = QString::fromLocal8Bit(std::strerror(err));
            else if (rc == MOSQ_ERR_EAI)
                error = QStringLiteral("cannot find the host %1").arg(settings.endpoint.host);
        }
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_start(m);
    }
    if (rc != MOSQ_ERR_SUCCESS && error.isEmpty())
        error = errorText(rc);
    lock.lock();
    if (rc != MOSQ_ERR_SUCCESS) {
        if (!lastLogError.isEmpty() && rc == MOSQ_ERR_TLS)
            error = QStringLiteral("TLS: %1").arg(lastLogError);
        lock.unlock();
        mosquitto_destroy(m);
        lock.lock();
        failed(lock, error);
        return;
    }
    client = m;
    loopRunning = true;
    // The CONNACK timeout runs from here, so the time spent in the lookup and the connect does not
    // count against it.
    connectStarted = Clock::now();
}

// Needs a client whose loop was started. The order matters: the disconnect makes the loop thread
// end, the stop joins it, and only then can the client be destroyed. The mutex is released because
// that thread may be waiting for it in a callback.
void Publisher::Impl::endConnection(std::unique_lock<std::mutex>& lock)
{
    mosquitto* m = client;
    lock.unlock();
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    lock.lock();
    client = nullptr;
    loopRunning = false;
    connected = false;
    pendingInflight = 0;
    // Message ids belong to the old client; the next one hands out the same numbers again.
    earlyAcks.clear();
    // What the broker did not acknowledge goes again, in the order it went.
    std::vector<Item> back;
    for (auto& [mid, item] : inflight)
        back.push_back(std::move(item));
    inflight.clear();
    // Sorted newest first because each goes to the front: 9, 8, 7 pushed in turn leave 7, 8, 9,
    // ahead of what retry already held. The map's own order will not do, as message ids wrap
    // around.
    std::sort(back.begin(), back.end(), [](const Item& a, const Item& b) { return a.order > b.order; });
    for (Item& item : back)
        retry.push_front(std::move(item));
}

// Counts the attempt or connection as failed and says so at most once per outage. A connection
// that lasted stableMs starts the count afresh; one that ended sooner is flapping and lets the
// back-off keep growing.
void Publisher::Impl::failed(std::unique_lock<std::mutex>&, const QString& reason)
{
    const auto now = Clock::now();
    const bool wasUp = connectedAt != Clock::time_point();
    const bool wasStable = wasUp && now - connectedAt >= std::chrono::milliseconds(settings.stableMs);
    connectedAt = Clock::time_point();
    if (wasStable) {
        failures = 0;
        flapping = false;
    }
    setState(QStringLiteral("waiting: %1").arg(reason));
    if (!stopping) {
        if (wasUp && !wasStable) {
            if (!flapping) {
                flapping = true;
                say(QStringLiteral("MQTT: the broker %1 ends each connection soon after it is made (%2); still trying")
                        .arg(broker(), reason));
            }
        } else if (!inOutage) {
            inOutage = true;
            outageSince = now;
            lostAtOutage = counts.lost;
            say(QStringLiteral("MQTT: cannot reach the broker %1: %2; readings wait%3")
                    .arg(broker(), reason,
                         settings.journalPath.isEmpty() ? QStringLiteral(" in memory") : QStringLiteral(" in the journal")));
        }
    }
    // Comes after the reset, so failures is at least 1 here. A drop after a stable connection
    // gives 1, and retryDelay(0) then yields the shortest wait.
    ++failures;
}

// Returns true when the reading is dealt with, sent or dropped, and false when sending should
// pause; the reading is then back at the front of retry, with its place kept.
bool Publisher::Impl::publishItem(std::unique_lock<std::mutex>& lock, Item item)
{
    const QByteArray payload = readingPayload(item.reading, item.session, item.seq);
    const QByteArray topic = readingTopic(settings.prefix).toUtf8();
    mosquitto* m = client;
    ++pendingInflight;
    lock.unlock();
    int mid = 0;
    const int rc = mosquitto_publish_v5(m, &mid, topic.constData(), payload.size(), payload.constData(), 1, false, nullptr);
    lock.lock();
    --pendingInflight;
    // Sending it again would fail the same way, so it is counted as lost and true lets the next
    // one go.
    if (rc == MOSQ_ERR_OVERSIZE_PACKET) {
        ++counts.lost;
        if (!oversizeSaid) {
            oversizeSaid = true;
            say(QStringLiteral("MQTT: a reading of %1 bytes is larger than the broker %2 takes; such readings are left out")
                    .arg(payload.size())
                    .arg(broker()));
        }
        return true;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        retry.push_front(std::move(item));
        return false;
    }
    // Numbered at every send, so a reading sent twice is placed by its latest sending.
    item.order = ++order;
    // The loop thread can handle the acknowledgement before this thread has the mutex back. The
    // item is then entered first, so that acknowledge() finds it and counts it like any other.
    auto early = earlyAcks.find(mid);
    if (early != earlyAcks.end()) {
        const int reason = early->second;
        earlyAcks.erase(early);
        inflight.emplace(mid, std::move(item));
        acknowledge(mid, reason);
    } else {
        inflight.emplace(mid, std::move(item));
    }
    return true;
}

// Moves one batch from the oldest range into retry and returns whether it got any. Called only
// when retry is empty, so the rows keep their order.
bool Publisher::Impl::replay(std::unique_lock<std::mutex>& lock)
{
    Range& range = ranges.front();
    // A copy, since add() may extend the range while the journal is read without the mutex.
    const Range want = range;
    // No more rows than can be sent now: the rest stay in the journal instead of filling memory.
    const int room = window - int(inflight.size()) - pendingInflight;
    const QString path = settings.journalPath;
    lock.unlock();
    std::vector<Item> rows;
    bool ok = journalReader.isOpen() || journalReader.open(path);
    qint64 lastOnDisk = -1;
    if (ok) {
        ok = journalReader.read(want.session, want.from, want.to, qMin(room, kReplayBatch),
                                [&](qint64 seq, const journal::Reading& r) {
                                    Item item;
                                    item.session = want.session;
                                    item.seq = seq;
                                    item.journaled = true;
                                    item.fromJournal = true;
                                    item.reading = journal::recordReadingOf(r);
                                    rows.push_back(std::move(item));
                                })
             >= 0;
        // Tells rows that are not written yet from rows that will not come, when the range itself
        // gave nothing.
        if (ok && rows.empty())
            lastOnDisk = journalReader.lastSeq(want.session);
    }
    const QString error = ok ? QString() : journalReader.error();
    lock.lock();
    Range& now = ranges.front(); // only the worker takes ranges off; add() only extends the last one
    if (!ok) {
        // Closed so that the next look opens the journal afresh; the range is left as it was.
        journalReader.close();
        if (++now.emptyLooks < kReplayGiveUp)
            return false;
    }
    if (!rows.empty()) {
        // Rows before the first found never reach the file: they were lost to the journal.
        counts.lost += rows.front().seq - now.from;
        // With a range of 10 to 20 and rows 12 to 15 found, 10 and 11 are counted as lost and the
        // range goes on at 16.
        now.from = rows.back().seq + 1;
        now.emptyLooks = 0;
    } else if (ok && lastOnDisk >= now.from) {
        // The journal is already at or past the start of the range, yet has no rows in it. For 10
        // to 20 with 14 as the last on disk, 10 to 14 are five lost ones and 15 to 20 are still
        // awaited; with 30 as the last, all 11 are lost.
        counts.lost += qMin(lastOnDisk, now.to) - now.from + 1;
        now.from = qMin(lastOnDisk, now.to) + 1;
    } else if (++now.emptyLooks >= kReplayGiveUp) {
        counts.lost += now.to - now.from + 1;
        say(QStringLiteral("MQTT: %1 readings of session %2 are not in the journal %3%4; they are left out")
                .arg(now.to - now.from + 1)
                .arg(now.session)
                .arg(path, error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(error)));
        now.from = now.to + 1;
    }
    // If add() extended the range during the read, to has grown and the range stays for another
    // look.
    if (now.from > now.to)
        ranges.pop_front();
    // Sent from there, before anything newer.
    for (Item& item : rows)
        retry.push_back(std::move(item));
    return !rows.empty();
}

void Publisher::Impl::publishControl(std::unique_lock<std::mutex>& lock)
{
    std::vector<Outgoing> out;
    if (justConnected) {
        justConnected = false;
        // Put in first, so that the front of the list shows below whether this is a new
        // connection.
        out.push_back({statusTopic(settings.prefix), QByteArrayLiteral("online"), true});
        metaDirty = true;
    }
    if (metaDirty) {
        metaDirty = false;
        Meta meta = settings.meta;
        meta.function = function;
        meta.unit = unit;
        out.push_back({metaTopic(settings.prefix), metaPayload(meta), true});
        // Discovery describes the quantity and its unit, so it waits for the first reading that
        // names a function.
        if (settings.discovery && !function.isEmpty())
            out.push_back({discoveryTopic(settings.prefix), discoveryPayload(settings.prefix, meta, baseUnit), true});
    }
    while (!outbox.empty()) {
        out.push_back(std::move(outbox.front()));
        outbox.pop_front();
    }
    if (out.empty())
        return;
    mosquitto* m = client;
    const bool subscribe = settings.control && out.front().payload == "online";
    lock.unlock();
    // Subscribed before "online" is published, so that whoever sees the status can press at once.
    if (subscribe) {
        const QByteArray topic = pressTopic(settings.prefix).toUtf8();
        mosquitto_subscribe_v5(m, nullptr, topic.constData(), 1, 0, nullptr);
    }
    for (const Outgoing& o : out) {
        const QByteArray topic = o.topic.toUtf8();
        mosquitto_publish_v5(m, nullptr, topic.constData(), o.payload.size(), o.payload.constData(), 1, o.retain, nullptr);
    }
    lock.lock();
}

// Sends oldest first: retry, then ranges, then queue. A range whose rows are not there yet stops
// the loop, so that newer readings do not overtake it. Returns whether a reading was handled.
bool Publisher::Impl::sendSome(std::unique_lock<std::mutex>& lock)
{
    publishControl(lock);
    bool progress = false;
    // Checked anew each time round, since publishItem() releases the mutex and the connection may
    // have ended meanwhile.
    while (client && connected && int(inflight.size()) + pendingInflight < window) {
        if (!retry.empty()) {
            Item item = std::move(retry.front());
            retry.pop_front();
            if (!publishItem(lock, std::move(item)))
                break;
        } else if (!ranges.empty()) {
            if (!replay(lock))
                break;
            // Nothing was sent yet: the rows are now in retry and the next turn takes them.
            continue;
        } else if (!queue.empty()) {
            Item item = std::move(queue.front());
            queue.pop_front();
            if (!publishItem(lock, std::move(item)))
                break;
        } else {
            break;
        }
        progress = true;
    }
    return progress;
}

// The worker's last act. The broker drops the will on an orderly disconnect, so the retained
// "offline" has to be published here or the status would stay "online".
void Publisher::Impl::finish(std::unique_lock<std::mutex>& lock)
{
    if (client && connected) {
        // Said on purpose: the last will is for a death, this is the same word for an end.
        mosquitto* m = client;
        const QByteArray topic = statusTopic(settings.prefix).toUtf8();
        int mid = 0;
        lock.unlock();
        const int rc = mosquitto_publish_v5(m, &mid, topic.constData(), 7, "offline", 1, true, nullptr);
        lock.lock();
        if (rc == MOSQ_ERR_SUCCESS) {
            offlineMid = mid;
            // The acknowledgement may have come before offlineMid was set; acknowledge() then
            // filed it under the early ones.
            if (earlyAcks.erase(mid) > 0)
                offlineAcked = true;
            // At least 500 ms, even when the deadline has passed, for the broker to answer. That
            // fits in the two seconds stop() allows on top.
            const auto deadline = std::max(stopBy, Clock::now() + std::chrono::milliseconds(500));
            wake.wait_until(lock, deadline, [&] { return offlineAcked || loopEnded; });
        }
    }
    if (client)
        endConnection(lock);
    // Readings still waiting stay in the journal (or are lost with the memory).
    inflight.clear();
    retry.clear();
    counts.cpuNs = threadCpuNs() - cpuStart;
    // Set directly, not by setState(), so no signal goes out for it.
    stateText = QStringLiteral("stopped");
    done = true;
    wake.notify_all();
}

// The worker's loop. Each pass first settles an ended or unanswered connection, then a stop, then
// connects if there is no client, and only then sends or waits. The steps that change the state
// start a new pass, so the checks are made again before anything is sent.
void Publisher::Impl::run()
{
    cpuStart = threadCpuNs();
    std::unique_lock<std::mutex> lock(mutex);
    Clock::time_point nextAttempt = Clock::now();
    while (true) {
        // Refreshed on each pass, because counts() is called from other threads and cannot read
        // this thread's clock.
        counts.cpuNs = threadCpuNs() - cpuStart;
        if (loopRunning && loopEnded) {
            // Copied before endConnection(), which releases the mutex and may let a last callback
            // change refusal.
            const QString reason = refusal.isEmpty() ? QStringLiteral("the connection ended") : refusal;
            endConnection(lock);
            failed(lock, reason);
            nextAttempt = Clock::now() + std::chrono::milliseconds(retryDelay(failures - 1, settings.firstRetryMs, settings.maxRetryMs));
            continue;
        }
        if (loopRunning && !connected && !justConnected
            && Clock::now() - connectStarted > std::chrono::milliseconds(kConnackTimeoutMs)) {
            // Handled as an ended connection: the next pass tears it down and sets the back-off.
            refusal = QStringLiteral("no answer from the broker");
            loopEnded = true;
            continue;
        }
        if (stopping) {
            const bool drained = retry.empty() && ranges.empty() && queue.empty() && inflight.empty();
            // Without a connection there is no waiting for the deadline, since nothing could be
            // sent.
            if (!connected || drained || Clock::now() >= stopBy) {
                finish(lock);
                return;
            }
        }
        if (!loopRunning) {
            if (stopping) {
                finish(lock);
                return;
            }
            if (Clock::now() >= nextAttempt) {
                connectOnce(lock);
                if (!loopRunning)
                    nextAttempt = Clock::now() + std::chrono::milliseconds(retryDelay(failures - 1, settings.firstRetryMs, settings.maxRetryMs));
                continue;
            }
            // add() wakes this as well; the next pass sees that the time has not come and waits
            // again.
            wake.wait_until(lock, stopping ? Clock::now() : nextAttempt);
            continue;
        }
        if (connected && justConnected) {
            connectedAt = Clock::now();
            setState(QStringLiteral("connected"));
            if (inOutage && !flapping) {
                const double seconds = std::chrono::duration<double>(Clock::now() - outageSince).count();
                const qint64 lost = counts.lost - lostAtOutage;
                // All that is still to be sent: 3 in retry, 500 in queue and a range of 10 to 20
                // make 514.
                const qint64 waiting = qint64(retry.size()) + qint64(queue.size());
                qint64 inJournal = 0;
                for (const Range& r : ranges)
                    inJournal += r.to - r.from + 1;
                say(QStringLiteral("MQTT: the broker %1 is back after %2 s; %3 readings to send%4")
                        .arg(broker(), QString::number(seconds, 'f', 1))
                        .arg(waiting + inJournal)
                        .arg(lost > 0 ? QStringLiteral(", %1 lost").arg(lost) : QString()));
            } else if (failures == 0 && !inOutage) {
                // Given only at the first connection of a run without failures: failed() leaves
                // failures at 1 or more.
                say(QStringLiteral("MQTT: publishing to %1 under %2").arg(broker(), settings.prefix));
            }
            inOutage = false;
            lossSaid = false;
        }
        const bool sent = connected && sendSome(lock);
        if (sent)
            continue;
        // Waiting: for a reading, an acknowledgement, the connection's end, the stop; rows
        // asked of the journal that are not there yet are looked for again a little later.
        auto until = Clock::now() + std::chrono::milliseconds(connected ? 1000 : 200);
        if (connected && !ranges.empty() && int(inflight.size()) < window)
            until = Clock::now() + std::chrono::milliseconds(kReplayPollMs);
        // Keeps the sleep from running past the deadline, which the next pass has to see in time.
        if (stopping)
            until = std::min(until, stopBy);
        wake.wait_until(lock, until, [&] {
            return loopEnded || justConnected || (stopping && Clock::now() >= stopBy)
                   || (connected && int(inflight.size()) < window
                       && (!retry.empty() || !queue.empty() || !outbox.empty() || metaDirty))
                   || (stopping && inflight.empty() && queue.empty() && retry.empty() && ranges.empty());
        });
    }
}

} // namespace mqtt
