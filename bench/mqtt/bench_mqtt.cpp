// SPDX-License-Identifier: MIT
// The publisher against a mosquitto broker on loopback, started here: latency from a reading
// handed over to its arrival at a subscriber (p50, p99), readings per second through one broker
// from 16 publishers in one process (one per cable, as the logger has them), CPU time of the
// publishing thread per reading, and the catch-up from the journal after an hour's outage.
// Usage: bench_mqtt [readings per cable for the throughput case, default 20000]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "brokerfixture.h"
#include "journal.h"
#include "publisher.h"

namespace {

using Clock = std::chrono::steady_clock;

record::Reading reading(int i)
{
    record::Reading r;
    r.utcMs = 1767225600000 + i;
    r.hasValue = true;
    r.value = 12.34 + (i % 7) * 0.01;
    r.baseUnit = QStringLiteral("V");
    r.unit = QStringLiteral("V");
    r.text = QString::number(r.value);
    r.function = QStringLiteral("DCV");
    r.range = QStringLiteral("60");
    return r;
}

mqtt::Settings settings(const TestBroker& broker, const QString& prefix)
{
    mqtt::Settings s;
    QString error;
    mqtt::parseUrl(broker.url(), &s.endpoint, &error);
    s.prefix = prefix;
    s.firstRetryMs = 20;
    s.maxRetryMs = 100;
    return s;
}

bool waitFor(const std::function<bool()>& done, int ms = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) {
            std::fprintf(stderr, "bench_mqtt: gave up waiting after %d ms\n", ms);
            return false;
        }
        QThread::msleep(1);
    }
    return true;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

// A subscriber that notes the moment each reading arrives, by its sequence number.
class TimedSubscriber
{
public:
    explicit TimedSubscriber(int n) : m_at(size_t(n) + 1)
    {
        m_client = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(m_client, [](mosquitto* m, void*, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, "b/timed/reading", 0);
        });
        mosquitto_subscribe_callback_set(m_client, [](mosquitto*, void* obj, int, int, const int*) {
            static_cast<TimedSubscriber*>(obj)->m_ready = true;
        });
        mosquitto_message_callback_set(m_client, [](mosquitto*, void* obj, const mosquitto_message* msg) {
            auto* self = static_cast<TimedSubscriber*>(obj);
            const auto now = Clock::now();
            const QJsonObject o =
                QJsonDocument::fromJson(QByteArray(static_cast<const char*>(msg->payload), msg->payloadlen)).object();
            const size_t seq = size_t(o.value(QStringLiteral("seq")).toDouble());
            if (seq < self->m_at.size())
                self->m_at[seq] = now;
            ++self->m_count;
        });
    }
    ~TimedSubscriber()
    {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false);
        mosquitto_destroy(m_client);
    }
    void start(int port)
    {
        mosquitto_connect(m_client, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_client);
    }
    std::atomic<bool> m_ready{false};
    std::atomic<int> m_count{0};
    std::vector<Clock::time_point> m_at;

