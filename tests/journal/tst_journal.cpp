// SPDX-License-Identifier: MIT
#include "dmmdata.h"
#include "dmmreading.h"
#include "journalfixture.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <linux/capability.h>
#include <sys/syscall.h>

using journal::Journal;
using journal::Reading;
using journal::Session;
using fixture::contents;
using fixture::Raw;

namespace {

// Gives up the capability that lets root write files without write permission.
bool dropOverride()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    return syscall(SYS_capset, &header, data) == 0;
}

// Opening path fails with reason, without a signal, and the journal then takes nothing.
int openRefused(const QString& path, const QString& reason)
{
    Journal j;
    QSignalSpy spy(&j, &Journal::failed);
    if (j.open(path))
        return 11;
    if (!j.errorText().contains(reason)) {
        qWarning("%s", qPrintable(j.errorText()));
        return 12;
    }
    if (spy.count() != 0) // told once, by open()'s result
        return 13;
    if (j.append(fixture::reading(2)) || j.beginSession({}) != 0)
        return 14;
    return 0;
}

// The parts that run in a process of their own, started by fixture::inChild() as this same program.
int childKill(const QString& path)
{
    Journal j;
    if (!j.open(path))
        return 1;
    for (int i = 0; i < 500; ++i)
        j.append(fixture::reading(i));
    if (!j.flush())
        return 2;
    for (int i = 500; i < 520; ++i)
        j.append(fixture::reading(i));
    raise(SIGKILL);
    return 3;
}

int runChild(const QByteArray& name, const QString& path)
{
    if (name == "kill")
        return childKill(path);
    if (name == "readonly")
        return dropOverride() ? openRefused(path, QStringLiteral("cannot be written")) : 10;
    return 98;
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip();
    void sessionsAndClearing();
    void commitsAreBatchedAndPrompt();
    void killLosesOnlyTheUncommitted();
    void badFiles_data();
    void badFiles();
    void retentionByAge();
    void retentionBySize();
    void deleteSession();
    void localTimesOfReadings();
    void defaultFileIsMeterviewsWhateverTheProgram();

private:
    QTemporaryDir dir;
};

void TestJournal::roundTrip()
{
    const QString path = dir.filePath(QStringLiteral("roundtrip/sub/rec.sqlite"));
    QVector<Reading> written;
    {
        Journal j;
        QVERIFY2(j.open(path), qPrintable(j.errorText()));
        const qint64 id = j.beginSession({QStringLiteral("QM270C"), QStringLiteral("CH9329"),
                                          QStringLiteral("\\\\?\\hid#vid_1a86"), QStringLiteral("SN-7")});
        QVERIFY(id > 0);
        for (int i = 0; i < 40; ++i) {
            Reading r = fixture::reading(i);
            if (i == 3)
                r.value = r.baseValue = qQNaN();
            if (i == 4)
                r.value = qInf();
            written.append(r);
            QVERIFY(j.append(r));
        }
        QVERIFY(j.endSession());
    }
    QVERIFY(!QFile::exists(path + "-wal") || QFileInfo(path + "-wal").size() == 0);
    Journal j;
    QVERIFY(j.open(path));
    const QVector<Session> list = j.sessions();
    QCOMPARE(list.size(), 1);
    const Session& s = list.first();
    QVERIFY(!s.open);
    QVERIFY(s.endedCleanly);
    QCOMPARE(s.readings, qint64(40));
    QCOMPARE(s.function, QStringLiteral("AC+DC: AC"));
    QCOMPARE(s.model, QStringLiteral("QM270C"));
    QCOMPARE(s.cableKind, QStringLiteral("CH9329"));
    QCOMPARE(s.devicePath, QStringLiteral("\\\\?\\hid#vid_1a86"));
    QCOMPARE(s.serial, QStringLiteral("SN-7"));
    QCOMPARE(s.firstMs, written.first().timeMs);
    QCOMPARE(s.lastMs, written.last().timeMs);
    QVERIFY(j.unfinishedSessions().isEmpty());
    const QVector<Reading> back = fixture::readAll(j, s.id);
    QCOMPARE(back.size(), written.size());
    for (int i = 0; i < back.size(); ++i)
        QVERIFY2(fixture::same(back[i], written[i]), qPrintable(QString::number(i)));
    Raw raw(path);
    QCOMPARE(raw.number("PRAGMA user_version"), qint64(Journal::schemaVersion));
    QCOMPARE(raw.text("PRAGMA journal_mode"), QStringLiteral("wal"));
}

