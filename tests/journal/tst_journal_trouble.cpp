// SPDX-License-Identifier: MIT
// The journal through what happens to files under a running recorder: a full disk or a file-size
// limit, a file replaced, renamed or removed, damage, planted lock files, and a backup that copies
// the main file alone.
#include "filecheck.h"
#include "journalfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <thread>
#include <sys/stat.h>

using fixture::contents;
using fixture::Raw;
using journal::Journal;
using journal::Reading;
using journal::Session;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Reading i with a text of its own, long enough to fill pages quickly.
Reading numbered(int i)
{
    Reading r = fixture::reading(i);
    r.valueText = QString::number(i).rightJustified(200, QLatin1Char('x'));
    return r;
}

int numberOf(const Reading& r)
{
    QString text = r.valueText;
    text.remove(QLatin1Char('x'));
    return text.toInt();
}

// Each reading of a session in order, by its number.
QVector<int> numbersIn(Journal& j, qint64 session)
{
    QVector<int> numbers;
    for (const Reading& r : fixture::readAll(j, session))
        numbers.append(numberOf(r));
    return numbers;
}

int mode(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Overwrites the page that holds the root of the readings, as a bad sector or a stray write would.
bool damageReadings(const QString& path)
{
    qint64 root, pageSize;
    {
        Raw raw(path);
        root = raw.number("SELECT rootpage FROM sqlite_master WHERE name = 'readings'");
        pageSize = raw.number("PRAGMA page_size");
    }
    QFile f(path);
    if (root < 2 || pageSize <= 0 || !f.open(QIODevice::ReadWrite) || !f.seek((root - 1) * pageSize))
        return false;
    return f.write(QByteArray(int(pageSize), '\x5a')) == pageSize;
}

// A session of count numbered readings, ended cleanly.
bool recordEnded(const QString& path, int count)
{
    Journal j;
    if (!j.open(path))
        return false;
    for (int i = 0; i < count; ++i) {
        if (!j.append(numbered(i)))
            return false;
    }
    return j.endSession();
}

bool setFileLimit(rlim_t bytes)
{
    const rlimit limit{bytes, RLIM_INFINITY};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Writes past the file-size limit are held in memory, within the bound, and written in order once
// the file can grow again: at a flush, and by the writer alone after its back-off.
int childFileSize(const QString& path)
{
    signal(SIGXFSZ, SIG_IGN);
    Journal::firstRetryMs = 20;
    Journal j;
    QSignalSpy holding(&j, &Journal::holding);
    QSignalSpy resumed(&j, &Journal::resumed);
    QSignalSpy failed(&j, &Journal::failed);
    const qint64 session = j.open(path) ? j.beginSession({QStringLiteral("QM"), {}, {}, {}}) : 0;
    if (session == 0)
        return 1;
    int next = 0;
    QVector<int> kept;
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i, ++next) {
            if (j.append(numbered(next)))
                kept.append(next);
        }
    };
    add(1);
    if (!j.flush())
        return 2;
    auto limitNear = [&] {
        return setFileLimit(rlim_t(QFileInfo(path).size() + QFileInfo(path + "-wal").size() + 64 * 1024));
    };
    if (!limitNear())
        return 3;
    bool ok = true;
    for (int round = 0; round < 100 && ok; ++round) {
        add(200);
        ok = j.flush();
    }
    if (ok)
        return 4;
    if (!j.isOpen() || !j.holdReason().contains(QLatin1String("disk is full"))) {
        qWarning("%s", qPrintable(j.holdReason()));
        return 5;
    }
    if (!QTest::qWaitFor([&] { return holding.count() == 1; }, 10000) || failed.count() != 0)
        return 6;
    // the bound: what goes beyond it is counted, the rest kept
    j.setHoldLimit(j.pending() + 100);
    const int before = kept.size();
    add(150);
    if (kept.size() != before + 100 || j.lostReadings() != 50)
        return 7;
    // no end can be recorded now, and the caller learns why
    if (j.endSession() || j.holdReason().isEmpty())
        return 8;
    // a session begun meanwhile starts in memory, and gets its id from the file with its readings
    const QVector<int> first = kept;
    kept.clear();
    j.setHoldLimit(j.pending() + 10);
    const qint64 held = j.beginSession({QStringLiteral("held"), {}, {}, {}});
    add(3);
    if (held >= 0 || j.currentSession() != held || kept.size() != 3)
        return 17;
    if (!setFileLimit(RLIM_INFINITY) || !j.flush())
        return 9;
    if (!QTest::qWaitFor([&] { return resumed.count() == 1; }, 10000) || resumed.first().first().toLongLong() != 50)
        return 10;
    if (j.pending() != 0 || numbersIn(j, session) != first || !j.session(session).endedCleanly)
        return 11;
    const qint64 begun = j.currentSession();
    if (begun <= session || j.session(begun).model != QLatin1String("held") || numbersIn(j, begun) != kept)
        return 18;

    // a second spell, over without a flush
    const qint64 second = j.beginSession({});
    kept.clear();
    add(1);
    if (!j.flush() || !limitNear())
        return 12;
    ok = true;
    for (int round = 0; round < 100 && ok; ++round) {
        add(200);
        ok = j.flush();
    }
    if (ok || !QTest::qWaitFor([&] { return holding.count() == 2; }, 10000))
        return 13;
    if (!setFileLimit(RLIM_INFINITY))
        return 14;
    if (!QTest::qWaitFor([&] { return resumed.count() == 2; }, 20000) || j.pending() != 0)
        return 15;
    if (!j.endSession() || numbersIn(j, second) != kept || failed.count() != 0)
        return 16;
    return 0;
}

