// SPDX-License-Identifier: MIT
// A session read as rows in parts, each on its own thread: the parts together are the session's
// readings in order, field for field, as the reader of whole readings gives them; a limit, a
// session with a reading missing, an empty and an unknown session.
#include "journalfixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

journal::Reading readingOf(const journal::RowView& r)
{
    auto text = [](std::string_view t) { return QString::fromUtf8(t.data(), int(t.size())); };
    journal::Reading x;
    x.timeMs = r.timeMs;
    x.utcOffset = r.utcOffset;
    x.value = r.value;
    x.valueText = text(r.valueText);
    x.unit = text(r.unit);
    x.range = text(r.range);
    x.function = text(r.function);
    x.overload = r.overload;
    x.modeKey = r.modeKey;
    x.maxMin = text(r.maxMin);
    x.peak = text(r.peak);
    x.coupling = text(r.coupling);
    x.hold = r.hold;
    x.rel = r.rel;
    x.flagB3 = r.flagB3;
    x.manualRange = r.manualRange;
    x.lowBattery = r.lowBattery;
    x.flagB0 = r.flagB0;
    return x;
}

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
                rows[size_t(part)].push_back(readingOf(r));
                std::lock_guard<std::mutex> lock(mutex);
                threads.insert(std::this_thread::get_id());
                return true;
            },
            [this] {
                ++restarts;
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
        QCOMPARE(joined.size(), whole.size());
        for (int i = 0; i < whole.size(); ++i) {
            journal::Reading expected = whole[i];
            journal::Reading got = joined[i];
            expected.baseValue = got.baseValue = 0; // rows carry no base value
            QVERIFY2(fixture::same(got, expected), qPrintable(QString("reading %1").arg(i)));
        }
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