// Ending and beginning sessions keeps each reading in the session it was appended to, and an
// append without a session starts one.
void TestJournal::sessionsAndClearing()
{
    const QString path = dir.filePath(QStringLiteral("sessions.sqlite"));
    Journal j;
    QVERIFY(j.open(path));
    QVERIFY(j.append(fixture::reading(0)));
    const qint64 first = j.currentSession();
    QVERIFY(first > 0);
    QVERIFY(j.append(fixture::reading(1)));
    QVERIFY(j.endSession());
    QCOMPARE(j.currentSession(), qint64(0));
    QVERIFY(j.append(fixture::reading(2)));
    const qint64 second = j.currentSession();
    QVERIFY(second > first);
    const qint64 third = j.beginSession({});
    QVERIFY(third > second);
    QVERIFY(j.append(fixture::reading(3)));
    QVERIFY(j.flush());
    QCOMPARE(fixture::readAll(j, first).size(), 2);
    QCOMPARE(fixture::readAll(j, second).size(), 1);
    QCOMPARE(fixture::readAll(j, third).size(), 1);
    QVERIFY(fixture::same(fixture::readAll(j, second).first(), fixture::reading(2)));
    // the one still recording is not a crash left-over
    QVERIFY(j.unfinishedSessions().isEmpty());
    QVERIFY(j.session(second).endedCleanly);
}

// Readings reach the file without a flush, within about a second, and never in more commits
// than one a second.
void TestJournal::commitsAreBatchedAndPrompt()
{
    const QString path = dir.filePath(QStringLiteral("batched.sqlite"));
    Journal j;
    QVERIFY(j.open(path));
    Raw raw(path);
    QElapsedTimer clock;
    clock.start();
    int appended = 0;
    while (clock.elapsed() < 1500) {
        QVERIFY(j.append(fixture::reading(appended++)));
        QTest::qWait(2);
    }
    const QByteArray count = "SELECT count(*) FROM readings";
    QTRY_COMPARE_WITH_TIMEOUT(raw.number(count.constData()), qint64(appended), 5000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(j.commitCount() >= 1);
    QVERIFY2(j.commitCount() <= elapsed / Journal::commitIntervalMs + 1,
             qPrintable(QStringLiteral("%1 commits in %2 ms").arg(j.commitCount()).arg(elapsed)));
    QCOMPARE(j.pending(), 0);
}

// A process killed while recording leaves a sound file holding every committed reading, and its
// session is found as unfinished.
void TestJournal::killLosesOnlyTheUncommitted()
{
    const QString path = dir.filePath(QStringLiteral("killed.sqlite"));
    const int code = fixture::inChild("kill", path);
    QCOMPARE(code, -1); // killed
    {
        Raw raw(path);
        QCOMPARE(raw.text("PRAGMA integrity_check"), QStringLiteral("ok"));
    }
    Journal j;
    QVERIFY(j.open(path));
    const QVector<Session> left = j.unfinishedSessions();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().readings, qint64(500));
    QCOMPARE(left.first().lastMs, fixture::reading(499).timeMs);
    QVERIFY(fixture::same(fixture::readAll(j, left.first().id).last(), fixture::reading(499)));
    QVERIFY(j.markEnded(left.first().id));
    QVERIFY(j.unfinishedSessions().isEmpty());
    const Session ended = j.session(left.first().id);
    QCOMPARE(ended.endMs, fixture::reading(499).timeMs);
    QVERIFY(!ended.endedCleanly);
}

void TestJournal::badFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only") << "readonly" << "cannot be written";
    QTest::newRow("locked by another connection") << "locked" << "in use";
    QTest::newRow("newer schema") << "newer" << "newer version";
    QTest::newRow("another program's database") << "foreign" << "not a recording journal";
    QTest::newRow("another program's database, user_version 1") << "foreign1" << "not a recording journal";
    QTest::newRow("our schema, another program's id") << "foreignid" << "not a recording journal";
    QTest::newRow("a folder") << "folder" << "not a file";
}