int runChild(const QByteArray& name, const QString& path)
{
    if (name == "filesize")
        return childFileSize(path);
    if (name == "kill") {
        Journal j;
        if (!j.open(path))
            return 1;
        for (int i = 0; i < 300; ++i)
            j.append(numbered(i));
        j.flush();
        raise(SIGKILL);
    }
    return 98;
}

} // namespace

class TestJournalTrouble : public QObject
{
    Q_OBJECT
private slots:
    void fileSizeLimitHoldsAndWritesInOrder();
    void pathNoLongerNamesTheFile_data();
    void pathNoLongerNamesTheFile();
    void damagedWhileRecording();
    void damagedAtStart_data();
    void damagedAtStart();
    void fileCheck_data();
    void fileCheck();
    void unmarkedJournalOfOursIsTaken();
    void plantedLock_data();
    void plantedLock();
    void filesAreTheUsersOwn();
    void mainFileAloneIsAJournal();

private:
    QTemporaryDir dir;
};

void TestJournalTrouble::fileSizeLimitHoldsAndWritesInOrder()
{
    const QString path = dir.filePath(QStringLiteral("full.sqlite"));
    QCOMPARE(fixture::inChild("filesize", path), 0);
    Raw raw(path);
    QCOMPARE(raw.text("PRAGMA integrity_check"), QStringLiteral("ok"));
    // the first, the one begun while writes were held, the second spell's
    QCOMPARE(raw.number("SELECT count(*) FROM sessions WHERE ended_cleanly = 1"), qint64(3));
    QCOMPARE(raw.number("SELECT count(*) FROM sessions WHERE end_ms IS NULL"), qint64(0));
    // numbered without a gap, the lost readings never given a number
    QCOMPARE(raw.number("SELECT count(*) FROM readings r WHERE seq > 1 AND NOT EXISTS"
                        " (SELECT 1 FROM readings p WHERE p.session = r.session AND p.seq = r.seq - 1)"),
             qint64(0));
}

void TestJournalTrouble::pathNoLongerNamesTheFile_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("renamed away") << "renamed";
    QTest::newRow("removed") << "removed";
    QTest::newRow("replaced by a rename") << "replaced";
}

