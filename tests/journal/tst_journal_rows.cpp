// SPDX-License-Identifier: MIT
// A session read as rows in parts, each on its own thread: the parts together are the session's
// readings in order, field for field, as the reader of whole readings gives them; a limit, a
// session with a reading missing, an empty and an unknown session. Sessions whose kind (flags,
// mode, overload, the texts beside the value) changes seldom, often or at every row come out the
// same, and only the rows where it changes are fetched with every column.
#include "journalfixture.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// The rows SQLite gives with every column of a reading (and its seq), and how many times such a
// statement started, on every connection opened while it is installed: each one gets a trace.
struct WholeRows
{
    std::atomic<qint64> rows{0};
    std::atomic<qint64> runs{0};

    void reset()
    {
        rows = 0;
        runs = 0;
    }
};
WholeRows wholeRows;

int traced(unsigned type, void*, void* p, void*)
{
    if (sqlite3_column_count(static_cast<sqlite3_stmt*>(p)) == 20)
        (type == SQLITE_TRACE_ROW ? wholeRows.rows : wholeRows.runs)++;
    return 0;
}

int traceConnection(sqlite3* db, char**, const sqlite3_api_routines*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_ROW | SQLITE_TRACE_STMT, traced, nullptr);
    return SQLITE_OK;
}

struct TracedConnections
{
    TracedConnections()
    {
        wholeRows.reset();
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
    }
    ~TracedConnections() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(traceConnection)); }
};

// Rows by part, and the threads they were handed over on.
struct PartReader
{
    std::vector<std::vector<journal::Reading>> rows = std::vector<std::vector<journal::Reading>>(8);
    std::mutex mutex; // guards threads
    std::set<std::thread::id> threads;
    int restarts = 0;

    bool read(journal::Journal& j, qint64 session, qint64 limit, int parts, int alignment)
    {
        return j.readRowsInParts(
            session, limit, parts, alignment,
            [this](int part, const journal::RowView& r) {
                if (part < 0 || part >= int(rows.size()))
                    return false;
                rows[size_t(part)].push_back(journal::readingOf(r));
                std::lock_guard<std::mutex> lock(mutex);
                threads.insert(std::this_thread::get_id());
                return true;
            },
            [this] {
                ++restarts;
                wholeRows.reset();
                for (auto& part : rows)
                    part.clear();
            });
    }
    QVector<journal::Reading> joined() const
    {
        QVector<journal::Reading> all;
        for (const auto& part : rows)
            for (const journal::Reading& r : part)
                all.append(r);
        return all;
    }
};


// What a session keeps for long stretches: the fields of a reading beside its time and value.
struct Kind
{
    QString unit = QStringLiteral("V");
    QString range = QStringLiteral("60");
    QString function = QStringLiteral("DCV");
    int overload = 0;
    int modeKey = 0x0231;
    QString maxMin, peak, coupling;
    bool flags[6] = {};
};
constexpr int kindFields = 14;

// The kind with one field moved on to the next value it takes; values come back round. Texts that
// differ only after a NUL are next to each other.
Kind varied(Kind k, int field)
{
    auto next = [](const QStringList& values, QString& v) { v = values[(values.indexOf(v) + 1) % values.size()]; };
    const QString nulV = QString::fromUtf8("m\0V", 3), nulA = QString::fromUtf8("m\0A", 3);
    const QString acX = QString::fromUtf8("AC\0x", 4), acY = QString::fromUtf8("AC\0y", 4);
    switch (field) {
    case 0: next({"V", nulV, nulA, "mV", QString::fromUtf8("\u2103"), QString::fromUtf8("\u03a9")}, k.unit); break;
    case 1: next({"60", "600", "6"}, k.range); break;
    case 2: next({"DCV", acX, acY, "AC+DC: AC"}, k.function); break;
    case 3: k.overload = k.overload == 0 ? -1 : k.overload == -1 ? 1 : 0; break;
    case 4: k.modeKey = k.modeKey == 0x0231 ? 0x0232 : k.modeKey == 0x0232 ? -1 : 0x0231; break;
    case 5: next({"", "MAX", "MIN"}, k.maxMin); break;
    case 6: next({"", "P-MAX"}, k.peak); break;
    case 7: next({"", "AC", "DC"}, k.coupling); break;
    default: k.flags[field - 8] = !k.flags[field - 8]; break;
    }
    return k;
}