private:
    mosquitto* m_client = nullptr;
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured
    const int perCable = argc > 1 ? std::max(100, atoi(argv[1])) : 20000;
    mosquitto_lib_init();
    TestBroker broker;
    // A subscriber that takes every message however many come at once, and no delay on the way out.
    broker.setExtraConfig("set_tcp_nodelay true\nmax_queued_messages 0\n");
    QString why;
    if (!broker.start(&why)) {
        std::fprintf(stderr, "bench_mqtt: the broker did not start: %s\n", qPrintable(why));
        return 1;
    }

    // 1. Latency: a reading every 2 ms, from add() to the subscriber's callback.
    {
        const int n = 3000;
        TimedSubscriber sub(n);
        sub.start(broker.port());
        waitFor([&] { return sub.m_ready.load(); });
        mqtt::Publisher pub(settings(broker, QStringLiteral("b/timed")));
        pub.start();
        waitFor([&] { return pub.isConnected(); });
        std::vector<Clock::time_point> sent(size_t(n) + 1);
        for (int i = 1; i <= n; ++i) {
            sent[size_t(i)] = Clock::now();
            pub.add(reading(i), 1, i, false);
            QThread::usleep(2000);
        }
        if (!waitFor([&] { return sub.m_count.load() >= n; }, 30000))
            std::fprintf(stderr, "latency: %d of %d arrived, %lld acknowledged\n", sub.m_count.load(), n,
                         pub.counts().acknowledged);
        std::vector<double> ms;
        for (int i = 1; i <= n; ++i)
            ms.push_back(std::chrono::duration<double, std::milli>(sub.m_at[size_t(i)] - sent[size_t(i)]).count());
        pub.stop(5000);
        const auto c = pub.counts();
        std::printf("latency, reading to subscriber (%d readings, one every 2 ms): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                    n, percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0));
        std::printf("publishing thread CPU at that rhythm: %.1f us per reading\n",
                    double(c.cpuNs) / 1000.0 / double(std::max<qint64>(1, c.acknowledged)));
    }

    // 2. 16 publishers (a logger with 16 cables) as fast as the broker takes them.
    {
        const int cables = 16;
        TestSubscriber sub(QStringLiteral("b/many/#"));
        sub.connectTo(broker.port());
        waitFor([&] { return sub.subscriptions() > 0; });
        std::vector<std::unique_ptr<mqtt::Publisher>> pubs;
        for (int c = 0; c < cables; ++c) {
            pubs.emplace_back(new mqtt::Publisher(settings(broker, QStringLiteral("b/many/%1").arg(c))));
            pubs.back()->start();
        }
        waitFor([&] { return std::all_of(pubs.begin(), pubs.end(), [](const auto& p) { return p->isConnected(); }); });
        QElapsedTimer t;
        t.start();
        // Handed over in slices, as readings come: the memory queue holds what the window has not sent.
        const int slice = 500;
        for (int from = 1; from <= perCable; from += slice) {
            for (auto& p : pubs)
                for (int i = from; i < from + slice && i <= perCable; ++i)
                    p->add(reading(i), 1, i, false);
            // Never more waiting than the memory queue holds: nothing is left out on the way.
            waitFor([&] {
                return std::all_of(pubs.begin(), pubs.end(), [&](const auto& p) { return p->counts().waiting < 4 * slice; });
            });
        }
        waitFor([&] {
            return std::all_of(pubs.begin(), pubs.end(), [&](const auto& p) { return p->counts().acknowledged >= perCable; });
        });
        const double seconds = t.elapsed() / 1000.0;
        qint64 cpu = 0, lost = 0;
        for (auto& p : pubs) {
            p->stop(5000);
            cpu += p->counts().cpuNs;
            lost += p->counts().lost;
        }
        waitFor([&] { return sub.count() >= cables * perCable; }, 60000);
        const qint64 total = qint64(cables) * perCable;
        std::printf("16 publishers, one broker: %lld readings in %.2f s, %.0f readings/s acknowledged; "
                    "subscriber got %d; lost %lld\n",
                    total, seconds, double(total) / seconds, sub.count(), lost);
        std::printf("publishing threads CPU flat out: %.1f us per reading\n", double(cpu) / 1000.0 / double(total));
    }

    // 3. Catch-up: an hour of one cable at ten readings a second in the journal, the broker away.
    {
        const int n = 36000;
        QTemporaryDir dir;
        journal::Journal j;
        j.open(dir.filePath(QStringLiteral("j.sqlite")));
        const qint64 session = j.beginSession(journal::SessionInfo());
        broker.kill();
        mqtt::Settings s = settings(broker, QStringLiteral("b/late"));
        s.journalPath = j.path();
        mqtt::Publisher pub(s);
        pub.start();
        for (int i = 1; i <= n; ++i) {
            const record::Reading r = reading(i);
            journal::Reading jr;
            jr.timeMs = r.utcMs;
            jr.value = jr.baseValue = r.value;
            jr.valueText = r.text;
            jr.unit = r.unit;
            jr.range = r.range;
            jr.function = r.function;
            j.append(jr);
            pub.add(r, session, i, true);
        }
        j.flush();
        if (!broker.start(&why)) {
            std::fprintf(stderr, "bench_mqtt: the broker did not start again: %s\n", qPrintable(why));
            return 1;
        }
        waitFor([&] { return pub.isConnected(); });
        QElapsedTimer t;
        t.start();
        waitFor([&] { return pub.counts().acknowledged >= n; });
        const double seconds = t.elapsed() / 1000.0;
        const auto c = pub.counts();
        pub.stop(5000);
        std::printf("catch-up after an hour away (%d readings, %lld of them from the journal): %.2f s, %.0f readings/s\n",
                    n, c.fromJournal, seconds, double(n) / seconds);
    }
    return 0;
}
