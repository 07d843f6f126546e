// SPDX-License-Identifier: MIT
// The record view's row header against Qt's own: after every kind of change to the rows or the
// sections, each row lies where a stock QTableView's header puts it. Built twice: against the
// view as the program builds it, and against the view on Qt's public interface alone.
#include "paintrecorder.h"
#include "recordview.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStringListModel>
#include <QTableView>
#include <QTest>

namespace {

// Rows without labels, as the record model gives them; rows can be inserted, removed and moved.
class RowsModel : public QStringListModel
{
public:
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Vertical && role == Qt::DisplayRole)
            return QVariant();
        return QStringListModel::headerData(section, orientation, role);
    }
};

} // namespace

class RecordViewTest : public QObject
{
    Q_OBJECT

    RowsModel* model = nullptr;
    RecordView* ours = nullptr;
    QTableView* stock = nullptr;

    QList<QHeaderView*> headers() const { return {ours->verticalHeader(), stock->verticalHeader()}; }

    // One step of a script: "append N", "insert AT N", "remove AT N", "moverow FROM TO" (in the
    // model), "movesection FROM TO", "hide I", "show I", "resize I SIZE", "default SIZE", "fit",
    // "interactive" (on both headers), "clear" (a model reset), "removeall", "viewsize W H".
    bool apply(const QStringList& step)
    {
        const QString op = step.value(0);
        auto arg = [&step](int i) { return step.value(i).toInt(); };
        const QModelIndex root;
        if (op == "append")
            return model->insertRows(model->rowCount(), arg(1));
        if (op == "append1") {
            // One at a time, painted between, as readings arrive.
            for (int i = 0; i < arg(1); ++i) {
                if (!model->insertRows(model->rowCount(), 1))
                    return false;
                QCoreApplication::processEvents();
            }
            return true;
        }
        if (op == "insert")
            return model->insertRows(arg(1), arg(2));
        if (op == "remove")
            return model->removeRows(arg(1), arg(2));
        if (op == "moverow")
            return model->moveRows(root, arg(1), 1, root, arg(2));
        if (op == "clear") {
            model->setStringList({});
            return true;
        }
        if (op == "removeall")
            return model->removeRows(0, model->rowCount());
        if (op == "viewsize") {
            ours->resize(arg(1), arg(2));
            stock->resize(arg(1), arg(2));
            return true;
        }
        for (QHeaderView* h : headers()) {
            if (op == "movesection")
                h->moveSection(arg(1), arg(2));
            else if (op == "hide")
                h->hideSection(arg(1));
            else if (op == "show")
                h->showSection(arg(1));
            else if (op == "resize")
                h->resizeSection(arg(1), arg(2));
            else if (op == "default")
                h->setDefaultSectionSize(arg(1));
            else if (op == "fit")
                h->setSectionResizeMode(QHeaderView::ResizeToContents);
            else if (op == "interactive")
                h->setSectionResizeMode(QHeaderView::Interactive);
            else
                return false;
        }
        return true;
    }

    // Every row of our view where the stock view has it, in the header and in the table. The
    // stock view lays itself out later than ours: the scroll ranges are compared once both have.
    void compareWithStock(const QString& at, bool laidOut = true)
    {
        QHeaderView* a = ours->verticalHeader();
        QHeaderView* b = stock->verticalHeader();
        const char* where = qPrintable(at);
        QVERIFY2(a->count() == model->rowCount(), where);
        QVERIFY2(a->count() == b->count(), where);
        QVERIFY2(a->length() == b->length(), where);
        QVERIFY2(a->hiddenSectionCount() == b->hiddenSectionCount(), where);
        QVERIFY2(a->offset() == b->offset(), where);
        if (laidOut)
            QVERIFY2(ours->verticalScrollBar()->maximum() == stock->verticalScrollBar()->maximum(), where);
        for (int i = 0; i < a->count(); ++i) {
            const QString row = QStringLiteral("%1, row %2: ours %3 + %4, Qt's %5 + %6")
                                    .arg(at).arg(i)
                                    .arg(a->sectionPosition(i)).arg(a->sectionSize(i))
                                    .arg(b->sectionPosition(i)).arg(b->sectionSize(i));
            QVERIFY2(a->sectionPosition(i) == b->sectionPosition(i), qPrintable(row));
            QVERIFY2(a->sectionSize(i) == b->sectionSize(i), qPrintable(row));
            QVERIFY2(a->isSectionHidden(i) == b->isSectionHidden(i), qPrintable(row));
            QVERIFY2(a->visualIndex(i) == b->visualIndex(i), qPrintable(row));
            QVERIFY2(a->logicalIndex(i) == b->logicalIndex(i), qPrintable(row));
            QVERIFY2(ours->rowViewportPosition(i) == stock->rowViewportPosition(i), qPrintable(row));
            if (!a->isSectionHidden(i) && a->sectionSize(i) > 0) {
                const int inside = a->sectionPosition(i) + a->sectionSize(i) / 2 - a->offset();
                QVERIFY2(a->logicalIndexAt(inside) == i, qPrintable(row));
                QVERIFY2(ours->rowAt(inside) == stock->rowAt(inside), qPrintable(row));
            }
        }
    }

private slots:
    void init()
    {
        model = new RowsModel;
        ours = new RecordView;
        stock = new QTableView;
        for (QTableView* v : {static_cast<QTableView*>(ours), stock}) {
            v->setModel(model);
            v->resize(300, 400);
            v->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(ours));
        QVERIFY(QTest::qWaitForWindowExposed(stock));
    }