// Which rows a case expects fetched with every column.
enum Fetched { OnlyChanges, AllInFewRuns, FewerThanHalf, NotCounted };

bool sameKind(const journal::Reading& a, const journal::Reading& b)
{
    return a.unit == b.unit && a.range == b.range && a.function == b.function && a.overload == b.overload
           && a.modeKey == b.modeKey && a.maxMin == b.maxMin && a.peak == b.peak && a.coupling == b.coupling
           && a.hold == b.hold && a.rel == b.rel && a.flagB3 == b.flagB3 && a.manualRange == b.manualRange
           && a.lowBattery == b.lowBattery && a.flagB0 == b.flagB0;
}

// The kind of each of n readings: "steady", "random" (a change now and then), "every row",
// "each field" (one field after another, every 50 rows), "burst" (every row in the middle of the
// session), "early burst" (every row of the first 300); besides, a change at each row of at.
std::vector<Kind> kindsOf(const QString& pattern, int n, const QList<int>& at)
{
    std::vector<Kind> kinds;
    QRandomGenerator random(7);
    Kind k;
    for (int i = 0; i < n; ++i) {
        if (pattern == "every row" || (pattern == "burst" && i >= n / 3 && i < n / 2)
            || (pattern == "early burst" && i < 300))
            k = varied(k, i % kindFields);
        else if (pattern == "random" && random.bounded(300) == 0)
            k = varied(k, int(random.bounded(kindFields)));
        else if (pattern == "each field" && i % 50 == 49)
            k = varied(k, (i / 50) % kindFields);
        if (at.contains(i))
            k = varied(k, i % kindFields);
        kinds.push_back(k);
    }
    return kinds;
}

// Reading number i of that kind; NaN values, empty texts, and display texts with a NUL, with
// characters beyond ASCII, and with a Latin-1 letter among them.
journal::Reading readingOfKind(int i, const Kind& k)
{
    journal::Reading r = fixture::reading(i);
    r.unit = k.unit;
    r.range = k.range;
    r.function = k.function;
    r.overload = k.overload;
    r.modeKey = k.modeKey;
    r.maxMin = k.maxMin;
    r.peak = k.peak;
    r.coupling = k.coupling;
    r.hold = k.flags[0];
    r.rel = k.flags[1];
    r.flagB3 = k.flags[2];
    r.manualRange = k.flags[3];
    r.lowBattery = k.flags[4];
    r.flagB0 = k.flags[5];
    if (i % 9 == 2)
        r.valueText = QString::fromUtf8("1.2\0" "5", 5);
    else if (i % 9 == 5)
        r.valueText = QString::fromUtf8("OL \u03a9 \u00b5");
    else if (i % 9 == 7)
        r.valueText = QString::fromLatin1("\xe9" "1.0");
    else if (i % 31 == 3)
        r.valueText.clear();
    if (i % 23 == 4)
        r.value = r.baseValue = qQNaN();
    return r;
}

// The rows a reader joined are the readings, field by field.
bool sameRows(const QVector<journal::Reading>& joined, const QVector<journal::Reading>& whole)
{
    if (joined.size() != whole.size()) {
        qWarning("%d rows, %d readings", int(joined.size()), int(whole.size()));
        return false;
    }
    for (int i = 0; i < whole.size(); ++i) {
        if (!fixture::same(joined[i], whole[i])) {
            qWarning("reading %d differs", i);
            return false;
        }
    }
    return true;
}

} // namespace