// The readings since the last good commit go on in a new journal at the path, in a session with
// the same description; it is said once.
void TestJournalTrouble::pathNoLongerNamesTheFile()
{
    QFETCH(QString, what);
    QTemporaryDir here;
    const QString path = here.filePath(QStringLiteral("rec.sqlite"));
    const QString moved = here.filePath(QStringLiteral("moved.sqlite"));
    Journal j;
    QVERIFY(j.open(path));
    QSignalSpy notice(&j, &Journal::notice);
    QSignalSpy failed(&j, &Journal::failed);
    const journal::SessionInfo info{QStringLiteral("QM270C"), QStringLiteral("CH9329"), QStringLiteral("dev"),
                                    QStringLiteral("SN-7")};
    const qint64 first = j.beginSession(info);
    for (int i = 0; i < 10; ++i)
        QVERIFY(j.append(numbered(i)));
    QVERIFY(j.flush());

    if (what == QLatin1String("renamed")) {
        QVERIFY(QFile::rename(path, moved));
    } else if (what == QLatin1String("removed")) {
        QVERIFY(QFile::remove(path));
    } else {
        // a sync tool puts another version of the file in place
        const QString other = here.filePath(QStringLiteral("other.sqlite"));
        {
            Journal o;
            QVERIFY(o.open(other));
            QVERIFY(o.append(numbered(100)));
        }
        QVERIFY(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
    }
    for (int i = 10; i < 15; ++i)
        QVERIFY(j.append(numbered(i)));
    QVERIFY(j.flush());
    QTRY_COMPARE(notice.count(), 1);
    QVERIFY2(notice.first().first().toString().contains(QDir::toNativeSeparators(path)),
             qPrintable(notice.first().first().toString()));
    QVERIFY(j.isOpen());
    const qint64 now = j.currentSession();
    QVERIFY(now != 0);
    QVERIFY(j.append(numbered(15)));
    QVERIFY(j.endSession());
    QCOMPARE(j.lastEnded(), now);
    QCOMPARE(numbersIn(j, now), (QVector<int>{10, 11, 12, 13, 14, 15}));
    const Session s = j.session(now);
    QCOMPARE(s.model, info.model);
    QCOMPARE(s.serial, info.serial);
    QVERIFY(s.endedCleanly);
    QCOMPARE(j.sessions().size(), what == QLatin1String("replaced") ? 2 : 1);
    QVERIFY(j.flush());
    QCoreApplication::processEvents();
    QCOMPARE(notice.count(), 1);
    QCOMPARE(failed.count(), 0);
    j.close();
    // the file's own readings went where the file went
    if (what == QLatin1String("renamed")) {
        Journal old;
        QVERIFY(old.open(moved));
        QCOMPARE(numbersIn(old, first), (QVector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    }
    Raw raw(path);
    QCOMPARE(raw.text("PRAGMA integrity_check"), QStringLiteral("ok"));
}

// A page damaged under a journal that ended cleanly is found at the first write: the file is set
// aside as it is and the readings go into a fresh journal at once.
void TestJournalTrouble::damagedWhileRecording()
{
    QTemporaryDir here;
    const QString path = here.filePath(QStringLiteral("rec.sqlite"));
    QVERIFY(recordEnded(path, 300));
    QVERIFY(damageReadings(path));
    const QByteArray damagedBytes = contents(path);
    Journal j;
    QVERIFY(j.open(path));
    QSignalSpy notice(&j, &Journal::notice);
    QSignalSpy failed(&j, &Journal::failed);
    QVERIFY(j.beginSession({QStringLiteral("QM"), {}, {}, {}}) != 0);
    for (int i = 300; i < 310; ++i)
        QVERIFY(j.append(numbered(i)));
    QVERIFY(j.flush());
    QTRY_COMPARE(notice.count(), 1);
    QVERIFY(notice.first().first().toString().contains(QLatin1String("damaged")));
    QCOMPARE(failed.count(), 0);
    QVERIFY(!j.setAsidePath().isEmpty());
    QCOMPARE(contents(j.setAsidePath()), damagedBytes);
    const QVector<Session> all = j.sessions();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().model, QStringLiteral("QM"));
    QCOMPARE(numbersIn(j, all.first().id).size(), 10);
    QVERIFY(j.endSession());
}

void TestJournalTrouble::damagedAtStart_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not a database") << "random";
    QTest::newRow("a page damaged, after a crash") << "crashed";
}

// A file set aside at start leaves the run a fresh journal to record into.
void TestJournalTrouble::damagedAtStart()
{
    QFETCH(QString, kind);
    QTemporaryDir here;
    const QString path = here.filePath(QStringLiteral("rec.sqlite"));
    if (kind == QLatin1String("random")) {
        QByteArray bytes;
        for (int i = 0; i < 8192; ++i)
            bytes.append(char((i * 7919 + 13) % 251));
        QVERIFY(writeFile(path, bytes));
    } else {
        QCOMPARE(fixture::inChild("kill", path), -1);
        {
            // the crash's log into the file, so that the damage is where it is read
            Raw raw(path);
            QVERIFY(raw.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        QVERIFY(damageReadings(path));
    }
    const QByteArray before = contents(path);
    Journal j;
    QSignalSpy notice(&j, &Journal::notice);
    QVERIFY2(j.open(path), qPrintable(j.errorText()));
    // Recorded at once: the check of a file left unclosed runs beside the start-up, and nothing
    // goes into the file before it has answered.
    QVERIFY(j.append(numbered(1)));
    QVERIFY(j.endSession());
    if (kind == QLatin1String("random")) {
        QVERIFY2(j.openNote().contains(QLatin1String("damaged")), qPrintable(j.openNote()));
    } else {
        QVERIFY(j.openNote().isEmpty());
        QTRY_COMPARE(notice.count(), 1);
        QVERIFY2(notice.first().first().toString().contains(QLatin1String("damaged")),
                 qPrintable(notice.first().first().toString()));
    }
    QCOMPARE(contents(j.setAsidePath()), before);
    QCOMPARE(QDir(here.path()).entryList({QStringLiteral("rec.sqlite.damaged-*[0-9]")}).size(), 1);
    QCOMPARE(j.sessions().size(), 1);
    QCOMPARE(j.sessions().first().readings, qint64(1));
}

void TestJournalTrouble::fileCheck_data()
{
    QTest::addColumn<bool>("damage");
    QTest::newRow("sound") << false;
    QTest::newRow("a page damaged") << true;
}

// The check beside the start-up: paused for reads while it runs, each pause ends it and it starts
// over; none of them is taken for damage, and it answers once.
void TestJournalTrouble::fileCheck()
{
    QFETCH(bool, damage);
    QTemporaryDir here;
    const QString path = here.filePath(QStringLiteral("rec.sqlite"));
    QVERIFY(recordEnded(path, 100000));
    if (damage)
        QVERIFY(damageReadings(path));
    journal::FileCheck check;
    QVERIFY(check.settle()); // nothing to wait for
    std::atomic<int> answers{0};
    check.start(path, [&answers] { ++answers; });
    QVERIFY(check.pending());
    // Each pause the moment a run has begun, so that it meets the check at work.
    for (int i = 1; i <= 5; ++i) {
        QDeadlineTimer deadline(10000);
        while (check.runs() < i && answers.load() == 0 && !deadline.hasExpired())
            std::this_thread::yield();
        check.pause();
        check.resume();
    }
    QCOMPARE(check.settle(), !damage);
    QVERIFY(!check.pending());
    QTRY_COMPARE(answers.load(), 1);

    // Cancelled, it forgets the file.
    check.start(path, [&answers] { ++answers; });
    check.cancel();
    QVERIFY(!check.pending());
    QVERIFY(check.settle());
}

// A journal of ours from before the mark (our schema, user_version 1, no application id) is
// taken as ours and marked.
void TestJournalTrouble::unmarkedJournalOfOursIsTaken()
{
    const QString path = dir.filePath(QStringLiteral("unmarked.sqlite"));
    {
        Journal j;
        QVERIFY(j.open(path));
        QVERIFY(j.append(numbered(1)));
    }
    {
        Raw raw(path);
        QCOMPARE(raw.number("PRAGMA application_id"), qint64(Journal::applicationId));
        QVERIFY(raw.exec("PRAGMA application_id = 0"));
    }
    Journal j;
    QVERIFY2(j.open(path), qPrintable(j.errorText()));
    QCOMPARE(j.sessions().size(), 1);
    j.close();
    Raw raw(path);
    QCOMPARE(raw.number("PRAGMA application_id"), qint64(Journal::applicationId));
}

void TestJournalTrouble::plantedLock_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("link to a file") << "link";
    QTest::newRow("named pipe") << "fifo";
    QTest::newRow("folder") << "folder";
}

// A lock that is not a regular file is refused by name and never followed; once it is gone the
// journal opens.
void TestJournalTrouble::plantedLock()
{
    QFETCH(QString, kind);
    QTemporaryDir here;
    const QString path = here.filePath(QStringLiteral("rec.sqlite"));
    const QString lock = path + QStringLiteral(".lock");
    const QString target = here.filePath(QStringLiteral("target"));
    const QByteArray lockName = QFile::encodeName(lock);
    if (kind == QLatin1String("dangling")) {
        QVERIFY(::symlink("target", lockName.constData()) == 0);
    } else if (kind == QLatin1String("link")) {
        QVERIFY(writeFile(target, "keep"));
        QVERIFY(::symlink("target", lockName.constData()) == 0);
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(lockName.constData(), 0600) == 0);
    } else {
        QVERIFY(QDir().mkdir(lock));
    }
    {
        Journal j;
        QVERIFY(!j.open(path));
        QVERIFY2(j.errorText().contains(QDir::toNativeSeparators(lock)), qPrintable(j.errorText()));
        QVERIFY2(j.errorText().contains(QLatin1String("not a regular file")), qPrintable(j.errorText()));
    }
    if (kind == QLatin1String("dangling"))
        QVERIFY(!QFileInfo::exists(target));
    if (kind == QLatin1String("link"))
        QCOMPARE(contents(target), QByteArray("keep"));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().rmdir(lock));
    else
        QVERIFY(::unlink(lockName.constData()) == 0);
    Journal j;
    QVERIFY2(j.open(path), qPrintable(j.errorText()));
}

