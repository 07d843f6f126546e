// SPDX-License-Identifier: MIT
// One journal file, many recorders: Journals in one process and on threads, real meterview-log
// processes on simulated cables with one of them killed, and deletions that go in pieces while
// other recorders commit between them.
#include "journalfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <cstddef>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

using fixture::Raw;
using journal::Journal;
using journal::Reading;
using journal::Session;

namespace {

journal::SessionInfo cable(const QString& serial)
{
    return {QStringLiteral("QM"), QStringLiteral("simulated"), QStringLiteral("/sim/") + serial, serial};
}

QVector<qint64> idsOf(const QVector<Session>& sessions)
{
    QVector<qint64> ids;
    for (const Session& s : sessions)
        ids.append(s.id);
    return ids;
}

Session bySerial(Journal& j, const QString& serial)
{
    for (const Session& s : j.sessions()) {
        if (s.serial == serial)
            return s;
    }
    return Session();
}

// Every reading of a session is there once, in the order recorded: seq 1..n without a gap and
// times that never go back.
bool completeInOrder(const QString& path, qint64 session, qint64* count)
{
    Raw raw(path);
    const QByteArray where = " FROM readings WHERE session = " + QByteArray::number(session);
    const qint64 n = raw.number("SELECT count(*)" + where);
    *count = n;
    const qint64 backwards = raw.number("SELECT count(*) FROM readings a JOIN readings b ON b.session = a.session"
                                        " AND b.seq = a.seq + 1 WHERE a.session = "
                                        + QByteArray::number(session) + " AND b.time_ms < a.time_ms");
    return n > 0 && raw.number("SELECT min(seq)" + where) == 1 && raw.number("SELECT max(seq)" + where) == n
           && backwards == 0
           && raw.number("SELECT readings FROM sessions WHERE id = " + QByteArray::number(session)) == n;
}

// From here on the kernel refuses every open file description lock with ENOLCK, as a network
// file system without its lock service does; everything else, SQLite's own locks included, works.
bool refuseLocks()
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + sizeof(__u64)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, F_OFD_GETLK, 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, F_OFD_SETLKW, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
           && syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// Where the file system takes no locks the journal still records; another recorder's open session
// counts as live until it has been quiet for unknownOwnerMs.
int childWithoutLocks(const QString& path)
{
    if (!refuseLocks())
        return 1;
    Journal j;
    if (!j.open(path))
        return 2;
    const QVector<Session> left = j.unfinishedSessions();
    if (left.size() != 1 || left.first().serial != QLatin1String("quiet")) {
        for (const Session& s : left)
            qWarning("left over: %s", qPrintable(s.serial));
        return 3;
    }
    if (j.markEnded(bySerial(j, QStringLiteral("live")).id) || !j.markEnded(left.first().id))
        return 4;
    const qint64 own = j.beginSession(cable(QStringLiteral("mine")));
    if (own <= 0 || !j.append(fixture::reading(1)) || !j.endSession() || !j.session(own).endedCleanly)
        return 5;
    return 0;
}

// The parts run in a process of their own, started by fixture::inChild() as this same program.
int runChild(const QByteArray& name, const QString& path)
{
    if (name == "nolocks")
        return childWithoutLocks(path);
    if (name == "killed") {
        Journal j;
        if (!j.open(path) || j.beginSession(cable(QStringLiteral("K"))) <= 0)
            return 1;
        for (int i = 0; i < 40; ++i)
            j.append(fixture::reading(i));
        if (!j.flush())
            return 2;
        raise(SIGKILL);
    }
    return 98;
}

QString program()
{
    return QDir(QString::fromLocal8Bit(qgetenv("MV_BIN_DIR"))).filePath(QStringLiteral("meterview-log"));
}

// A meterview-log recording a simulated cable of its own serial into the journal.
struct Logger
{
    explicit Logger(const QString& serial, const QString& journalPath)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("METERVIEW_HIDRAW"), QStringLiteral("0"));
        process.setProcessEnvironment(env);
        process.setProgram(program());
        process.setArguments({QStringLiteral("--simulate=uartbridge:fast:serial=") + serial,
                              QStringLiteral("--interval"), QStringLiteral("0"), QStringLiteral("--journal"),
                              journalPath, QStringLiteral("--output"), QStringLiteral("/dev/null")});
        process.start();
    }
    ~Logger()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }
    // The count of the summary a stop signal gives, -1 without one.
    qint64 stoppedCount()
    {
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("stopped: (\\d+) readings")).match(err);
        if (!m.hasMatch())
            qWarning("%s", qPrintable(err));
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }
    QProcess process;
};

} // namespace

