// SPDX-License-Identifier: MIT
// The publisher against a real broker and a real journal: readings in order, a broker that is
// away at first (the readings come from the journal later, oldest first), the bounded memory
// without a journal, presses, the discovery config following the function, a stop that does not
// wait for a broker that never answers.
#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

#include "brokerfixture.h"
#include "journal.h"
#include "publisher.h"

namespace {

record::Reading reading(double volts, const QString& function = QStringLiteral("DCV"),
                        const QString& unit = QStringLiteral("V"))
{
    record::Reading r;
    r.utcMs = 1767225600000 + qint64(volts * 1000);
    r.hasValue = true;
    r.value = volts;
    r.baseUnit = unit;
    r.unit = unit;
    r.text = QString::number(volts);
    r.function = function;
    r.range = QStringLiteral("60");
    return r;
}

journal::Reading journalReading(const record::Reading& r)
{
    journal::Reading j;
    j.timeMs = r.utcMs;
    j.value = j.baseValue = r.value;
    j.valueText = r.text;
    j.unit = r.unit;
    j.range = r.range;
    j.function = r.function;
    return j;
}

QJsonObject json(const QByteArray& payload)
{
    return QJsonDocument::fromJson(payload).object();
}

QList<qint64> seqs(const QVector<TestSubscriber::Message>& messages)
{
    QList<qint64> s;
    for (const auto& m : messages)
        s << qint64(json(m.payload).value(QStringLiteral("seq")).toDouble());
    return s;
}

// What a publisher says, kept on the test's thread: its signals come from its own threads.
struct Heard : QObject
{
    explicit Heard(mqtt::Publisher* pub)
    {
        connect(pub, &mqtt::Publisher::message, this, [this](const QString& t) { messages << t; });
        connect(pub, &mqtt::Publisher::pressRequested, this, [this](const QString& b) { presses << b; });
    }
    QStringList messages;
    QStringList presses;
};

QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> r;
    for (qint64 i = from; i <= to; ++i)
        r << i;
    return r;
}

// The broker back, first for the test's subscriber only: the publisher's login is refused until
// the subscriber listens, so that it misses nothing the publisher sends after its return.
bool restartForTheSubscriberFirst(TestBroker& broker, TestSubscriber& sub)
{
    QString why;
    if (!broker.setUsers({{QStringLiteral("publisher"), QStringLiteral("not yet")},
                          {QStringLiteral("watcher"), QStringLiteral("w")}})
        || !broker.start(&why)) {
        qWarning("%s", qPrintable(why));
        return false;
    }
    sub.login(QStringLiteral("watcher"), QStringLiteral("w"));
    if (!sub.connectTo(broker.port()))
        return false;
    QDeadlineTimer deadline(30000);
    while (sub.subscriptions() < 1 && !deadline.hasExpired())
        QTest::qWait(10);
    if (sub.subscriptions() < 1)
        return false;
    if (!broker.setUsers({{QStringLiteral("publisher"), QStringLiteral("p")}, {QStringLiteral("watcher"), QStringLiteral("w")}}))
        return false;
    broker.reload();
    return true;
}

mqtt::Settings settingsFor(const TestBroker& broker, const QString& prefix)
{
    mqtt::Settings s;
    QString error;
    if (!mqtt::parseUrl(broker.url(), &s.endpoint, &error))
        qFatal("%s", qPrintable(error));
    s.prefix = prefix;
    s.firstRetryMs = 20;
    s.maxRetryMs = 100;
    s.meta.model = QStringLiteral("QM270C");
    s.buttons = QStringList{QStringLiteral("hold"), QStringLiteral("rel")};
    return s;
}

} // namespace

class TestPublisher : public QObject
{
    Q_OBJECT
private slots:
    void readingsArriveInOrderWithTheirNumbers();
    void anAbsentBrokerGetsTheJournalsReadingsLater();
    void withoutAJournalTheMemoryIsBoundedAndTheLossCounted();
    void pressesOnlyWhenAskedAndNeverRetained();
    void discoveryFollowsTheFunction();
    void stopDoesNotWaitForASilentHost();
};

