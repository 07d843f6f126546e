// SPDX-License-Identifier: MIT
// The window with its recording journal: sessions follow the table, an unavailable journal is
// said once and recording goes on, restore in one insertion within the record limit, the
// Recordings dialog and the streamed export.
#include "modalwatcher.h"
#include "optiondialog.h"
#include "recordingsdialog.h"
#include "widget.h"
#include "windowwatch.h"

#include "datamodel.h"
#include "dmmchart.h"
#include "dmmdata.h"
#include "dmmreading.h"
#include "journal.h"
#include "modetable.h"
#include "mydmm.h"

#include <sqlite3.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QXmlStreamReader>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <ctime>
#include <functional>
#include <memory>

namespace {

QString optionsPath()
{
    return QCoreApplication::applicationDirPath() + "/options.xml";
}

// The clock a reading was recorded by, not today's zone.
QString recordedClock(qint64 ms, int utcOffset)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).addSecs(utcOffset).toString("yyyy-MM-dd hh:mm:ss");
}

// Today's zone for one test, other than the one the readings were recorded in.
struct Zone
{
    QByteArray saved = qgetenv("TZ");
    explicit Zone(const char* zone)
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~Zone()
    {
        if (saved.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved);
        tzset();
    }
};

// Runs body once the next modal dialog of type T is up.
template <class T>
void whenModal(std::function<void(T*)> body)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, body] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            body(d);
        }
    });
    timer->start(5);
}

} // namespace

class TestJournalWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Widget> w;
    QTemporaryDir dir;
    QString path;
    const ModeEntry* dcv = nullptr;
    const ModeEntry* other = nullptr;

    void makeWindow(bool limited = false, int points = 0)
    {
        w.reset(new Widget);
        if (limited) {
            w->meterDriver()->setInfinite(false);
            w->meterDriver()->setSamplePoints(points);
        }
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const ModeTable& modes = w->meterDriver()->activeModes();
        dcv = modes.first();
        for (const ModeEntry* e : modes) {
            if (e->name() != dcv->name() && e->modeByte() != 25) {
                other = e;
                break;
            }
        }
    }

    void emitReading(const ModeEntry* entry, const QString& text, qint64 ms = 0)
    {
        auto* d = new DmmData;
        d->setDateTime(ms ? QDateTime::fromMSecsSinceEpoch(ms) : QDateTime::currentDateTime());
        d->setModeEntry(entry);
        d->setValueText(text);
        d->setValue(text.toDouble());
        d->setFunction(entry->name());
        d->setUnit(entry->unitText());
        d->setRange(entry->rangeText());
        emit w->meterDriver()->display(d);
    }

    journal::Journal* j() const { return w->recordingJournal(); }

    // A journal file with one session a crash left open, of n readings.
    // A session a crash left open, of n readings one second apart, recorded at a UTC offset.
    void leaveCrashedSession(int n, const ModeEntry* entry, int utcOffset = 0)
    {
        {
            journal::Journal j;
            QVERIFY(j.open(path));
            j.beginSession({});
            for (int i = 0; i < n; ++i) {
                journal::Reading r;
                r.timeMs = 1765000000000 + i * 1000;
                r.utcOffset = utcOffset;
                r.value = r.baseValue = i;
                r.valueText = QString::number(i);
                r.function = entry->name();
                r.unit = entry->unitText();
                r.range = entry->rangeText();
                r.modeKey = int(entry->key());
                j.append(r);
            }
        }
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        QCOMPARE(sqlite3_exec(db, "UPDATE sessions SET end_ms = NULL, ended_cleanly = 0", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    }

private slots:
    void init()
    {
        QFile::remove(optionsPath());
        path = dir.filePath(QStringLiteral("%1-%2.sqlite")
                                .arg(QTest::currentTestFunction(), QString(QTest::currentDataTag()).replace(' ', '_')));
    }

    void cleanup()
    {
        if (w) {
            ModalWatcher guard;
            w->close();
            w.reset();
        }
        QFile::remove(optionsPath());
    }

    // Recorded readings go to the journal; a function change and Delete end the session, and
    // the next recorded reading starts the next one; readings the limit drops stay out.
    void sessionsFollowTheTable()
    {
        makeWindow(true, 3);
        w->startJournal(path);
        QVERIFY(j()->isOpen());
        QCOMPARE(w->findChild<QLabel*>("journalStatus")->text(), QStringLiteral("Journal on"));
        for (int i = 0; i < 5; ++i)
            emitReading(dcv, QString::number(i));
        QCOMPARE(w->recordModel()->rowCount(), 3);
        const qint64 first = j()->currentSession();
        QVERIFY(first > 0);
        emitReading(other, QStringLiteral("7"));
        const qint64 second = j()->currentSession();
        QVERIFY(second > first);
        {
            ModalWatcher yes(QMessageBox::Yes);
            w->findChild<QAction*>("actionDelete")->trigger();
        }
        QCOMPARE(j()->currentSession(), qint64(0));
        emitReading(other, QStringLiteral("8"));
        const qint64 third = j()->currentSession();
        QVERIFY(third > second);
        {
            ModalWatcher guard;
            w->close();
        }
        const QVector<journal::Session> all = j()->sessions();
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0].readings, qint64(3));
        QCOMPARE(all[1].readings, qint64(1));
        QCOMPARE(all[2].readings, qint64(1));
        for (const journal::Session& s : all)
            QVERIFY(s.endedCleanly);
        QCOMPARE(all[0].function, dcv->name());
        QStringList texts;
        QList<int> keys;
        j()->readReadings(first, [&](const journal::Reading& r) {
            texts << r.valueText;
            keys << r.modeKey;
            return true;
        });
        QCOMPARE(texts, (QStringList{"0", "1", "2"}));
        QCOMPARE(keys, (QList<int>{int(dcv->key()), int(dcv->key()), int(dcv->key())}));
    }

    // A journal that cannot be used, or fails later, is said once; the table goes on recording.
    void unavailableIsSaidOnce()
    {
        {
            sqlite3* db = nullptr;
            sqlite3_open(QFile::encodeName(path).constData(), &db);
            QCOMPARE(sqlite3_exec(db, "CREATE TABLE notes(x TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        makeWindow();
        w->startJournal(path);
        QVERIFY(!j()->isOpen());
        auto boxes = [this] {
            int n = 0;
            for (auto* b : w->findChildren<QMessageBox*>(QStringLiteral("journalMessage")))
                n += b->isVisible() ? 1 : 0;
            return n;
        };
        QTRY_COMPARE(boxes(), 1);
        const QString text = w->findChild<QMessageBox*>(QStringLiteral("journalMessage"))->text();
        QVERIFY2(text.startsWith(QStringLiteral("Recording journal unavailable: the file is not a recording journal")),
                 qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral(". Readings are kept in memory only.")));
        auto* status = w->findChild<QLabel*>("journalStatus");
        QCOMPARE(status->text(), QStringLiteral("Journal off"));
        QCOMPARE(status->toolTip(), text);
        QVERIFY(!w->findChild<QAction*>("actionRecordings")->isEnabled());
        for (int i = 0; i < 4; ++i)
            emitReading(dcv, QString::number(i));
        QCOMPARE(w->recordModel()->rowCount(), 4);
        // a later failure of the journal adds no second message
        emit j()->failed(QStringLiteral("the disk is full"));
        QCOMPARE(boxes(), 1);
    }

    // A damaged file is set aside, said once, and the window records into a fresh journal.
    void damagedFileIsSetAsideAndRecordingGoesOn()
    {
        {
            QFile bad(path);
            QVERIFY(bad.open(QIODevice::WriteOnly));
            bad.write(QByteArray(4096, '\x5a'));
        }
        makeWindow();
        w->startJournal(path);
        QVERIFY(j()->isOpen());
        QTRY_VERIFY(w->findChild<QMessageBox*>(QStringLiteral("journalNotice")));
        const QString text = w->findChild<QMessageBox*>(QStringLiteral("journalNotice"))->text();
        QVERIFY2(text.startsWith(QStringLiteral("Recording journal: the file was damaged and has been renamed to ")),
                 qPrintable(text));
        QCOMPARE(w->findChild<QLabel*>("journalStatus")->text(), QStringLiteral("Journal on"));
        for (int i = 0; i < 4; ++i)
            emitReading(dcv, QString::number(i));
        QVERIFY(j()->flush());
        QCOMPARE(j()->sessions().size(), 1);
        QCOMPARE(j()->sessions().first().readings, qint64(4));
        QCOMPARE(QDir(dir.path()).entryList({"damagedFileIsSetAsideAndRecordingGoesOn-.sqlite.damaged-*"}).size(), 1);
    }

    // While the file takes no writes (here another program holds its write lock) the status says the
    // readings wait in memory; once it takes them again they are all there and the status is back.
    void writesThatWaitAreShown()
    {
        makeWindow();
        w->startJournal(path);
        emitReading(dcv, QStringLiteral("1"));
        QVERIFY(j()->flush());
        auto* status = w->findChild<QLabel*>("journalStatus");
        sqlite3* other = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &other);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int i = 2; i <= 4; ++i)
            emitReading(dcv, QString::number(i));
        QVERIFY(!j()->flush());
        QTRY_COMPARE(status->text(), QStringLiteral("Journal waiting"));
        QVERIFY2(status->toolTip().contains(QStringLiteral("in use by another program")),
                 qPrintable(status->toolTip()));
        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        QVERIFY(j()->flush());
        QTRY_COMPARE(status->text(), QStringLiteral("Journal on"));
        QCOMPARE(j()->sessions().first().readings, qint64(4));
        QVERIFY(!w->findChild<QMessageBox*>(QStringLiteral("journalMessage")));
    }

    // The export button on a recording shown and since deleted says so, and exports nothing else.
    void exportOfADeletedRecordingSaysSo()
    {
        makeWindow();
        leaveCrashedSession(3, dcv);
        {
            journal::Journal older;
            QVERIFY(older.open(path));
            QVERIFY(older.append(journal::Reading()));
        }
        {
            ModalWatcher yes(QMessageBox::Yes);
            w->startJournal(path);
        }
        QCOMPARE(w->recordModel()->rowCount(), 3);
        const QVector<journal::Session> all = j()->sessions();
        QCOMPARE(all.size(), 2);
        QVERIFY(j()->deleteSession(all.first().id));
        bool dialog = false;
        whenModal<QFileDialog>([&dialog](QFileDialog* d) {
            dialog = true;
            d->reject();
        });
        ModalWatcher ok;
        w->findChild<QAction*>("actionExportJournal")->trigger();
        QCOMPARE(ok.texts(), QStringList{"The recording shown is no longer in the journal."});
        QVERIFY(!dialog);
    }

    void restoreAsksOnceAndFillsInOneInsertion_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<int>("limit"); // 0: no record limit
        QTest::newRow("yes, no limit") << true << 0;
        QTest::newRow("yes, limit 4") << true << 4;
        QTest::newRow("no") << false << 0;
    }

    void restoreAsksOnceAndFillsInOneInsertion()
    {
        QFETCH(bool, yes);
        QFETCH(int, limit);
        const Zone today("America/New_York");
        makeWindow(limit > 0, limit);
        leaveCrashedSession(10, dcv, 5 * 3600 + 1800);
        QSignalSpy inserted(w->recordModel(), &QAbstractItemModel::rowsInserted);
        ModalWatcher watcher(yes ? QMessageBox::Yes : QMessageBox::No);
        w->startJournal(path);
        QCOMPARE(watcher.texts(),
                 QStringList{QStringLiteral("meterview was not closed properly. Restore the 10 readings recorded "
                                            "from %1 to %2?")
                                 .arg(recordedClock(1765000000000, 5 * 3600 + 1800),
                                      recordedClock(1765000009000, 5 * 3600 + 1800))});
        const int expected = !yes ? 0 : limit > 0 ? limit : 10;
        QCOMPARE(w->recordModel()->rowCount(), expected);
        QCOMPARE(inserted.count(), expected > 0 ? 1 : 0);
        QCOMPARE(w->findChild<DMMChart*>("chart")->lines().at(0)->pointCount(), expected);
        for (int i = 0; i < expected; ++i) {
            const std::unique_ptr<DmmData> d = w->recordModel()->record(i);
            QCOMPARE(d->valueText(), QString::number(i));
            QCOMPARE(d->modeEntry(), dcv);
            QCOMPARE(d->dateTime().toMSecsSinceEpoch(), 1765000000000 + i * 1000);
        }
        // ended either way, its readings kept; the next start asks nothing
        QVERIFY(j()->unfinishedSessions().isEmpty());
        QCOMPARE(j()->sessions().first().readings, qint64(10));
        // a live reading of the same function goes on in the restored table, in a new session
        emitReading(dcv, QStringLiteral("99"));
        QCOMPARE(w->recordModel()->rowCount(), limit > 0 && yes ? limit : expected + 1);
        QCOMPARE(j()->sessions().size(), limit > 0 && yes ? 1 : 2);
    }

    // A restored AC+DC session shows what its readings showed when they arrived one by one: the
    // same table, AC readings on the upper chart and DC readings on the lower one, no point for a
    // reading that is no number, and the same point texts.
    void restoreShowsWhatTheIntakeShowed()
    {
        makeWindow();
        w->meterDriver()->setModel("QM270E");
        const ModeTable& modes = w->meterDriver()->activeModes();
        const ModeEntry* acdc = nullptr;
        for (const ModeEntry* e : modes)
            acdc = !acdc && e->modeByte() == 25 ? e : acdc;
        QVERIFY(acdc);
        std::vector<journal::Reading> readings;
        {
            journal::Journal writer;
            QVERIFY(writer.open(path));
            writer.beginSession({});
            for (int i = 0; i < 40; ++i) {
                journal::Reading r;
                r.timeMs = 1765000000000 + i * 125;
                r.utcOffset = 3600;
                const bool ac = i % 3 != 2; // runs of AC, then a DC
                r.coupling = ac ? QStringLiteral("AC") : QStringLiteral("DC");
                r.function = acdc->name() + QStringLiteral(": ") + r.coupling;
                r.value = r.baseValue = i % 11 == 7 ? qQNaN() : i * 0.25;
                r.valueText = i % 11 == 7 ? QStringLiteral("nan") : QString::number(i * 0.25);
                r.unit = acdc->unitText();
                r.range = acdc->rangeText();
                r.modeKey = int(acdc->key());
                r.hold = i % 5 == 0;
                writer.append(r);
                readings.push_back(r);
            }
        }
        {
            sqlite3* db = nullptr;
            sqlite3_open(QFile::encodeName(path).constData(), &db);
            QCOMPARE(sqlite3_exec(db, "UPDATE sessions SET end_ms = NULL, ended_cleanly = 0", nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(db);
        }
        {
            ModalWatcher yes(QMessageBox::Yes);
            w->startJournal(path);
        }

        Widget intake; // no journal: the readings through the display signal, one by one
        intake.meterDriver()->setModel("QM270E");
        for (const journal::Reading& r : readings)
            emit intake.meterDriver()->display(journal::dmmDataOf(r, intake.meterDriver()->activeModes()));

        DataModel* restored = w->recordModel();
        DataModel* arrived = intake.recordModel();
        QCOMPARE(restored->rowCount(), 40);
        QCOMPARE(arrived->rowCount(), 40);
        for (int row = 0; row < 40; ++row)
            for (int c = 0; c < restored->columnCount(); ++c)
                QCOMPARE(restored->data(restored->index(row, c)), arrived->data(arrived->index(row, c)));
        for (const char* name : {"chart", "chart2"}) {
            const ChartLine* a = w->findChild<DMMChart*>(name)->lines().first();
            const ChartLine* b = intake.findChild<DMMChart*>(name)->lines().first();
            QVERIFY(a->pointCount() > 5);
            QCOMPARE(a->pointCount(), b->pointCount());
            for (int k = 0; k < a->pointCount(); ++k) {
                QCOMPARE(a->value(k), b->value(k));
                QCOMPARE(a->indicatorText(k), b->indicatorText(k));
            }
            QCOMPARE(w->findChild<DMMChart*>(name)->prefixScaling(), intake.findChild<DMMChart*>(name)->prefixScaling());
        }
        QVERIFY(!w->findChild<DMMChart*>("chart2")->isHidden());
        QCOMPARE(w->findChild<DMMChart*>("chart")->lines().first()->pointCount()
                     + w->findChild<DMMChart*>("chart2")->lines().first()->pointCount(),
                 40 - 3); // rows 7, 18 and 29 are no numbers
        // The session's figures, from the rows, are those of the readings.
        const watch::Statistics& figures = w->windowWatch()->session;
        const watch::Statistics& given = intake.windowWatch()->session;
        QCOMPARE(figures.count(), qint64(40 - 3));
        QCOMPARE(figures.nonNumbers(), qint64(3));
        QCOMPARE(w->windowWatch()->unit, intake.windowWatch()->unit);
        QVERIFY(!w->windowWatch()->unit.isEmpty());
        QCOMPARE(figures.minimum(), given.minimum());
        QCOMPARE(figures.maximum(), given.maximum());
        QCOMPARE(figures.mean(), given.mean());
        QCOMPARE(figures.integral(), given.integral());
        QCOMPARE(figures.text(w->windowWatch()->unit, 3600), given.text(intake.windowWatch()->unit, 3600));
    }

    // Another recorder (a logger, another window) records into the same file: its open session is
    // not offered and stays open; only the one whose recorder is gone is asked about and ended.
    void restoreAsksOnlyAboutARecorderGone()
    {
        makeWindow();
        leaveCrashedSession(10, dcv);
        journal::Journal other;
        QVERIFY(other.open(path));
        const qint64 live = other.beginSession({QStringLiteral("QM"), QStringLiteral("simulated"), {}, {}});
        for (int i = 0; i < 3; ++i) {
            journal::Reading r;
            r.timeMs = 1766000000000 + i * 1000;
            r.valueText = QString::number(i);
            QVERIFY(other.append(r));
        }
        QVERIFY(other.flush());
        ModalWatcher watcher(QMessageBox::No);
        w->startJournal(path);
        QCOMPARE(watcher.texts().size(), 1);
        QVERIFY2(watcher.texts().first().contains(QLatin1String("Restore the 10 readings")),
                 qPrintable(watcher.texts().first()));
        QVERIFY(j()->unfinishedSessions().isEmpty());
        QVERIFY(other.session(live).open);
        {
            // Recordings… shows it as recording, and offers no Delete for it
            RecordingsDialog dialog(j(), w.get());
            auto* table = dialog.findChild<QTableWidget*>();
            QVERIFY(table);
            QCOMPARE(table->rowCount(), 2);
            QCOMPARE(table->item(0, 0)->data(Qt::UserRole).toLongLong(), live);
            QCOMPARE(table->item(0, 1)->text(), QStringLiteral("recording"));
            QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("btnDelete"))->isEnabled());
            table->selectRow(1);
            QVERIFY(dialog.findChild<QPushButton*>(QStringLiteral("btnDelete"))->isEnabled());
        }
        QVERIFY(other.append(journal::Reading()));
        QVERIFY(other.endSession());
        QCOMPARE(other.session(live).readings, qint64(4));
        QVERIFY(other.session(live).endedCleanly);
    }

    // Open replaces the table after the delete question; Delete removes a past recording and
    // never the current one.
    void recordingsDialogOpensAndDeletes()
    {
        const Zone today("America/New_York");
        makeWindow();
        leaveCrashedSession(6, dcv, -(3 * 3600 + 1800));
        {
            ModalWatcher no(QMessageBox::No);
            w->startJournal(path);
        }
        emitReading(other, QStringLiteral("5"));
        QCOMPARE(w->recordModel()->rowCount(), 1);
        const qint64 live = j()->currentSession();

        // Open the older one: the delete question first, then its six rows.
        whenModal<RecordingsDialog>([live](RecordingsDialog* d) {
            QCOMPARE(d->table->rowCount(), 2);
            QCOMPARE(d->table->item(0, 1)->text(), QStringLiteral("recording"));
            QVERIFY(!d->btnDelete->isEnabled() || d->table->item(0, 0)->data(Qt::UserRole).toLongLong() != live);
            d->table->selectRow(1);
            QCOMPARE(d->table->item(1, 2)->text(), QStringLiteral("6"));
            // ended at its last reading, shown by the clock it was recorded with
            QCOMPARE(d->table->item(1, 1)->text(), recordedClock(1765000005000, -(3 * 3600 + 1800)));
            d->btnOpen->click();
        });
        {
            ModalWatcher yes(QMessageBox::Yes);
            w->findChild<QAction*>("actionRecordings")->trigger();
            QCOMPARE(yes.texts(), QStringList{"Are you sure you want to delete this data?"});
        }
        QCOMPARE(w->recordModel()->rowCount(), 6);
        QCOMPARE(w->recordModel()->record(5)->valueText(), QStringLiteral("5"));
        QCOMPARE(j()->currentSession(), qint64(0)); // the live session ended with the table

        // Delete the older one; the list follows.
        whenModal<RecordingsDialog>([](RecordingsDialog* d) {
            d->table->selectRow(1);
            QVERIFY(d->btnDelete->isEnabled());
            d->btnDelete->click();
            QCOMPARE(d->table->rowCount(), 1);
            d->btnClose->click();
        });
        {
            ModalWatcher yes(QMessageBox::Yes);
            w->findChild<QAction*>("actionRecordings")->trigger();
        }
        QCOMPARE(j()->sessions().size(), 1);
        QCOMPARE(j()->sessions().first().id, live);
    }

    // The retention of the options applies at start and when the options change, and is kept in
    // options.xml.
    void retentionFromTheOptions()
    {
        const qint64 day = 86400000;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        {
            journal::Journal j;
            QVERIFY(j.open(path));
            for (int s = 0; s < 2; ++s) {
                j.beginSession({});
                journal::Reading r;
                r.valueText = QString::number(s);
                j.append(r);
            }
            j.endSession();
        }
        {
            sqlite3* db = nullptr;
            sqlite3_open(QFile::encodeName(path).constData(), &db);
            const QByteArray sql = QStringLiteral("UPDATE sessions SET start_ms = %1, end_ms = %1 WHERE id = 1;"
                                                  "UPDATE readings SET time_ms = %1 WHERE session = 1;"
                                                  "UPDATE sessions SET start_ms = %2, end_ms = %2 WHERE id = 2;"
                                                  "UPDATE readings SET time_ms = %2 WHERE session = 2;")
                                       .arg(now - 100 * day)
                                       .arg(now - 50 * day)
                                       .toUtf8();
            QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        makeWindow();
        w->startJournal(path);
        // the default 90 days: the 100-day-old one went at start, on the journal's own thread
        QTRY_COMPARE(j()->sessions().size(), 1);
        QCOMPARE(j()->sessions().first().id, qint64(2));

        whenModal<OptionDialog>([](OptionDialog* d) {
            QCOMPARE(d->spinJournalDays->value(), 90);
            QCOMPARE(d->spinJournalSize->value(), 1024);
            d->spinJournalDays->setValue(30);
            d->spinJournalSize->setValue(0);
            d->btnOk->click();
        });
        w->findChild<QAction*>("actionOption")->trigger();
        QTRY_VERIFY(j()->sessions().isEmpty());
        QCOMPARE(w->journalRetention().maxAgeDays, 30);
        QCOMPARE(w->journalRetention().maxBytes, qint64(0));
        {
            ModalWatcher guard;
            w->close();
        }
        QFile options(optionsPath());
        QVERIFY(options.open(QIODevice::ReadOnly));
        const QByteArray xml = options.readAll();
        QVERIFY(xml.contains("<JournalDays>30</JournalDays>"));
        QVERIFY(xml.contains("<JournalMegabytes>0</JournalMegabytes>"));
    }

    // The export writes the shown session; Cancel in its progress dialog leaves no file.
    void exportWritesAndCancels()
    {
        makeWindow();
        w->startJournal(path);
        for (int i = 0; i < 40000; ++i)
            emitReading(dcv, QString::number(i % 1000), 1765000000000 + i);
        const QString file = dir.filePath("export.csv");
        QVERIFY(w->exportJournalSession(j()->currentSession(), file));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().count('\n'), 40001);
        f.close();
        QFile::remove(file);

        bool cancelled = false;
        QTimer::singleShot(0, [&] {
            auto* progress = w->findChild<QProgressDialog*>("exportProgress");
            if (progress) {
                progress->cancel();
                cancelled = true;
            }
        });
        ModalWatcher guard;
        QVERIFY(!w->exportJournalSession(j()->currentSession(), dir.filePath("export.xlsx")));
        QVERIFY(cancelled);
        QVERIFY(guard.seen().isEmpty()); // a cancel is no failure to report
        QVERIFY(QDir(dir.path()).entryList({"export.*"}).isEmpty());
    }
};

QTEST_MAIN(TestJournalWindow)
#include "tst_journalwindow.moc"