class TestJournalShared : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void recordersInOneProcessShareTheFile();
    void sessionsBegunAtOnceGetIdsOfTheirOwn();
    void recordersComingAndGoingNeverLoseALiveOne();
    void onlyTheKilledRecordersSessionIsLeftOver();
    void loggersRecordTogetherAndOneIsKilled();
    void deletionGoesInPiecesWithCommitsBetween();
    void withoutLocksAQuietSessionIsLeftOver();
    void retentionSparesLiveRecordersAndRunsOnTheWriter();

private:
    QTemporaryDir dir;
    int savedPiece = 0;
};

void TestJournalShared::init()
{
    savedPiece = Journal::deletePieceRows;
}

void TestJournalShared::cleanup()
{
    Journal::deletePieceRows = savedPiece;
}

// Four recorders in one process write into one file at once, each its own session; none takes
// another's open session for a left-over, not even after another descriptor of the lock file was
// closed; the last one to close removes the lock file.
void TestJournalShared::recordersInOneProcessShareTheFile()
{
    const QString path = dir.filePath(QStringLiteral("inprocess.sqlite"));
    std::vector<std::unique_ptr<Journal>> rec;
    QVector<qint64> ids;
    for (int r = 0; r < 4; ++r) {
        rec.push_back(std::make_unique<Journal>());
        QVERIFY2(rec.back()->open(path), qPrintable(rec.back()->errorText()));
        ids.append(rec.back()->beginSession(cable(QString::number(r))));
        QVERIFY(ids.last() > 0);
    }
    QCOMPARE(QSet<qint64>(ids.begin(), ids.end()).size(), 4);
    for (int i = 0; i < 50; ++i) {
        for (int r = 0; r < 4; ++r)
            QVERIFY(rec[size_t(r)]->append(fixture::reading(i * 4 + r)));
        if (i % 10 == 0)
            QVERIFY(rec[size_t(i / 10 % 4)]->flush());
    }
    for (auto& j : rec)
        QVERIFY(j->flush());
    // A descriptor of the same lock file opened and closed in this process drops nobody's lock.
    {
        QFile lock(path + QStringLiteral(".lock"));
        QVERIFY(lock.open(QIODevice::ReadWrite));
    }
    for (auto& j : rec) {
        QVERIFY(j->unfinishedSessions().isEmpty());
        QCOMPARE(j->sessions().size(), 4);
    }
    // A recorder come and gone changes nothing for the others either.
    {
        Journal passing;
        QVERIFY(passing.open(path));
        QVERIFY(passing.unfinishedSessions().isEmpty());
        for (qint64 id : ids)
            QVERIFY(passing.isRecording(id));
        QVERIFY(!passing.markEnded(ids[2]));
        QVERIFY(!passing.deleteSession(ids[2]));
    }
    QVERIFY(rec[0]->unfinishedSessions().isEmpty());
    QVERIFY(rec[1]->endSession());
    rec[3]->close();
    QCOMPARE(rec[0]->isRecording(ids[0]), true);
    QCOMPARE(rec[0]->isRecording(ids[1]), false);
    QCOMPARE(rec[0]->isRecording(ids[2]), true);
    QCOMPARE(rec[0]->isRecording(ids[3]), false);
    for (int r = 0; r < 4; ++r) {
        const Session s = rec[0]->session(ids[r]);
        QCOMPARE(s.serial, QString::number(r));
        QCOMPARE(s.open, r == 0 || r == 2);
        QVERIFY(fixture::readAll(*rec[0], ids[r]).size() == 50);
        for (int i = 0; i < 50; i += 7)
            QVERIFY(fixture::same(fixture::readAll(*rec[0], ids[r]).at(i), fixture::reading(i * 4 + r)));
    }
    QVERIFY(QFileInfo::exists(path + QStringLiteral(".lock")));
    rec.clear();
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".lock")));
    Journal after;
    QVERIFY(after.open(path));
    QVERIFY(after.unfinishedSessions().isEmpty());
    for (const Session& s : after.sessions())
        QVERIFY(s.endedCleanly);
    // ids come from the file: the next one follows the highest there
    QCOMPARE(after.beginSession({}), *std::max_element(ids.begin(), ids.end()) + 1);
}

