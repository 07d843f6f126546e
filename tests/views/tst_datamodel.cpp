// SPDX-License-Identifier: MIT
// The record table model: columns, cells, roles, row changes and ownership of the readings.
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QPointer>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include "datamodel.h"
#include "dmmdata.h"
#include "tablecolumn.h"

namespace {

QList<TableColumn*> makeColumns()
{
    return {new TableColumn("No.", 1),   new TableColumn("Date/Time", 3), new TableColumn("Function", 3),
            new TableColumn("Range", 2), new TableColumn("Value", 2),     new TableColumn("Unit", 2)};
}

DmmData* makeReading(const QString& valueText, const QString& function = "DCV",
                     const QString& range = "60", const QString& unit = "V",
                     const QDateTime& when = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 1)))
{
    auto* d = new DmmData;
    d->setDateTime(when);
    d->setValueText(valueText);
    d->setValue(valueText.toDouble());
    d->setFunction(function);
    d->setRange(range);
    d->setUnit(unit);
    return d;
}

} // namespace

class TestDataModel : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_columns = makeColumns();
        m_model = new DataModel(m_columns);
        // The tester expects the rows behind a removal to keep their data, but the "No." column
        // renumbers them (announced by dataChanged after the removal).
        const QByteArray test = QTest::currentTestFunction();
        if (test != "removeRows" && test != "threeAppendsAndARemoval" && test != "tableViewFollows")
            m_tester = new QAbstractItemModelTester(m_model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    void cleanup()
    {
        delete m_tester;
        m_tester = nullptr;
        delete m_model;
        qDeleteAll(m_columns);
    }

    void headers()
    {
        QCOMPARE(m_model->columnCount(), 6);
        QCOMPARE(m_model->rowCount(), 0);
        const QStringList titles{"No.", "Date/Time", "Function", "Range", "Value", "Unit"};
        for (int c = 0; c < 6; ++c)
            QCOMPARE(m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), titles.at(c));
        QVERIFY(!m_model->headerData(6, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!m_model->headerData(-1, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!m_model->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
        QVERIFY(!m_model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        // A cell has no rows or columns of its own.
        m_model->appendRecord(makeReading("1.0"));
        const QModelIndex someCell = m_model->index(0, 0);
        QCOMPARE(m_model->rowCount(someCell), 0);
        QCOMPARE(m_model->columnCount(someCell), 0);
        QVERIFY(!m_model->index(0, 0, someCell).isValid());
    }

    void cells_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("display");
        QTest::newRow("No.") << 0 << QVariant(1);
        QTest::newRow("Date/Time") << 1 << QVariant(QString("2026-03-07 09:05:01"));
        QTest::newRow("Function") << 2 << QVariant(QString("ACmV"));
        QTest::newRow("Range") << 3 << QVariant(QString("600"));
        // The text as displayed, not the number.
        QTest::newRow("Value") << 4 << QVariant(QString("-012.50"));
        QTest::newRow("Unit") << 5 << QVariant(QString("mV"));
    }
    void cells()
    {
        QFETCH(int, column);
        QFETCH(QVariant, display);
        m_model->appendRecord(makeReading("-012.50", "ACmV", "600", "mV"));
        const QModelIndex index = m_model->index(0, column);
        const QVariant shown = m_model->data(index, Qt::DisplayRole);
        QCOMPARE(shown.userType(), display.userType());
        QCOMPARE(shown, display);
        QCOMPARE(m_model->data(index, Qt::TextAlignmentRole), QVariant(int(Qt::AlignCenter)));
        QVERIFY(!m_model->data(index, Qt::EditRole).isValid());
        QVERIFY(!m_model->data(index, Qt::ToolTipRole).isValid());
        QVERIFY(!m_model->data(index, Qt::BackgroundRole).isValid());
        QCOMPARE(m_model->flags(index), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
        QVERIFY(!(m_model->flags(index) & Qt::ItemIsEditable));
    }

    void dateTimeText_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("text");
        QTest::newRow("midnight") << QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0)) << "2026-01-01 00:00:00";
        QTest::newRow("last second of a year") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999))
                                               << "1999-12-31 23:59:59";
        QTest::newRow("three-digit year") << QDateTime(QDate(987, 6, 5), QTime(4, 3, 2)) << "0987-06-05 04:03:02";
        QTest::newRow("invalid") << QDateTime() << "";
    }
    void dateTimeText()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, text);
        m_model->appendRecord(makeReading("1.0", "DCV", "6", "V", when));
        QCOMPARE(m_model->data(m_model->index(0, 1)).toString(), text);
        QCOMPARE(text, when.toString("yyyy-MM-dd hh:mm:ss"));
    }

    // Many readings in one insertion: one signal for the whole range, behind the rows already
    // there, owned and destroyed like appended ones.
    void bulkAppend()
    {
        m_model->appendRecord(makeReading("0.5"));
        QSignalSpy inserted(m_model, &QAbstractItemModel::rowsInserted);
        QList<const DmmData*> batch;
        for (int i = 1; i <= 1000; ++i)
            batch.append(makeReading(QString::number(i)));
        QPointer<const DmmData> last(batch.last());
        QCOMPARE(m_model->appendRecords(batch), 1001);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 1);
        QCOMPARE(inserted.first().at(2).toInt(), 1000);
        QCOMPARE(m_model->data(m_model->index(1000, 4)).toString(), QStringLiteral("1000"));
        QCOMPARE(m_model->data(m_model->index(1000, 0)).toString(), QStringLiteral("1001"));
        QCOMPARE(m_model->appendRecords({}), 1001);
        QCOMPARE(inserted.count(), 1);
        m_model->clearRecords();
        QVERIFY(last.isNull());
    }

    void invalidIndices()
    {
        m_model->appendRecord(makeReading("1.0"));
        m_model->appendRecord(makeReading("2.0"));
        QVERIFY(!m_model->data(QModelIndex(), Qt::DisplayRole).isValid());
        QVERIFY(!m_model->data(QModelIndex(), Qt::TextAlignmentRole).isValid());
        // An index kept from before the rows went away must not reach a destroyed reading.
        const QPersistentModelIndex keep = m_model->index(1, 4);
        const QModelIndex stale = m_model->index(1, 4);
        m_model->clearRecords();
        QVERIFY(!keep.isValid());
        QVERIFY(!m_model->data(stale, Qt::DisplayRole).isValid());
        QVERIFY(!m_model->data(stale, Qt::TextAlignmentRole).isValid());
        // A model with fewer columns than the index asks for.
        QList<TableColumn*> three = m_columns.mid(0, 3);
        DataModel narrow(three);
        narrow.appendRecord(makeReading("3.0"));
        QVERIFY(!narrow.data(m_model->index(0, 0), Qt::DisplayRole).isValid()); // another model's, empty
        QCOMPARE(narrow.columnCount(), 3);
        QVERIFY(!narrow.index(0, 4).isValid());
    }

    void appendAnnouncesTheNewRow()
    {
        for (int i = 0; i < 10; ++i)
            QCOMPARE(m_model->appendRecord(makeReading(QString::number(i))), i + 1);
        QSignalSpy about(m_model, &QAbstractItemModel::rowsAboutToBeInserted);
        QSignalSpy inserted(m_model, &QAbstractItemModel::rowsInserted);
        // A view reads the new row from within the notification; reading takes no lock.
        QString seen;
        connect(m_model, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex&, int first, int) {
            seen = m_model->data(m_model->index(first, 4)).toString();
        });
        QCOMPARE(m_model->appendRecord(makeReading("10.5")), 11);
        QCOMPARE(about.count(), 1);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 10);
        QCOMPARE(inserted.at(0).at(2).toInt(), 10);
        QVERIFY(!inserted.at(0).at(0).value<QModelIndex>().isValid());
        QCOMPARE(seen, QString("10.5"));
        QCOMPARE(m_model->data(m_model->index(10, 0)), QVariant(11));
    }

    void clearEmptyIsSilent()
    {
        QSignalSpy about(m_model, &QAbstractItemModel::rowsAboutToBeRemoved);
        QSignalSpy removed(m_model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(m_model, &QAbstractItemModel::modelReset);
        m_model->clearRecords();
        QCOMPARE(about.count(), 0);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(reset.count(), 0);
    }

    void clearDestroysTheReadings()
    {
        QList<QPointer<DmmData>> readings;
        for (int i = 0; i < 4; ++i) {
            DmmData* d = makeReading(QString::number(i));
            readings.append(d);
            m_model->appendRecord(d);
        }
        QSignalSpy removed(m_model, &QAbstractItemModel::rowsRemoved);
        m_model->clearRecords();
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(1).toInt(), 0);
        QCOMPARE(removed.at(0).at(2).toInt(), 3);
        QCOMPARE(m_model->rowCount(), 0);
        for (const auto& d : readings)
            QVERIFY(d.isNull());
        // Recording starts again from row 1.
        QCOMPARE(m_model->appendRecord(makeReading("7")), 1);
        QCOMPARE(m_model->data(m_model->index(0, 0)), QVariant(1));
    }

    // Nothing else may hold a reading handed to the model: it keeps what its rows need and
    // destroys the reading at once, so a long run holds no reading object per row.
    void appendDestroysTheReading()
    {
        QList<QPointer<DmmData>> readings;
        {
            DataModel model(m_columns);
            for (int i = 0; i < 3; ++i) {
                DmmData* d = makeReading(QString::number(i));
                readings.append(d);
                model.appendRecord(d);
                QVERIFY(readings.last().isNull());
            }
            QList<const DmmData*> batch{makeReading("7"), makeReading("8")};
            readings << const_cast<DmmData*>(batch.at(0)) << const_cast<DmmData*>(batch.at(1));
            QCOMPARE(model.appendRecords(batch), 5);
            QCOMPARE(model.data(model.index(4, 4)).toString(), QString("8"));
        }
        for (const auto& d : readings)
            QVERIFY(d.isNull());
        // The columns belong to the caller and survive the model.
        QCOMPARE(m_columns.at(1)->title(), QString("Date/Time"));
        QCOMPARE(m_columns.at(1)->weight(), 3);
    }

    void removeRows_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("announcedFirst");
        QTest::addColumn<int>("announcedLast");
        QTest::addColumn<QStringList>("left"); // value texts left, in order
        const QStringList all{"a", "b", "c", "d"};
        QTest::newRow("middle row") << 1 << 1 << true << 1 << 1 << QStringList{"a", "c", "d"};
        QTest::newRow("block") << 1 << 2 << true << 1 << 2 << QStringList{"a", "d"};
        QTest::newRow("first row") << 0 << 1 << true << 0 << 0 << QStringList{"b", "c", "d"};
        QTest::newRow("last row") << 3 << 1 << true << 3 << 3 << QStringList{"a", "b", "c"};
        QTest::newRow("everything") << 0 << 4 << true << 0 << 3 << QStringList{};
        QTest::newRow("past the end") << 4 << 1 << false << -1 << -1 << all;
        QTest::newRow("far past the end") << 100 << 1 << false << -1 << -1 << all;
        // Rows outside the list are skipped, and only rows that exist are announced.
        QTest::newRow("block running past the end") << 2 << 10 << true << 2 << 3 << QStringList{"a", "b"};
        QTest::newRow("block starting before the list") << -2 << 3 << true << 0 << 0
                                                        << QStringList{"b", "c", "d"};
        QTest::newRow("block wholly before the list") << -5 << 2 << false << -1 << -1 << all;
        QTest::newRow("no rows") << 1 << 0 << false << -1 << -1 << all;
        QTest::newRow("negative count") << 1 << -3 << false << -1 << -1 << all;
        QTest::newRow("huge count") << 1 << INT_MAX << true << 1 << 3 << QStringList{"a"};
    }
    void removeRows()
    {
        QFETCH(int, row);
        QFETCH(int, count);
        QFETCH(bool, result);
        QFETCH(int, announcedFirst);
        QFETCH(int, announcedLast);
        QFETCH(QStringList, left);
        QList<QPointer<DmmData>> readings;
        for (const char* text : {"a", "b", "c", "d"}) {
            DmmData* d = makeReading(text);
            readings.append(d);
            m_model->appendRecord(d);
        }
        QSignalSpy removed(m_model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(m_model, &QAbstractItemModel::dataChanged);
        QCOMPARE(m_model->removeRows(row, count), result);
        if (result) {
            QCOMPARE(removed.count(), 1);
            QCOMPARE(removed.at(0).at(1).toInt(), announcedFirst);
            QCOMPARE(removed.at(0).at(2).toInt(), announcedLast);
        } else {
            QCOMPARE(removed.count(), 0);
        }
        // Rows behind the gap are renumbered, and views are told so.
        if (result && announcedFirst < m_model->rowCount()) {
            QCOMPARE(changed.count(), 1);
            QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), m_model->index(announcedFirst, 0));
            QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), m_model->index(m_model->rowCount() - 1, 0));
        } else {
            QCOMPARE(changed.count(), 0);
        }
        QStringList texts;
        for (int r = 0; r < m_model->rowCount(); ++r) {
            texts << m_model->data(m_model->index(r, 4)).toString();
            // The "No." column is the row's position, renumbered behind a removal.
            QCOMPARE(m_model->data(m_model->index(r, 0)), QVariant(r + 1));
        }
        QCOMPARE(texts, left);
        // The readings went when their rows were stored.
        for (const auto& d : readings)
            QVERIFY(d.isNull());
    }

    void threeAppendsAndARemoval()
    {
        m_model->appendRecord(makeReading("1.111"));
        m_model->appendRecord(makeReading("2.222"));
        m_model->appendRecord(makeReading("3.333"));
        QVERIFY(m_model->removeRows(1, 1));
        QCOMPARE(m_model->data(m_model->index(1, 0)), QVariant(2));
        QCOMPARE(m_model->data(m_model->index(1, 4)), QVariant(QString("3.333")));
    }

    void tableViewFollows()
    {
        QTableView view;
        view.setModel(m_model);
        view.resize(600, 200);
        for (int i = 0; i < 50; ++i)
            m_model->appendRecord(makeReading(QString::number(i)));
        QCOMPARE(view.model()->rowCount(), 50);
        view.scrollToBottom();
        QVERIFY(m_model->removeRows(10, 30));
        QCOMPARE(view.verticalHeader()->count(), 20);
        m_model->clearRecords();
        QCOMPARE(view.verticalHeader()->count(), 0);
        QCOMPARE(view.horizontalHeader()->count(), 6);
        QCOMPARE(view.model()->headerData(5, Qt::Horizontal).toString(), QString("Unit"));
    }

    void nullReadingIsIgnored()
    {
        QSignalSpy inserted(m_model, &QAbstractItemModel::rowsInserted);
        QCOMPARE(m_model->appendRecord(nullptr), 0);
        QCOMPARE(inserted.count(), 0);
    }

private:
    QList<TableColumn*> m_columns;
    DataModel* m_model = nullptr;
    QAbstractItemModelTester* m_tester = nullptr;
};

QTEST_MAIN(TestDataModel)
#include "tst_datamodel.moc"