    void cleanup()
    {
        delete ours;
        delete stock;
        delete model;
    }

    void rowsLieWhereQtPutsThem_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("append") << "append 1; append 5; append1 40; append 200";
        QTest::newRow("insert") << "append 30; insert 0 1; insert 12 4; append1 5; insert 36 2; append 3";
        QTest::newRow("remove") << "append 30; remove 0 1; remove 10 5; append1 5; remove 28 1; append 4";
        QTest::newRow("move rows") << "append 30; moverow 2 20; moverow 25 0; append1 5";
        QTest::newRow("move sections") << "append 30; movesection 3 12; append1 5; movesection 12 3; append 7";
        QTest::newRow("hide") << "append 30; hide 4; append1 5; hide 33; append 3; show 4; show 33; append 2";
        QTest::newRow("hide the newest") << "append 10; hide 9; append1 3";
        QTest::newRow("clear") << "append1 20; clear; append1 5; append 50; removeall; append 3";
        QTest::newRow("clear after move and hide")
            << "append 20; movesection 0 10; hide 3; clear; append1 12; append 40";
        QTest::newRow("resize a row") << "append 30; resize 5 50; resize 29 3; append1 5; resize 0 0; append 4";
        QTest::newRow("default size") << "append 10; default 40; append1 5; default 19; append 5";
        QTest::newRow("fit to contents") << "append 10; fit; append1 5; interactive; append1 5";
        QTest::newRow("resize the view")
            << "append 30; viewsize 300 120; append1 20; viewsize 500 900; append 5; viewsize 200 80; append1 3";
    }

    void rowsLieWhereQtPutsThem()
    {
        QFETCH(QString, script);
        compareWithStock(QStringLiteral("at the start"));
        for (const QString& text : script.split(QLatin1Char(';'))) {
            const QStringList step = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            QVERIFY2(apply(step), qPrintable(text));
            // Before the views have laid themselves out again, and after.
            compareWithStock(QStringLiteral("after \"%1\"").arg(text.trimmed()), false);
            if (QTest::currentTestFailed())
                return;
            QCoreApplication::processEvents();
            compareWithStock(QStringLiteral("after \"%1\", painted").arg(text.trimmed()));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A row appended at the end repaints its own strip of the table; the row numbers repaint
    // only theirs where the header keeps the row positions itself.
    void appendedRowRepaintsItsStrip()
    {
        QVERIFY(model->insertRows(0, 3));
        QCoreApplication::processEvents();
        PaintRecorder table(ours->viewport());
        PaintRecorder numbers(ours->verticalHeader()->viewport());
        const int rowHeight = ours->verticalHeader()->defaultSectionSize();
        for (int i = 0; i < 5; ++i) {
            table.painted = QRegion();
            numbers.painted = QRegion();
            QVERIFY(model->insertRows(model->rowCount(), 1));
            QTRY_VERIFY(!table.painted.isEmpty());
            QCoreApplication::processEvents();
            const int last = model->rowCount() - 1;
            const QRect strip(0, ours->rowViewportPosition(last), ours->viewport()->width(), rowHeight);
            QCOMPARE(table.painted.boundingRect(), strip);
            if (RowHeader::appendsInPlace())
                QVERIFY(numbers.painted.boundingRect().height() <= rowHeight);
            else
                QVERIFY(!numbers.painted.isEmpty());
        }
        compareWithStock(QStringLiteral("after five appends"));
    }
};

QTEST_MAIN(RecordViewTest)
#include "tst_recordview.moc"