// Recorders on eight threads open a file that is not there yet, all at once, and begin sessions as
// fast as they can: every one opens, every session gets an id no other has, and each row is the
// one its recorder began.
void TestJournalShared::sessionsBegunAtOnceGetIdsOfTheirOwn()
{
    const QString path = dir.filePath(QStringLiteral("threads.sqlite"));
    constexpr int threads = 8, each = 15;
    std::vector<std::unique_ptr<Journal>> rec(threads);
    std::vector<std::vector<qint64>> got(threads);
    std::vector<QString> errors(threads);
    for (auto& j : rec)
        j = std::make_unique<Journal>();
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ++ready;
            while (ready < threads) {
            }
            if (!rec[size_t(t)]->open(path)) {
                errors[size_t(t)] = rec[size_t(t)]->errorText();
                return;
            }
            for (int k = 0; k < each; ++k) {
                got[size_t(t)].push_back(rec[size_t(t)]->beginSession(cable(QStringLiteral("t%1").arg(t))));
                rec[size_t(t)]->append(fixture::reading(k));
            }
            rec[size_t(t)]->endSession();
        });
    }
    for (auto& th : pool)
        th.join();
    for (const QString& e : errors)
        QVERIFY2(e.isEmpty(), qPrintable(e));
    QSet<qint64> all;
    for (int t = 0; t < threads; ++t) {
        for (qint64 id : got[size_t(t)]) {
            QVERIFY(id > 0);
            all.insert(id);
            const Session s = rec[0]->session(id);
            QCOMPARE(s.serial, QStringLiteral("t%1").arg(t));
            QCOMPARE(s.readings, qint64(1));
            QVERIFY(s.endedCleanly);
        }
    }
    QCOMPARE(all.size(), threads * each);
}

// Recorders open and close the file on six threads over and over, the lock file going each time the
// last of them closes, while one recorder records all along: none of them ever takes its session
// for a left-over.
void TestJournalShared::recordersComingAndGoingNeverLoseALiveOne()
{
    const QString path = dir.filePath(QStringLiteral("churn.sqlite"));
    constexpr int threads = 6, rounds = 25;
    std::atomic<int> wrong{0}, opened{0};
    auto churn = [&] {
        for (int k = 0; k < rounds; ++k) {
            Journal j;
            if (!j.open(path))
                continue;
            ++opened;
            if (!j.unfinishedSessions().isEmpty())
                ++wrong;
        }
    };
    {
        // the file made once, so that the lock file comes and goes with the recorders alone
        Journal first;
        QVERIFY(first.open(path));
    }
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".lock")));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(churn);
    // the live recorder comes while they churn
    Journal live;
    QVERIFY(live.open(path));
    const qint64 id = live.beginSession(cable(QStringLiteral("L")));
    for (int i = 0; i < 20; ++i) {
        QVERIFY(live.append(fixture::reading(i)));
        QVERIFY(live.flush());
    }
    for (auto& th : pool)
        th.join();
    pool.clear();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(churn);
    for (auto& th : pool)
        th.join();
    QCOMPARE(opened.load(), 2 * threads * rounds);
    QCOMPARE(wrong.load(), 0);
    QVERIFY(live.session(id).open);
    QVERIFY(live.endSession());
}