// Each bad file makes open() fail with its reason and is left as it was: nothing is written to it.
void TestJournal::badFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir here;
    const QString path = here.filePath(QStringLiteral("rec.sqlite"));
    std::unique_ptr<Raw> holder;
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        {
            Journal j;
            QVERIFY(j.open(path));
            QVERIFY(j.append(fixture::reading(1)));
        }
        if (kind == QLatin1String("newer")) {
            Raw raw(path);
            QVERIFY(raw.exec("PRAGMA user_version = 99"));
        } else if (kind.startsWith(QLatin1String("foreign"))) {
            if (kind != QLatin1String("foreignid")) {
                QFile::remove(path);
                QFile::remove(path + "-wal");
            }
            Raw raw(path);
            if (kind == QLatin1String("foreignid")) {
                QVERIFY(raw.exec("PRAGMA journal_mode = DELETE"));
                QVERIFY(raw.exec("PRAGMA application_id = 1234"));
            } else {
                QVERIFY(raw.exec("CREATE TABLE notes(x TEXT); INSERT INTO notes VALUES('keep')"));
            }
            if (kind == QLatin1String("foreign1"))
                QVERIFY(raw.exec("PRAGMA user_version = 1"));
        } else if (kind == QLatin1String("locked")) {
            holder = std::make_unique<Raw>(path);
            QVERIFY(holder->exec("PRAGMA journal_mode = DELETE"));
            QVERIFY(holder->exec("PRAGMA locking_mode = EXCLUSIVE"));
            QVERIFY(holder->exec("BEGIN EXCLUSIVE"));
            QVERIFY(holder->exec("INSERT INTO sessions(start_ms, start_offset) VALUES(1, 0)"));
        } else if (kind == QLatin1String("readonly")) {
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadOther));
        }
    }
    const QByteArray before = contents(path);
    // Root writes any file: the read-only case runs in a process without that privilege.
    const int code = kind == QLatin1String("readonly") ? fixture::inChild("readonly", path) : openRefused(path, reason);
    QCOMPARE(code, 0);
    holder.reset();

    if (kind != QLatin1String("folder") && kind != QLatin1String("locked")) {
        QCOMPARE(contents(path), before);
        // not even a log of its own beside it
        if (kind.startsWith(QLatin1String("foreign")))
            QVERIFY(!QFile::exists(path + "-wal"));
    }
    if (kind == QLatin1String("locked")) {
        // the other program's transaction was never ours to touch; once it is gone the file works
        Journal j;
        QVERIFY2(j.open(path), qPrintable(j.errorText()));
        QCOMPARE(j.sessions().size(), 1);
    }
}

void TestJournal::retentionByAge()
{
    const QString path = dir.filePath(QStringLiteral("age.sqlite"));
    Journal j;
    QVERIFY(j.open(path));
    QVector<qint64> ids;
    for (int s = 0; s < 4; ++s) {
        ids.append(j.beginSession({}));
        QVERIFY(j.append(fixture::reading(s)));
    }
    QVERIFY(j.flush());
    const qint64 day = 86400000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        Raw raw(path);
        // sessions 1 and 2 ended 120 and 91 days ago; 3 ended 89 days ago; 4 (current) began 200 days ago
        const QString sql = QStringLiteral(
                                "UPDATE sessions SET start_ms = %1, end_ms = %2 WHERE id = %3;"
                                "UPDATE readings SET time_ms = %2 WHERE session = %3;")
                                .arg(now - 121 * day).arg(now - 120 * day).arg(ids[0])
                            + QStringLiteral("UPDATE sessions SET start_ms = %1, end_ms = %1 WHERE id = %2;"
                                             "UPDATE readings SET time_ms = %1 WHERE session = %2;")
                                  .arg(now - 91 * day).arg(ids[1])
                            + QStringLiteral("UPDATE sessions SET start_ms = %1, end_ms = %1 WHERE id = %2;"
                                             "UPDATE readings SET time_ms = %1 WHERE session = %2;")
                                  .arg(now - 89 * day).arg(ids[2])
                            + QStringLiteral("UPDATE sessions SET start_ms = %1 WHERE id = %2;"
                                             "UPDATE readings SET time_ms = %1 WHERE session = %2;")
                                  .arg(now - 200 * day).arg(ids[3]);
        QVERIFY(raw.exec(sql.toUtf8().constData()));
    }
    QCOMPARE(j.applyRetention({90, 0}), 2);
    QVector<qint64> left;
    for (const Session& s : j.sessions())
        left.append(s.id);
    std::sort(left.begin(), left.end());
    QCOMPARE(left, (QVector<qint64>{ids[2], ids[3]}));
    QCOMPARE(fixture::readAll(j, ids[0]).size(), 0);
    QCOMPARE(fixture::readAll(j, ids[3]).size(), 1);
    QCOMPARE(j.applyRetention({90, 0}), 0);
}