class TestJournalRows : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;

    // A session of n readings, every field varied; NaN values among them.
    qint64 recorded(journal::Journal& j, int n)
    {
        const qint64 id = j.beginSession({});
        for (int i = 0; i < n; ++i) {
            journal::Reading r = fixture::reading(i);
            if (i % 97 == 5)
                r.value = qQNaN();
            j.append(r);
        }
        j.endSession();
        return id;
    }

private slots:
    void partsAreTheSessionInOrder_data()
    {
        QTest::addColumn<int>("readings");
        QTest::addColumn<int>("parts");
        QTest::addColumn<int>("alignment");
        QTest::newRow("four parts of 64s") << 1000 << 4 << 64;
        QTest::newRow("one part") << 1000 << 1 << 64;
        QTest::newRow("more parts than the alignment allows") << 100 << 8 << 64;
        QTest::newRow("alignment of one") << 777 << 8 << 1;
    }
    void partsAreTheSessionInOrder()
    {
        QFETCH(int, readings);
        QFETCH(int, parts);
        QFETCH(int, alignment);
        journal::Journal j;
        QVERIFY(j.open(dir.filePath(QString("rows-%1.sqlite").arg(QTest::currentDataTag()))));
        const qint64 id = recorded(j, readings);
        const QVector<journal::Reading> whole = fixture::readAll(j, id);
        QCOMPARE(whole.size(), readings);

        PartReader p;
        QVERIFY(p.read(j, id, readings + 10, parts, alignment));
        const QVector<journal::Reading> joined = p.joined();
        QVERIFY(sameRows(joined, whole));
        // Every part but the last holds a multiple of the alignment; no more parts than asked,
        // each read on a thread of its own.
        int used = 0;
        for (const auto& part : p.rows)
            used += part.empty() ? 0 : 1;
        QVERIFY(used >= 1 && used <= parts);
        for (int k = 0; k + 1 < used; ++k)
            QCOMPARE(int(p.rows[size_t(k)].size()) % alignment, 0);
        QCOMPARE(int(p.threads.size()), used);
    }

    // Rows of sessions whose kind changes here and there are the readings as recorded, field for
    // field, and only the rows where the kind changes (and each part's first) come with every
    // column; a session whose kind changes at every row is read with every column in a few runs.
    void kindsAsRecorded_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QList<int>>("at");
        QTest::addColumn<int>("readings");
        QTest::addColumn<int>("parts");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QList<int>>("deleted"); // rows counted from the session's first
        QTest::addColumn<int>("fetched");
        const qint64 all = 1 << 20;
        QTest::newRow("steady") << "steady" << QList<int>() << 1000 << 4 << 64 << all << QList<int>() << int(OnlyChanges);
        QTest::newRow("changes at random rows")
            << "random" << QList<int>() << 3000 << 4 << 64 << all << QList<int>() << int(OnlyChanges);
        QTest::newRow("each field alone, NUL and non-ASCII texts")
            << "each field" << QList<int>() << 1500 << 3 << 8 << all << QList<int>() << int(OnlyChanges);
        QTest::newRow("at the part boundaries")
            << "steady" << QList<int>{0, 255, 256, 257, 511, 512, 767, 768, 1023} << 1024 << 4 << 64 << all
            << QList<int>() << int(OnlyChanges);
        QTest::newRow("at every row")
            << "every row" << QList<int>() << 2000 << 2 << 16 << all << QList<int>() << int(AllInFewRuns);
        QTest::newRow("a burst of changes")
            << "burst" << QList<int>() << 3000 << 2 << 8 << all << QList<int>() << int(NotCounted);
        // A part that read on with every column compares again after a while.
        QTest::newRow("a burst, then a long stretch")
            << "early burst" << QList<int>() << 60000 << 1 << 1 << all << QList<int>() << int(FewerThanHalf);
        // The count of the session says more than are there: read again, in one part.
        QTest::newRow("readings missing, changes among them")
            << "random" << QList<int>{300, 600} << 1200 << 4 << 8 << all << QList<int>{300, 301, 302, 600}
            << int(OnlyChanges);
        QTest::newRow("the first and last reading missing")
            << "random" << QList<int>{1, 1198} << 1200 << 4 << 8 << all << QList<int>{0, 1199} << int(OnlyChanges);
        QTest::newRow("a limit inside a stretch")
            << "random" << QList<int>() << 1000 << 4 << 8 << qint64(777) << QList<int>() << int(OnlyChanges);
        QTest::newRow("a limit at a change")
            << "steady" << QList<int>{100, 499} << 1000 << 2 << 8 << qint64(500) << QList<int>() << int(OnlyChanges);
        QTest::newRow("a limit with readings missing")
            << "random" << QList<int>{50, 580} << 1000 << 4 << 8 << qint64(600) << QList<int>{100, 101} << int(OnlyChanges);
        QTest::newRow("a limit inside a burst")
            << "every row" << QList<int>() << 1000 << 2 << 8 << qint64(555) << QList<int>() << int(NotCounted);
        QTest::newRow("a limit inside a burst with readings missing")
            << "every row" << QList<int>() << 1000 << 2 << 8 << qint64(555) << QList<int>{10, 11} << int(NotCounted);
    }
    void kindsAsRecorded()
    {
        QFETCH(QString, pattern);
        QFETCH(QList<int>, at);
        QFETCH(int, readings);
        QFETCH(int, parts);
        QFETCH(int, alignment);
        QFETCH(qint64, limit);
        QFETCH(QList<int>, deleted);
        QFETCH(int, fetched);
        journal::Journal j;
        const QString path = dir.filePath(QString("kinds-%1.sqlite").arg(QTest::currentDataTag()));
        QVERIFY(j.open(path));
        // Another session before it, whose sequence numbers are the same.
        j.beginSession({});
        for (int i = 0; i < 40; ++i)
            QVERIFY(j.append(readingOfKind(i, varied(Kind(), 1))));
        QVERIFY(j.endSession());
        const qint64 id = j.beginSession({});
        const std::vector<Kind> kinds = kindsOf(pattern, readings, at);
        for (int i = 0; i < readings; ++i)
            QVERIFY(j.append(readingOfKind(i, kinds[size_t(i)])));
        QVERIFY(j.endSession());
        if (!deleted.isEmpty()) {
            QStringList rows;
            for (int row : deleted)
                rows << QString::number(row);
            fixture::Raw raw(path);
            QVERIFY(raw.exec(QString("DELETE FROM readings WHERE session = %1 AND seq - (SELECT min(seq) FROM readings"
                                     " WHERE session = %1) IN (%2)")
                                 .arg(id)
                                 .arg(rows.join(','))
                                 .toUtf8()
                                 .constData()));
        }
        QVector<journal::Reading> whole = fixture::readAll(j, id);
        QCOMPARE(whole.size(), readings - deleted.size());
        whole.resize(int(std::min<qint64>(limit, whole.size())));

        PartReader p;
        {
            TracedConnections traced;
            QVERIFY(p.read(j, id, limit, parts, alignment));
        }
        const QVector<journal::Reading> joined = p.joined();
        QVERIFY(sameRows(joined, whole));
        QCOMPARE(p.restarts, deleted.isEmpty() || deleted.contains(0) ? 0 : 1);

        if (fetched == OnlyChanges) {
            qint64 changes = 0;
            int i = 0;
            for (const auto& part : p.rows) {
                for (size_t k = 0; k < part.size(); ++k, ++i)
                    changes += k == 0 || !sameKind(whole[i], whole[i - 1]) ? 1 : 0;
            }
            QCOMPARE(wholeRows.rows.load(), changes);
            QVERIFY(changes < whole.size() / 20); // the cases keep their kinds for stretches
        } else if (fetched == AllInFewRuns) {
            QCOMPARE(wholeRows.rows.load(), qint64(whole.size()));
            QVERIFY2(wholeRows.runs * 10 < whole.size(), qPrintable(QString::number(wholeRows.runs)));
        } else if (fetched == FewerThanHalf) {
            QVERIFY2(wholeRows.rows * 2 < whole.size(), qPrintable(QString::number(wholeRows.rows)));
        }
    }

    // The sink's stop ends its own part, in a stretch of one kind as after a change; the other
    // parts go on.
    void sinkStopsItsOwnPart()
    {
        journal::Journal j;
        QVERIFY(j.open(dir.filePath("stop.sqlite")));
        const qint64 id = j.beginSession({});
        const std::vector<Kind> kinds = kindsOf("steady", 1024, {300, 700});
        for (int i = 0; i < 1024; ++i)
            QVERIFY(j.append(readingOfKind(i, kinds[size_t(i)])));
        QVERIFY(j.endSession());
        for (int stopAt : {1, 100, 301, 512}) {
            std::atomic<int> first{0}, second{0};
            QVERIFY(j.readRowsInParts(id, 1024, 2, 512, [&](int part, const journal::RowView&) {
                return part == 0 ? ++first < stopAt : (++second, true);
            }));
            QCOMPARE(first.load(), stopAt);
            QCOMPARE(second.load(), 512);
        }
    }

    void limitTakesTheFirstReadings()
    {
        journal::Journal j;
        QVERIFY(j.open(dir.filePath("limit.sqlite")));
        const qint64 id = recorded(j, 500);
        const QVector<journal::Reading> whole = fixture::readAll(j, id);
        PartReader p;
        QVERIFY(p.read(j, id, 130, 4, 16));
        const QVector<journal::Reading> joined = p.joined();
        QCOMPARE(joined.size(), 130);
        QCOMPARE(joined.last().timeMs, whole[129].timeMs);
        PartReader none;
        QVERIFY(none.read(j, id, 0, 4, 16));
        QVERIFY(none.joined().isEmpty());
    }

    // A reading gone from the middle: the rows are read in one part, and all that is there comes.
    void missingReadingFallsBackToOnePart()
    {
        journal::Journal j;
        const QString path = dir.filePath("gap.sqlite");
        QVERIFY(j.open(path));
        const qint64 id = recorded(j, 300);
        {
            fixture::Raw raw(path);
            QVERIFY(raw.exec("DELETE FROM readings WHERE seq = 150"));
        }
        const QVector<journal::Reading> whole = fixture::readAll(j, id);
        QCOMPARE(whole.size(), 299);
        PartReader p;
        QVERIFY(p.read(j, id, 1000, 4, 8));
        QCOMPARE(p.joined().size(), 299);
        QCOMPARE(p.rows[0].size(), size_t(299));
        for (int i = 0; i < 299; ++i)
            QCOMPARE(p.joined()[i].timeMs, whole[i].timeMs);
        // The session's count still says 300: the gap shows as a short part, once.
        QCOMPARE(p.restarts, 1);
        // Without a way to start over, a missing reading fails the read.
        const bool read = j.readRowsInParts(id, 1000, 4, 8, [](int, const journal::RowView&) { return true; });
        QVERIFY(!read);
    }

    void emptyAndUnknownSessions()
    {
        journal::Journal j;
        QVERIFY(j.open(dir.filePath("empty.sqlite")));
        const qint64 id = j.beginSession({});
        j.endSession();
        PartReader p;
        QVERIFY(p.read(j, id, 100, 4, 8));
        QVERIFY(p.joined().isEmpty());
        QVERIFY(!p.read(j, id + 100, 100, 4, 8));
        // A sink that stops ends its part without failing the read.
        recorded(j, 50);
        int seen = 0;
        QVERIFY(j.readRowsInParts(j.lastEnded(), 100, 1, 1, [&seen](int, const journal::RowView&) {
            return ++seen < 10;
        }));
        QCOMPARE(seen, 10);
    }
};

QTEST_MAIN(TestJournalRows)
#include "tst_journal_rows.moc"