// A recorder killed while others record leaves its session, and only that, unfinished; a
// left-over can be ended and deleted, a live one cannot.
void TestJournalShared::onlyTheKilledRecordersSessionIsLeftOver()
{
    const QString path = dir.filePath(QStringLiteral("killed.sqlite"));
    Journal live;
    QVERIFY(live.open(path));
    const qint64 mine = live.beginSession(cable(QStringLiteral("L")));
    QVERIFY(live.append(fixture::reading(1)));
    QVERIFY(live.flush());
    Journal other;
    QVERIFY(other.open(path));
    const qint64 theirs = other.beginSession(cable(QStringLiteral("O")));
    QVERIFY(other.append(fixture::reading(2)));
    QVERIFY(other.flush());
    QCOMPARE(fixture::inChild("killed", path), -1);
    for (Journal* j : {&live, &other}) {
        const QVector<Session> left = j->unfinishedSessions();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().serial, QStringLiteral("K"));
        QCOMPARE(left.first().readings, qint64(40));
    }
    const qint64 killed = live.unfinishedSessions().first().id;
    QVERIFY(killed != mine && killed != theirs);
    QVERIFY(!live.isRecording(killed) && live.isRecording(theirs) && live.isRecording(mine));
    QVERIFY(!live.markEnded(theirs));
    QVERIFY(live.session(theirs).open);
    QVERIFY(live.markEnded(killed));
    QVERIFY(other.unfinishedSessions().isEmpty());
    QVERIFY(!other.session(killed).endedCleanly);
    QVERIFY(other.deleteSession(killed));
    QVERIFY(live.append(fixture::reading(3)));
    QVERIFY(other.append(fixture::reading(4)));
    QVERIFY(live.endSession() && other.endSession());
    QCOMPARE(idsOf(live.sessions()), (QVector<qint64>{mine, theirs}));
    QCOMPARE(fixture::readAll(live, mine).size(), 2);
    QCOMPARE(fixture::readAll(live, theirs).size(), 2);
}

// Three real loggers and this process record into one journal; one logger is killed: its
// session is the only unfinished one while the others go on, and they end cleanly with every
// reading they counted, in order.
void TestJournalShared::loggersRecordTogetherAndOneIsKilled()
{
    if (!QFileInfo(program()).isExecutable())
        QSKIP("meterview-log is not built in this tree");
    const QString path = dir.filePath(QStringLiteral("loggers.sqlite"));
    Journal window;
    QVERIFY(window.open(path));
    const qint64 mine = window.beginSession(cable(QStringLiteral("W")));
    const QStringList serials{QStringLiteral("A1"), QStringLiteral("B2"), QStringLiteral("C3")};
    std::vector<std::unique_ptr<Logger>> loggers;
    for (const QString& serial : serials)
        loggers.push_back(std::make_unique<Logger>(serial, path));
    for (auto& l : loggers)
        QVERIFY2(l->process.waitForStarted(30000), qPrintable(l->process.errorString()));
    int i = 0;
    auto recorded = [&](const QString& serial) {
        window.append(fixture::reading(i++));
        return bySerial(window, serial).readings >= 20;
    };
    for (const QString& serial : serials)
        QVERIFY2(QTest::qWaitFor([&] { return recorded(serial); }, 60000), qPrintable(serial));
    QVERIFY(window.unfinishedSessions().isEmpty());

    loggers[1]->process.kill(); // SIGKILL
    QVERIFY(loggers[1]->process.waitForFinished(30000));
    const QVector<Session> left = window.unfinishedSessions();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().serial, QStringLiteral("B2"));
    // the others are still recording meanwhile
    const qint64 before = bySerial(window, QStringLiteral("C3")).readings;
    QVERIFY(QTest::qWaitFor([&] { return bySerial(window, QStringLiteral("C3")).readings > before; }, 60000));
    QVERIFY(!window.markEnded(bySerial(window, QStringLiteral("A1")).id));

    for (int k : {0, 2}) {
        loggers[size_t(k)]->process.terminate(); // SIGTERM: the summary, and a clean end
        QVERIFY(loggers[size_t(k)]->process.waitForFinished(30000));
        QCOMPARE(loggers[size_t(k)]->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(loggers[size_t(k)]->process.exitCode(), 0);
        const Session s = bySerial(window, serials[k]);
        QVERIFY(s.endedCleanly);
        qint64 count = 0;
        QVERIFY(completeInOrder(path, s.id, &count));
        QCOMPARE(count, loggers[size_t(k)]->stoppedCount());
    }
    const Session killed = bySerial(window, QStringLiteral("B2"));
    QVERIFY(killed.open);
    qint64 count = 0;
    QVERIFY(completeInOrder(path, killed.id, &count));
    QCOMPARE(idsOf(window.unfinishedSessions()), QVector<qint64>{killed.id});
    QVERIFY(window.endSession());
    QVERIFY(window.session(mine).endedCleanly);
    QVERIFY(completeInOrder(path, mine, &count));
    QCOMPARE(count, qint64(i));
}