// The journal, its log and its lock are the user's alone, in folders made for the user alone.
void TestJournalTrouble::filesAreTheUsersOwn()
{
    const mode_t old = ::umask(022);
    const int parent = mode(dir.path());
    const QString path = dir.filePath(QStringLiteral("made/for/rec.sqlite"));
    Journal j;
    const bool opened = j.open(path);
    ::umask(old);
    QVERIFY(opened);
    QVERIFY(j.append(numbered(1)));
    QVERIFY(j.flush());
    QCOMPARE(mode(dir.filePath(QStringLiteral("made"))), 0700);
    QCOMPARE(mode(dir.filePath(QStringLiteral("made/for"))), 0700);
    QCOMPARE(mode(dir.path()), parent);
    for (const char* suffix : {"", "-wal", "-shm", ".lock"})
        QCOMPARE(mode(path + QLatin1String(suffix)), 0600);
}

// A copy of the main file alone, the write-ahead log left behind, holds the schema from the start,
// each ended session, and the readings up to the last checkpoint.
void TestJournalTrouble::mainFileAloneIsAJournal()
{
    const int interval = Journal::checkpointIntervalMs;
    const QString path = dir.filePath(QStringLiteral("backup.sqlite"));
    const QString copy = dir.filePath(QStringLiteral("copy.sqlite"));
    auto copied = [&](const char* sql) {
        QFile::remove(copy);
        QFile::remove(copy + "-wal");
        QFile::remove(copy + "-shm");
        if (!QFile::copy(path, copy))
            return qint64(-2);
        Raw raw(copy);
        return raw.number(sql);
    };
    Journal j;
    QVERIFY(j.open(path));
    QCOMPARE(copied("PRAGMA application_id"), qint64(Journal::applicationId));
    QCOMPARE(copied("SELECT count(*) FROM sessions"), qint64(0));
    const qint64 id = j.beginSession({});
    for (int i = 0; i < 10; ++i)
        QVERIFY(j.append(numbered(i)));
    Journal::checkpointIntervalMs = 0; // the writer's commit is followed by one at once
    QTRY_COMPARE(copied("SELECT count(*) FROM readings"), qint64(10));
    Journal::checkpointIntervalMs = interval;
    QVERIFY(j.endSession());
    QCOMPARE(copied(QByteArray("SELECT ended_cleanly FROM sessions WHERE id = " + QByteArray::number(id)).constData()),
             qint64(1));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray child = qgetenv("MV_JOURNAL_CHILD");
    if (!child.isEmpty())
        return runChild(child, QString::fromLocal8Bit(qgetenv("MV_JOURNAL_PATH")));
    TestJournalTrouble test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_journal_trouble.moc"