// Over the size limit the oldest sessions go first until the rest fits; the current one stays
// even when it alone is too big; the file itself shrinks.
void TestJournal::retentionBySize()
{
    const QString path = dir.filePath(QStringLiteral("size.sqlite"));
    Journal j;
    QVERIFY(j.open(path));
    QVector<qint64> ids;
    for (int s = 0; s < 5; ++s) {
        ids.append(j.beginSession({}));
        for (int i = 0; i < 2000; ++i)
            QVERIFY(j.append(fixture::reading(i)));
        QVERIFY(j.flush());
    }
    const qint64 full = j.usedBytes();
    QVERIFY(full > 5 * 2000 * 40);
    // room for three and a half sessions: the oldest two go, the newest three stay
    QCOMPARE(j.applyRetention({0, full * 7 / 10}), 2);
    QVector<qint64> left;
    for (const Session& s : j.sessions())
        left.append(s.id);
    QCOMPARE(left, (QVector<qint64>{ids[2], ids[3], ids[4]}));
    QVERIFY(j.usedBytes() <= full * 7 / 10);
    // a limit nothing fits under leaves only the current session
    QCOMPARE(j.applyRetention({0, 1}), 2);
    QCOMPARE(j.sessions().size(), 1);
    QCOMPARE(j.sessions().first().id, ids[4]);
    QCOMPARE(fixture::readAll(j, ids[4]).size(), 2000);
    j.close();
    QVERIFY(QFileInfo(path).size() < full / 2);
}

void TestJournal::deleteSession()
{
    const QString path = dir.filePath(QStringLiteral("delete.sqlite"));
    Journal j;
    QVERIFY(j.open(path));
    const qint64 a = j.beginSession({});
    QVERIFY(j.append(fixture::reading(1)));
    const qint64 b = j.beginSession({});
    QVERIFY(j.append(fixture::reading(2)));
    QVERIFY(!j.deleteSession(b)); // the current one stays
    QVERIFY(j.deleteSession(a));
    QCOMPARE(j.sessions().size(), 1);
    QCOMPARE(j.sessions().first().id, b);
    QCOMPARE(fixture::readAll(j, a).size(), 0);
}

void TestJournal::defaultFileIsMeterviewsWhateverTheProgram()
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("QM-4170"));
    const QString path = Journal::defaultPath();
    QCoreApplication::setApplicationName(name);
    qputenv("XDG_DATA_HOME", saved);
    QCOMPARE(path, dir.filePath(QStringLiteral("data/meterview/recordings.sqlite")));
    Journal j;
    QVERIFY(j.open(path)); // the folder is made
}

// Local times of readings across a change of the clocks keep their instant and offset.
void TestJournal::localTimesOfReadings()
{
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QDateTime times[] = {
        QDateTime(QDate(2026, 3, 29), QTime(1, 59, 59, 999)), // CET, the last moment before the change
        QDateTime(QDate(2026, 3, 29), QTime(3, 0, 0, 1)),     // CEST
        QDateTime(QDate(2026, 3, 29), QTime(3, 30, 0, 0)),    // the same hour again
        QDateTime(QDate(2026, 7, 1), QTime(12, 0, 0, 250)),
        QDateTime(QDate(2026, 12, 19), QTime(4, 5, 6, 7)),
        QDateTime(QDate(1969, 12, 31), QTime(23, 30, 0, 0)),
    };
    for (const QDateTime& t : times) {
        DmmData d;
        d.setDateTime(t);
        const Reading r = journal::readingOf(d);
        QCOMPARE(r.timeMs, t.toMSecsSinceEpoch());
        QCOMPARE(r.utcOffset, t.offsetFromUtc());
        // and back as the same wall-clock time
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(r.timeMs, Qt::OffsetFromUTC, r.utcOffset).toString(Qt::ISODateWithMs),
                 t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (r.utcOffset == 7200 ? "+02:00" : "+01:00"));
    }
    if (zone.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray child = qgetenv("MV_JOURNAL_CHILD");
    if (!child.isEmpty())
        return runChild(child, QString::fromLocal8Bit(qgetenv("MV_JOURNAL_PATH")));
    TestJournal test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_journal.moc"