// A session deleted while another recorder records goes in pieces of deletePieceRows readings,
// and between two pieces that recorder commits at once; the list loses it at once, the readings
// go on the writer thread.
void TestJournalShared::deletionGoesInPiecesWithCommitsBetween()
{
    const QString path = dir.filePath(QStringLiteral("pieces.sqlite"));
    Journal::deletePieceRows = 500;
    Journal deleter;
    QVERIFY(deleter.open(path));
    deleter.setRetention({0, 0});
    const qint64 big = deleter.beginSession({});
    for (int i = 0; i < 5200; ++i)
        QVERIFY(deleter.append(fixture::reading(i)));
    QVERIFY(deleter.endSession());

    Journal recorder;
    QVERIFY(recorder.open(path));
    const qint64 live = recorder.beginSession(cable(QStringLiteral("R")));
    std::atomic<int> between{0};
    std::atomic<bool> committed{true};
    std::atomic<QThread*> pieceThread{nullptr};
    deleter.setBetweenPieces([&] {
        pieceThread = QThread::currentThread();
        // the deletion holds nothing now: the other recorder's commit does not wait for it
        if (!(recorder.append(fixture::reading(between)) && recorder.flush()))
            committed = false;
        ++between;
    });
    const int piecesBefore = deleter.deletePieces();
    QVERIFY(deleter.deleteSession(big));
    QVERIFY(!idsOf(deleter.sessions()).contains(big));
    QVERIFY(fixture::readAll(deleter, big).isEmpty());
    Raw raw(path);
    const QByteArray left = "SELECT count(*) FROM readings WHERE session = " + QByteArray::number(big);
    QTRY_COMPARE_WITH_TIMEOUT(raw.number(left.constData()), qint64(0), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(raw.number("PRAGMA freelist_count"), qint64(0), 30000);
    deleter.close(); // its writer thread is done with the hook
    QVERIFY(deleter.deletePieces() - piecesBefore >= 11);
    QVERIFY2(between >= 10, qPrintable(QString::number(between)));
    QVERIFY(committed);
    QVERIFY(pieceThread.load() != QThread::currentThread()); // the writer's, not the caller's
    QVERIFY(recorder.endSession());
    QCOMPARE(fixture::readAll(recorder, live).size(), between.load());
}

// A recorder on a file system that refuses locks: a live recorder's session and one of a recorder
// gone a moment ago both count as live; one quiet for longer than unknownOwnerMs is left over.
void TestJournalShared::withoutLocksAQuietSessionIsLeftOver()
{
    const QString path = dir.filePath(QStringLiteral("nolocks.sqlite"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Journal live;
    QVERIFY(live.open(path));
    live.beginSession(cable(QStringLiteral("live")));
    QVERIFY(live.append(fixture::reading(0, now)));
    QVERIFY(live.flush());
    for (const char* serial : {"quiet", "recent"}) {
        Journal gone;
        QVERIFY(gone.open(path));
        gone.beginSession(cable(QLatin1String(serial)));
        QVERIFY(gone.append(fixture::reading(0, qstrcmp(serial, "quiet") == 0 ? now - 20 * 60000 : now)));
    }
    {
        Raw raw(path);
        QVERIFY(raw.exec("UPDATE sessions SET end_ms = NULL, ended_cleanly = 0 WHERE serial != 'live'"));
    }
    QCOMPARE(live.unfinishedSessions().size(), 2); // with locks both are known to be gone
    const int code = fixture::inChild("nolocks", path);
    if (code == 1)
        QSKIP("this system lets no process filter its own calls (seccomp)");
    QCOMPARE(code, 0);
    QVERIFY(live.session(bySerial(live, QStringLiteral("live")).id).open);
    QVERIFY(!live.session(bySerial(live, QStringLiteral("quiet")).id).open);
    QVERIFY(live.endSession());
}

// Retention never takes a session a live recorder writes, however old it looks; it removes the
// old sessions that have ended, in pieces, and scheduled it runs on the writer thread.
void TestJournalShared::retentionSparesLiveRecordersAndRunsOnTheWriter()
{
    const QString path = dir.filePath(QStringLiteral("retention.sqlite"));
    Journal::deletePieceRows = 300;
    Journal keeper;
    QVERIFY(keeper.open(path));
    keeper.setRetention({0, 0});
    QVector<qint64> ended;
    for (int s = 0; s < 3; ++s) {
        ended.append(keeper.beginSession({}));
        for (int i = 0; i < 1000; ++i)
            QVERIFY(keeper.append(fixture::reading(i)));
        QVERIFY(keeper.endSession());
    }
    Journal recorder;
    QVERIFY(recorder.open(path));
    const qint64 live = recorder.beginSession(cable(QStringLiteral("R")));
    QVERIFY(recorder.append(fixture::reading(1)));
    QVERIFY(recorder.flush());
    {
        Raw raw(path);
        const qint64 old = QDateTime::currentMSecsSinceEpoch() - 200LL * 86400000;
        QVERIFY(raw.exec(QStringLiteral("UPDATE sessions SET start_ms = %1, end_ms = CASE WHEN end_ms IS NULL"
                                        " THEN NULL ELSE %1 END; UPDATE readings SET time_ms = %1")
                             .arg(old)
                             .toUtf8()
                             .constData()));
    }
    std::atomic<int> between{0};
    std::atomic<QThread*> pieceThread{nullptr};
    keeper.setBetweenPieces([&] {
        pieceThread = QThread::currentThread();
        ++between;
    });
    QSignalSpy applied(&keeper, &Journal::retentionApplied);
    keeper.scheduleRetention({90, 1});
    // earlier runs (each end schedules one) remove nothing: the one that removes is this one
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(applied.cbegin(), applied.cend(),
                                         [](const QList<QVariant>& args) { return args.first().toInt() == 3; }),
                             30000);
    QVERIFY(between >= 9); // 3 x 1000 readings in pieces of 300
    QVERIFY(pieceThread.load() != QThread::currentThread());
    QCOMPARE(idsOf(keeper.sessions()), QVector<qint64>{live});
    QVERIFY(keeper.session(live).open);
    QCOMPARE(keeper.applyRetention({90, 1}), 0);
    QVERIFY(recorder.append(fixture::reading(2)));
    QVERIFY(recorder.endSession());
    QCOMPARE(fixture::readAll(recorder, live).size(), 2);
    keeper.close();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray child = qgetenv("MV_JOURNAL_CHILD");
    if (!child.isEmpty())
        return runChild(child, QString::fromLocal8Bit(qgetenv("MV_JOURNAL_PATH")));
    TestJournalShared test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_journal_shared.moc"