void TestPublisher::readingsArriveInOrderWithTheirNumbers()
{
    TestBroker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    TestSubscriber sub(QStringLiteral("t/order/#"));
    QVERIFY(sub.connectTo(broker.port()));
    QTRY_COMPARE_WITH_TIMEOUT(sub.subscriptions(), 1, 30000);
    mqtt::Publisher pub(settingsFor(broker, QStringLiteral("t/order")));
    pub.start();
    for (int i = 1; i <= 300; ++i)
        pub.add(reading(i / 100.0), 5, i, false);
    QTRY_COMPARE_WITH_TIMEOUT(sub.messages(QStringLiteral("/reading")).size(), 300, 30000);
    const auto got = sub.messages(QStringLiteral("/reading"));
    QCOMPARE(seqs(got), range(1, 300));
    QCOMPARE(json(got.at(41).payload).value(QStringLiteral("value")).toDouble(), 0.42);
    QCOMPARE(json(got.at(41).payload).value(QStringLiteral("session")).toInt(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(pub.counts().acknowledged, qint64(300), 30000);
    QCOMPARE(pub.stateText(), QStringLiteral("connected"));
    pub.stop(5000);
    QTRY_COMPARE_WITH_TIMEOUT(sub.messages(QStringLiteral("/status")).size(), 2, 30000);
    QCOMPARE(sub.messages(QStringLiteral("/status")).last().payload, QByteArray("offline"));
}

void TestPublisher::anAbsentBrokerGetsTheJournalsReadingsLater()
{
    QTemporaryDir dir;
    journal::Journal j;
    QVERIFY(j.open(dir.filePath(QStringLiteral("j.sqlite"))));
    const qint64 session = j.beginSession(journal::SessionInfo());
    QVERIFY(session > 0);

    TestBroker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    broker.kill(); // its port, with nobody on it
    mqtt::Settings s = settingsFor(broker, QStringLiteral("t/late"));
    s.endpoint.user = QStringLiteral("publisher");
    s.password = QStringLiteral("p");
    s.journalPath = j.path();
    s.queueLimit = 10; // all but the last ten only in the journal
    mqtt::Publisher pub(s);
    Heard heard(&pub);
    pub.start();
    for (int i = 1; i <= 500; ++i) {
        const record::Reading r = reading(i / 100.0);
        QVERIFY(j.append(journalReading(r)));
        pub.add(r, session, i, true);
    }
    QVERIFY(j.flush());
    QTRY_VERIFY_WITH_TIMEOUT(pub.stateText().startsWith(QLatin1String("waiting: ")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!heard.messages.isEmpty(), 30000);
    QVERIFY2(heard.messages.first().contains(QLatin1String("readings wait in the journal")),
             qPrintable(heard.messages.first()));

    TestSubscriber sub(QStringLiteral("t/late/reading"));
    QVERIFY(restartForTheSubscriberFirst(broker, sub));
    QTRY_COMPARE_WITH_TIMEOUT(sub.messages().size(), 500, 30000);
    QCOMPARE(seqs(sub.messages()), range(1, 500));
    // Their own times: late, and marked so.
    QCOMPARE(json(sub.messages().at(0).payload).value(QStringLiteral("time")).toString(),
             QStringLiteral("2026-01-01T00:00:00.010+00:00"));
    QTRY_COMPARE_WITH_TIMEOUT(pub.counts().acknowledged, qint64(500), 30000);
    QVERIFY2(pub.counts().fromJournal >= 490, qPrintable(QString::number(pub.counts().fromJournal)));
    QCOMPARE(pub.counts().lost, qint64(0));
}

void TestPublisher::withoutAJournalTheMemoryIsBoundedAndTheLossCounted()
{
    TestBroker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    broker.kill();
    mqtt::Settings s = settingsFor(broker, QStringLiteral("t/mem"));
    s.endpoint.user = QStringLiteral("publisher");
    s.password = QStringLiteral("p");
    s.queueLimit = 50;
    mqtt::Publisher pub(s);
    Heard heard(&pub);
    pub.start();
    QTRY_VERIFY_WITH_TIMEOUT(pub.stateText().startsWith(QLatin1String("waiting: ")), 30000);
    for (int i = 1; i <= 200; ++i)
        pub.add(reading(i / 100.0), 9, i, false);
    QCOMPARE(pub.counts().lost, qint64(150));
    TestSubscriber sub(QStringLiteral("t/mem/reading"));
    QVERIFY(restartForTheSubscriberFirst(broker, sub));
    // The newest fifty, oldest first.
    QTRY_COMPARE_WITH_TIMEOUT(sub.messages().size(), 50, 30000);
    QCOMPARE(seqs(sub.messages()), range(151, 200));
    QTRY_COMPARE_WITH_TIMEOUT(pub.counts().acknowledged, qint64(50), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(heard.messages.filter(QStringLiteral("the 50 readings that wait in memory")).size(), 1, 30000);
}

void TestPublisher::pressesOnlyWhenAskedAndNeverRetained()
{
    TestBroker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    TestSubscriber sub(QStringLiteral("t/press/#"));
    QVERIFY(sub.connectTo(broker.port()));
    QTRY_COMPARE_WITH_TIMEOUT(sub.subscriptions(), 1, 30000);
    // A press left retained on the broker must not press anything when a client comes.
    sub.publish(QStringLiteral("t/press/press"), "rel", true);
    QTRY_COMPARE_WITH_TIMEOUT(sub.messages(QStringLiteral("/press")).size(), 1, 30000);
    // Counted by payload: the last publisher's "offline" may still be on its way.
    const auto onlines = [&sub] {
        int n = 0;
        for (const TestSubscriber::Message& m : sub.messages(QStringLiteral("/status")))
            n += m.payload == "online";
        return n;
    };
    for (const bool control : {false, true}) {
        mqtt::Settings s = settingsFor(broker, QStringLiteral("t/press"));
        s.control = control;
        mqtt::Publisher pub(s);
        Heard heard(&pub);
        const int online = onlines();
        pub.start();
        // The subscription goes before "online": once that is out, a press reaches the publisher.
        QTRY_COMPARE_WITH_TIMEOUT(onlines(), online + 1, 30000);
        sub.publish(QStringLiteral("t/press/press"), "nonsense");
        sub.publish(QStringLiteral("t/press/press"), " HOLD\n");
        if (!control) {
            // Once the broker has routed a message sent after the presses, it has routed them
            // too: to no one but the test's own client, as nothing else subscribed.
            const int markers = sub.messages(QStringLiteral("/marker")).size();
            sub.publish(QStringLiteral("t/press/marker"), "after");
            QTRY_COMPARE_WITH_TIMEOUT(sub.messages(QStringLiteral("/marker")).size(), markers + 1, 30000);
            QCoreApplication::processEvents();
            QCOMPARE(heard.presses, QStringList());
            pub.pressDone(QStringLiteral("pressed hold"));
            QCOMPARE(sub.messages(QStringLiteral("/press/result")).size(), 0);
            continue;
        }
        QTRY_COMPARE_WITH_TIMEOUT(heard.presses, QStringList{QStringLiteral("hold")}, 30000);
        pub.pressDone(QStringLiteral("pressed hold"));
        QTRY_COMPARE_WITH_TIMEOUT(sub.messages(QStringLiteral("/press/result")).size(), 1, 30000);
        QCOMPARE(sub.messages(QStringLiteral("/press/result")).first().payload, QByteArray("pressed hold"));
        // The retained one and "nonsense", each once.
        QCOMPARE(heard.messages.filter(QStringLiteral("ignored")).size(), 2);
    }
}

void TestPublisher::discoveryFollowsTheFunction()
{
    TestBroker broker;
    QString why;
    QVERIFY2(broker.start(&why), qPrintable(why));
    TestSubscriber sub(QStringLiteral("homeassistant/#"));
    QVERIFY(sub.connectTo(broker.port()));
    QTRY_COMPARE_WITH_TIMEOUT(sub.subscriptions(), 1, 30000);
    mqtt::Settings s = settingsFor(broker, QStringLiteral("t/disc"));
    s.discovery = true;
    mqtt::Publisher pub(s);
    pub.start();
    pub.add(reading(1), 1, 1, false);
    QTRY_COMPARE_WITH_TIMEOUT(sub.messages().size(), 1, 30000);
    pub.add(reading(2), 1, 2, false); // the same function: no new config
    pub.add(reading(3, QStringLiteral("RES"), QStringLiteral("\u03A9")), 1, 3, false);
    QTRY_COMPARE_WITH_TIMEOUT(sub.messages().size(), 2, 30000);
    const QJsonObject first = json(sub.messages().at(0).payload);
    const QJsonObject second = json(sub.messages().at(1).payload);
    QCOMPARE(first.value(QStringLiteral("device_class")).toString(), QStringLiteral("voltage"));
    QCOMPARE(first.value(QStringLiteral("unit_of_measurement")).toString(), QStringLiteral("V"));
    QVERIFY(!second.contains(QStringLiteral("device_class")));
    QCOMPARE(second.value(QStringLiteral("unit_of_measurement")).toString(), QStringLiteral("\u03A9"));
    QCOMPARE(second.value(QStringLiteral("name")).toString(), QStringLiteral("RES"));
    QVERIFY(sub.messages().at(1).topic == sub.messages().at(0).topic);
    QTRY_COMPARE_WITH_TIMEOUT(pub.counts().acknowledged, qint64(3), 30000);
    QCOMPARE(sub.messages().size(), 2);
}

void TestPublisher::stopDoesNotWaitForASilentHost()
{
    // A listening socket that never accepts: the connection is made by the kernel and then
    // nothing answers, as with a broker that hangs.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    silent.pauseAccepting();
    mqtt::Settings s;
    QString error;
    QVERIFY(mqtt::parseUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(silent.serverPort()), &s.endpoint, &error));
    s.prefix = QStringLiteral("t/silent");
    auto pub = std::make_unique<mqtt::Publisher>(s);
    pub->start();
    pub->add(reading(1), 1, 1, false);
    pub->stop(200);
    // Not sent, not lost: it waits (in a journal it would stay in).
    QCOMPARE(pub->counts().acknowledged, qint64(0));
    QCOMPARE(pub->counts().lost, qint64(0));
    QCOMPARE(pub->counts().waiting, qint64(1));
    QCOMPARE(pub->stateText(), QStringLiteral("stopped"));
}

QTEST_GUILESS_MAIN(TestPublisher)
#include "tst_publisher.moc"
