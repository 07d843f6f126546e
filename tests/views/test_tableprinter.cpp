// SPDX-License-Identifier: MIT
// Table printing: the page arithmetic, pages printed onto a PDF printer and read back with
// poppler's tools, and the preview dialog.
#include <QApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "datamodel.h"
#include "dmmdata.h"
#include "tablecolumn.h"
#include "tableprinter.h"

namespace {

const QVector<int> kWeights = {1, 3, 3, 2, 2, 2};

struct Table
{
    QList<TableColumn*> columns;
    std::unique_ptr<DataModel> model;

    explicit Table(int rows)
    {
        const QStringList titles = {"No.", "Date/Time", "Function", "Range", "Value", "Unit"};
        for (int i = 0; i < titles.size(); ++i)
            columns.append(new TableColumn(titles[i], kWeights[i]));
        model = std::make_unique<DataModel>(columns);
        for (int r = 0; r < rows; ++r) {
            auto* d = new DmmData;
            d->setDateTime(QDateTime(QDate(2026, 12, 18), QTime(9, 0)).addSecs(r));
            d->setFunction("DCV");
            d->setRange("20V");
            d->setValueText(QString("v%1").arg(r + 1, 3, 10, QChar('0')));  // names its row
            d->setUnit("V");
            model->appendRecord(d);
        }
    }
    ~Table()
    {
        model.reset();
        qDeleteAll(columns);
    }
};

bool run(const QString& program, const QStringList& args, QString* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    return true;
}

int pdfPages(const QString& pdf)
{
    QString info;
    if (!run("pdfinfo", {pdf}, &info))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression("^Pages:\\s+(\\d+)", QRegularExpression::MultilineOption).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString pageText(const QString& pdf, int page)
{
    QString text;
    run("pdftotext", {"-f", QString::number(page), "-l", QString::number(page), pdf, "-"}, &text);
    return text;
}

// The font height the printer's painter will have, as TablePrinter sets its font up.
int fontHeightOn(QPrinter* printer)
{
    QFont font;
    font.setFamily("SimSun");
    return QFontMetrics(font, printer).height();
}

// A PDF printer at screen resolution whose page is exactly tall enough for `rowsPerPage` rows.
std::unique_ptr<QPrinter> pdfPrinter(const QString& file, int rowsPerPage, int slack = 2)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(file);
    const int h = fontHeightOn(printer.get());
    const int r = h + h / 2;
    const double dpi = printer->resolution();
    const QSizeF points(800 * 72.0 / dpi, ((rowsPerPage + 6) * r + slack) * 72.0 / dpi);
    printer->setPageLayout(QPageLayout(QPageSize(points, QPageSize::Point, "fitted", QPageSize::ExactMatch),
                                       QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    return printer;
}

TablePrinter::Layout layoutOf(QPrinter* printer, int rows)
{
    const QRect page = printer->pageLayout().paintRectPixels(printer->resolution());
    return TablePrinter::layout(page.width(), page.height(), fontHeightOn(printer), rows, kWeights);
}

// A one-pixel rule on a pixel boundary renders as two light grey columns: anything not white.
bool dark(const QImage& image, int x, int y)
{
    for (int dx = -1; dx <= 1; ++dx)
        if (qGray(image.pixel(x + dx, y)) < 230)
            return true;
    return false;
}

} // namespace

class TestTablePrinter : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());

        QVERIFY2(!QStandardPaths::findExecutable("pdfinfo").isEmpty()
                     && !QStandardPaths::findExecutable("pdftoppm").isEmpty(),
                 "poppler-utils is needed");
    }

    void layout_data()
    {
        QTest::addColumn<int>("pageW");
        QTest::addColumn<int>("pageH");
        QTest::addColumn<int>("fontH");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("rowHeight");
        QTest::addColumn<int>("rowsPerPage");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("lastPageRows");

        // r = 15: a page of 46 rows holds 40 below the title, date and header.
        QTest::newRow("100 rows on 3 pages") << 660 << 690 << 10 << 100 << 15 << 40 << 3 << 20;
        QTest::newRow("exactly one page") << 660 << 690 << 10 << 40 << 15 << 40 << 1 << 40;
        QTest::newRow("one row over") << 660 << 690 << 10 << 41 << 15 << 40 << 2 << 1;
        QTest::newRow("just short of 41 per page") << 660 << 704 << 10 << 41 << 15 << 40 << 2 << 1;
        QTest::newRow("odd font height") << 660 << 690 << 15 << 5 << 22 << 25 << 1 << 5;
        QTest::newRow("no rows") << 660 << 690 << 10 << 0 << 15 << 40 << 0 << 0;
        QTest::newRow("room for one row") << 660 << 105 << 10 << 3 << 15 << 1 << 3 << 1;
        QTest::newRow("too short for a row") << 660 << 104 << 10 << 3 << 15 << 0 << 0 << 0;
        QTest::newRow("no height at all") << 660 << 0 << 10 << 3 << 15 << 0 << 0 << 0;
    }

    void layout()
    {
        QFETCH(int, pageW);
        QFETCH(int, pageH);
        QFETCH(int, fontH);
        QFETCH(int, rows);
        QFETCH(int, rowHeight);
        QFETCH(int, rowsPerPage);
        QFETCH(int, pages);
        QFETCH(int, lastPageRows);
        const TablePrinter::Layout l = TablePrinter::layout(pageW, pageH, fontH, rows, kWeights);
        QCOMPARE(l.rowHeight, rowHeight);
        QCOMPARE(l.rowsPerPage, rowsPerPage);
        QCOMPARE(l.pages, pages);
        QCOMPARE(l.rowsOnPage(pages), lastPageRows);
        int total = 0;
        for (int p = 1; p <= l.pages; ++p)
            total += l.rowsOnPage(p);
        QCOMPARE(total, l.pages ? rows : 0);
    }

    void columnWidths()
    {
        // 600 pixels by 13 weights: unit 46.15, each width rounded down.
        const TablePrinter::Layout l = TablePrinter::layout(660, 690, 10, 1, kWeights);
        QCOMPARE(l.columnWidths, QVector<int>({46, 138, 138, 92, 92, 92}));
        int sum = 0;
        for (int w : l.columnWidths)
            sum += w;
        QVERIFY(sum <= 600 && sum >= 600 - kWeights.size());
        // Nothing to share the width by: no layout, no division.
        QCOMPARE(TablePrinter::layout(660, 690, 10, 5, {}).pages, 0);
        QCOMPARE(TablePrinter::layout(660, 690, 10, 5, {0, 0}).pages, 0);
    }

    void cellText_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("int") << QVariant(42) << "42";
        QTest::newRow("uint") << QVariant(7u) << "7";
        QTest::newRow("long long") << QVariant(qlonglong(-12)) << "-12";
        // A double goes through QVariant::toInt, which rounds to the nearest whole number.
        QTest::newRow("double without fraction") << QVariant(2.75) << "3";
        QTest::newRow("negative double") << QVariant(-2.25) << "-2";
        QTest::newRow("char as its code") << QVariant(QChar('A')) << "65";
        QTest::newRow("string as is") << QVariant(QString("0.500")) << "0.500";
        QTest::newRow("date and time")
            << QVariant(QDateTime(QDate(2026, 12, 18), QTime(7, 8, 9))) << "2026-12-18 07:08:09";
        QTest::newRow("bool through toString") << QVariant(true) << "true";
        QTest::newRow("date through toString") << QVariant(QDate(2026, 12, 18)) << "2026-12-18";
        QTest::newRow("invalid") << QVariant() << "";
    }

    void cellText()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(TablePrinter::cellText(value), text);
    }

    void hundredRowsOnThreePages()
    {
        Table table(100);
        const QString pdf = dir_.filePath("hundred.pdf");
        auto printer = pdfPrinter(pdf, 40);
        const TablePrinter::Layout l = layoutOf(printer.get(), 100);
        QCOMPARE(l.rowsPerPage, 40);  // the page is made for it

        TablePrinter tp(table.model.get());
        tp.setTitle("Test Data");
        tp.setColumns(table.columns);
        tp.slotPaintRequested(printer.get());
        QVERIFY(QFile::exists(pdf));
        QCOMPARE(pdfPages(pdf), 3);

        const QRegularExpression date("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
        for (int p = 1; p <= 3; ++p) {
            const QString text = pageText(pdf, p);
            QVERIFY2(text.contains("Test Data"), qPrintable(text));
            QVERIFY(text.contains(QString("%1/3").arg(p)));
            for (const TableColumn* c : table.columns)
                QVERIFY(text.contains(c->title()));
            QVERIFY(text.contains(QRegularExpression("2026-12-18 09:\\d\\d:\\d\\d")));  // the records
            QVERIFY(text.contains(date));
            // Exactly this page's records, by the value text that names each row.
            for (int row = 1; row <= 100; ++row) {
                const bool here = row > (p - 1) * 40 && row <= p * 40;
                QVERIFY2(text.contains(QString("v%1").arg(row, 3, 10, QChar('0'))) == here,
                         qPrintable(QString("row %1 on page %2").arg(row).arg(p)));
            }
        }
    }

    void rulesEndBelowTheLastRow()
    {
        Table table(100);
        const QString pdf = dir_.filePath("rules.pdf");
        auto printer = pdfPrinter(pdf, 40);
        const TablePrinter::Layout l = layoutOf(printer.get(), 100);
        TablePrinter tp(table.model.get());
        tp.setTitle("Test Data");
        tp.setColumns(table.columns);
        tp.slotPaintRequested(printer.get());

        const QString png = dir_.filePath("rules");
        const int dpi = printer->resolution();
        QVERIFY(run("pdftoppm", {"-r", QString::number(dpi), "-png", pdf, png}));
        const int r = l.rowHeight;
        const int pageH = printer->pageLayout().paintRectPixels(dpi).height();
        for (int p : {1, 3}) {
            const QImage image(QString("%1-%2.png").arg(png).arg(p));
            QVERIFY(!image.isNull());
            const int n = l.rowsOnPage(p);
            // Left border and the rule between "Date/Time" and "Function": from the header to n rows below it.
            for (int x : {30, 30 + l.columnWidths[0] + l.columnWidths[1]}) {
                for (int y = 4 * r + 2; y < (n + 5) * r - 1; y += 3)
                    QVERIFY2(dark(image, x, y), qPrintable(QString("page %1: no rule at %2,%3").arg(p).arg(x).arg(y)));
                for (int y = (n + 5) * r + 3; y < pageH - r - 2; y += 3)
                    QVERIFY2(!dark(image, x, y), qPrintable(QString("page %1: rule at %2,%3").arg(p).arg(x).arg(y)));
            }
            // Each row ends in a rule; none below the last one.
            const int mid = 30 + l.columnWidths[0] / 2 + 5;
            QVERIFY(dark(image, mid + 1, 5 * r) || dark(image, mid + 1, 5 * r - 1));
            QVERIFY(dark(image, mid + 1, (n + 5) * r) || dark(image, mid + 1, (n + 5) * r - 1));
            if ((n + 6) * r < pageH - r)
                QVERIFY(!dark(image, mid + 1, (n + 6) * r) && !dark(image, mid + 1, (n + 6) * r - 1));
        }
    }

    void exactlyOnePage()
    {
        Table table(40);
        const QString pdf = dir_.filePath("forty.pdf");
        auto printer = pdfPrinter(pdf, 40);
        TablePrinter tp(table.model.get());
        tp.setTitle("Test Data");
        tp.setColumns(table.columns);
        tp.slotPaintRequested(printer.get());
        QCOMPARE(pdfPages(pdf), 1);
        const QString text = pageText(pdf, 1);
        QVERIFY(text.contains("1/1"));
        QVERIFY(text.contains("v040"));
    }

    void nothingToPrint_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("rowsPerPage");  // -1: a page too short for one row
        QTest::newRow("empty table") << 0 << 40;
        QTest::newRow("page too short") << 10 << -1;
    }

    void nothingToPrint()
    {
        QFETCH(int, rows);
        QFETCH(int, rowsPerPage);
        Table table(rows);
        const QString pdf = dir_.filePath(QString("nothing%1.pdf").arg(rows));
        auto printer = rowsPerPage > 0 ? pdfPrinter(pdf, rowsPerPage) : pdfPrinter(pdf, 0, -3);
        QCOMPARE(layoutOf(printer.get(), rows).pages, 0);
        TablePrinter tp(table.model.get());
        tp.setTitle("Test Data");
        tp.setColumns(table.columns);
        tp.slotPaintRequested(printer.get());
        QCOMPARE(pdfPages(pdf), 1);  // a printer always has its one blank page
        QVERIFY(pageText(pdf, 1).trimmed().isEmpty());
    }

    void previewShowsThePages()
    {
        Table table(100);
        TablePrinter tp(table.model.get());
        tp.setTitle("Test Data");
        tp.setColumns(table.columns);

        bool seen = false;
        bool maximised = false, buttons = false, screenResolution = false;
        int pageCount = -1, expected = -2;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto* preview = dialog->findChild<QPrintPreviewWidget*>();
            if (!preview || preview->pageCount() == 0)
                return;
            seen = true;
            maximised = dialog->windowState() & Qt::WindowMaximized;
            buttons = (dialog->windowFlags() & Qt::WindowMinimizeButtonHint)
                      && (dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
            screenResolution = dialog->printer()->resolution()
                               == QPrinter(QPrinter::ScreenResolution).resolution();
            pageCount = preview->pageCount();
            expected = layoutOf(dialog->printer(), 100).pages;
            dialog->reject();
        });
        // Whatever happens, the dialog does not stay open.
        QTimer::singleShot(20000, [] {
            if (QWidget* w = QApplication::activeModalWidget())
                w->close();
        });
        poll.start();
        tp.print();
        poll.stop();

        QVERIFY(seen);
        QVERIFY(maximised);
        QVERIFY(buttons);
        QVERIFY(screenResolution);
        QVERIFY(expected > 1);
        QCOMPARE(pageCount, expected);
    }
};

QTEST_MAIN(TestTablePrinter)
#include "test_tableprinter.moc"
