// SPDX-License-Identifier: MIT
// The main window's output actions, driven through its own actions and dialogs: the export read
// back by an independent reader, the print preview and a real print to PDF, the chart images and
// the manual, with the automation and shell stand-ins watching what the window asks of them.
#include "dialogdriver.h"
#include "widget.h"

#include "datamodel.h"
#include "dmmchart.h"
#include "dmmdata.h"
#include "modetable.h"
#include "mydmm.h"

#include <axstandin.h>
#include <shellstandin.h>

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QLineEdit>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

QString optionsPath()
{
    return QCoreApplication::applicationDirPath() + "/options.xml";
}

QString sourceFile(const QString& relative)
{
    return QString::fromLocal8Bit(qgetenv("MV_SOURCE_DIR")) + '/' + relative;
}

// Debian's interpreter, which has python3-xlrd; the python3 first on PATH may not.
const char* const python = "/usr/bin/python3";

QJsonObject readWorkbook(const QString& path, int firstRow = 0)
{
    QProcess p;
    p.start(python, {sourceFile("tests/output/readxls.py"), path, QString::number(firstRow)});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning("readxls.py failed: %s", p.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QJsonObject cellAt(const QJsonObject& book, int r, int c)
{
    for (const QJsonValue& v : book["cells"].toArray()) {
        const QJsonObject cell = v.toObject();
        if (cell["r"].toInt() == r && cell["c"].toInt() == c)
            return cell;
    }
    return {};
}

QString describe(const AxStandIn::Call& call)
{
    static const char* const kinds[] = {"control", "call", "query", "put"};
    QStringList args;
    for (const QVariant& a : call.args) {
        if (a.type() == QVariant::List)
            args << QStringLiteral("<%1 rows>").arg(a.toList().size());
        else if (a.type() == QVariant::Bool)
            args << (a.toBool() ? "true" : "false");
        else
            args << a.toString();
    }
    return QStringLiteral("%1 %2 %3(%4)%5")
        .arg(kinds[call.kind], call.object, call.member, args.join(','), call.ok ? "" : " FAILED");
}

struct Reading
{
    QString text;
    QDateTime when;
};

} // namespace

class TestOutput : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Widget> w;
    std::unique_ptr<QTemporaryDir> dir;
    QStringList automation;
    QList<ShellStandIn::Call> shellCalls;

    QAction* action(const char* name) const { return w->findChild<QAction*>(QLatin1String(name)); }
    DMMChart* chart(const char* name) const { return w->findChild<DMMChart*>(QLatin1String(name)); }
    QString path(const QString& name) const { return dir->filePath(name); }

    // A reading of the first mode table's DC volts, handed to the intake through the driver.
    void emitReading(const Reading& r, quint8 mode = 2, const QString& function = QString(),
                     const QString& coupling = QString())
    {
        MyDmm* m = w->meterDriver();
        const ModeEntry* entry = findMode(m->activeModes(), mode, 0x30);
        QVERIFY(entry);
        auto* d = new DmmData;
        d->setDateTime(r.when);
        d->setModeEntry(entry);
        d->setValue(r.text.toDouble());
        d->setValueText(r.text);
        d->setFunction(function.isEmpty() ? entry->name() : function);
        d->setUnit(entry->prefix() + entry->unit());
        d->setRange(QString::number(entry->fullScale()));
        d->setCoupling(coupling);
        emit m->display(d);
    }

    // Many records straight into the model: the intake would also draw each one on the chart.
    void fillModel(int count, const QDateTime& start)
    {
        const ModeEntry* entry = findMode(w->meterDriver()->activeModes(), 2, 0x30);
        QVERIFY(entry);
        DataModel* model = w->recordModel();
        for (int i = model->rowCount(); i < count; ++i) {
            auto* d = new DmmData;
            d->setDateTime(start.addSecs(i));
            d->setModeEntry(entry);
            d->setValueText(QString::number(i % 1000 * 0.001, 'f', 3));
            d->setFunction(entry->name());
            d->setUnit(entry->unit());
            d->setRange(QString::number(entry->fullScale()));
            model->appendRecord(d);
        }
    }

    // Runs an action; a DialogDriver of the caller answers its dialogs.
    void trigger(const char* name)
    {
        action(name)->trigger();
        // Nothing may stay open once the action has returned.
        QVERIFY(!QApplication::activeModalWidget());
    }

    QList<SeenDialog> runExport(const QString& fileName, bool openIt = false)
    {
        DialogDriver driver;
        driver.fileName = fileName;
        driver.answer = [openIt](const QString& text) {
            if (text.contains("already exists"))
                return QMessageBox::Yes;  // the save dialog's own question: the user says replace
            return openIt ? QMessageBox::Yes : QMessageBox::No;
        };
        trigger("actionExport");
        return driver.seen();
    }

    const QDateTime base = QDateTime(QDate(2026, 12, 18), QTime(9, 5, 7));

    void threeReadings()
    {
        emitReading({"1.234", base});
        emitReading({"-0.012", base.addSecs(61)});
        emitReading({"OL", base.addSecs(3600)});
        QCOMPARE(w->recordModel()->rowCount(), 3);
    }

    void checkSuccessQuestion(const SeenDialog& d)
    {
        QCOMPARE(int(d.kind), int(SeenDialog::Box));
        QCOMPARE(d.title, QString());
        QCOMPARE(d.text, QString("The datas is exported successfully.\r\nDo you want to open this file?"));
        QCOMPARE(d.icon, QMessageBox::Question);
        QCOMPARE(d.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(d.defaultButton, QMessageBox::NoButton);
    }

    void checkInformation(const SeenDialog& d, const QString& text)
    {
        QCOMPARE(int(d.kind), int(SeenDialog::Box));
        QCOMPARE(d.title, QString());
        QCOMPARE(d.text, text);
        QCOMPARE(d.icon, QMessageBox::Information);
        QCOMPARE(d.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

private slots:
    void init()
    {
        QFile::remove(optionsPath());
        dir.reset(new QTemporaryDir);
        QVERIFY(dir->isValid());
        automation.clear();
        shellCalls.clear();
        AxStandIn::setObserver([this](const AxStandIn::Call& c) { automation << describe(c); });
        ShellStandIn::setObserver([this](const ShellStandIn::Call& c) { shellCalls << c; });
        w.reset(new Widget);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void cleanup()
    {
        {
            DialogDriver guard;  // answers whatever a failed test leaves open
            w->close();
            w.reset();
        }
        AxStandIn::setObserver({});
        AxStandIn::setControlAvailable("Excel.Application", true);
        ShellStandIn::setObserver({});
        dir.reset();
        QFile::remove(optionsPath());
    }

    // ---- export ---------------------------------------------------------------------------

    void exportWritesTheTableReadBackByXlrd_data()
    {
        QTest::addColumn<bool>("openIt");
        QTest::newRow("open it") << true;
        QTest::newRow("leave it") << false;
    }

    void exportWritesTheTableReadBackByXlrd()
    {
        QFETCH(bool, openIt);
        threeReadings();
        const QString name = path("records.xls");
        const QList<SeenDialog> seen = runExport(name, openIt);

        QCOMPARE(seen.size(), 2);
        QCOMPARE(int(seen[0].kind), int(SeenDialog::File));
        QCOMPARE(seen[0].title, QString("Export the datas to a excel file."));
        QCOMPARE(seen[0].nameFilters, QStringList{"Excel File(*.xls)"});
        QCOMPARE(seen[0].acceptMode, QFileDialog::AcceptSave);
        checkSuccessQuestion(seen[1]);

        if (openIt) {
            QCOMPARE(shellCalls.size(), 1);
            const ShellStandIn::Call& c = shellCalls[0];
            QCOMPARE(c.verb, QString("open"));
            QCOMPARE(c.file, name);
            QCOMPARE(c.parameters, QString());
            QCOMPARE(c.directory, QString());
            QCOMPARE(c.showCommand, 5);
            QCOMPARE(c.resolved, QFileInfo(name).absoluteFilePath());
        } else {
            QVERIFY(shellCalls.isEmpty());
        }

        const QJsonObject book = readWorkbook(name);
        QCOMPARE(book["sheets"].toInt(), 1);
        QCOMPARE(book["nrows"].toInt(), 4);
        QCOMPARE(book["ncols"].toInt(), 6);
        const QStringList titles{"No.", "Date/Time", "Function", "Range", "Value", "Unit"};
        for (int c = 0; c < 6; ++c) {
            const QJsonObject cell = cellAt(book, 0, c);
            QCOMPARE(cell["type"].toString(), QString("text"));
            QCOMPARE(cell["value"].toString(), titles[c]);
        }
        DataModel* model = w->recordModel();
        const QStringList dates{"2026-12-18 09:05:07", "2026-12-18 09:06:08", "2026-12-18 10:05:07"};
        for (int r = 1; r <= 3; ++r) {
            const QJsonObject no = cellAt(book, r, 0);
            QCOMPARE(no["type"].toString(), QString("number"));
            QCOMPARE(no["format"].toString(), QString("General"));
            QCOMPARE(no["value"].toDouble(), double(r));

            const QJsonObject when = cellAt(book, r, 1);
            QCOMPARE(when["type"].toString(), QString("xldate"));
            QCOMPARE(when["format"].toString(), QString("yyyy-MM-dd hh:mm:ss"));
            QCOMPARE(when["date"].toString(), dates[r - 1]);

            for (int c = 2; c < 6; ++c) {
                const QJsonObject cell = cellAt(book, r, c);
                QCOMPARE(cell["type"].toString(), QString("text"));
                QCOMPARE(cell["format"].toString(), QString("@"));
                QCOMPARE(cell["value"].toString(), model->data(model->index(r - 1, c)).toString());
            }
        }
        // The value stays the meter's text, "OL" included, never a number.
        QCOMPARE(cellAt(book, 2, 4)["value"].toString(), QString("-0.012"));
        QCOMPARE(cellAt(book, 3, 4)["value"].toString(), QString("OL"));
    }

    void exportSpeaksToTheApplicationCallForCall()
    {
        threeReadings();
        // The dialog hands back forward slashes; SaveAs gets the platform's native separators
        // (the same on this platform), the shell the dialog's own name.
        const QString name = path("sub/records.xls");
        QVERIFY(QDir().mkpath(path("sub")));
        runExport(name, true);
        const QString saveAs = QStringLiteral(
            "call Workbook SaveAs(const QString &,int,QString,QString,bool,bool)(%1,-4143,,,false,false)")
                                   .arg(QDir::toNativeSeparators(name));
        const QStringList expected{
            "control Application Excel.Application()",
            "call Application SetVisible(bool)(false)",
            "put Application DisplayAlerts(false)",
            "query Application Workbooks()",
            "call Workbooks Add()",
            "query Application ActiveWorkBook()",
            "query Workbook Sheets()",
            "query Sheets Item(int)(1)",
            "query Worksheet Cells(int,int)(1,1)", "call Range Value(No.)",
            "query Worksheet Cells(int,int)(1,2)", "call Range Value(Date/Time)",
            "query Worksheet Cells(int,int)(1,3)", "call Range Value(Function)",
            "query Worksheet Cells(int,int)(1,4)", "call Range Value(Range)",
            "query Worksheet Cells(int,int)(1,5)", "call Range Value(Value)",
            "query Worksheet Cells(int,int)(1,6)", "call Range Value(Unit)",
            "query Worksheet Range(const QString&)(B2:B4)",
            "call Range SetNumberFormat(const QString&)(yyyy-MM-dd hh:mm:ss)",
            "query Worksheet Range(const QString&)(C2:F4)",
            "call Range SetNumberFormat(const QString&)(@)",
            "query Worksheet Range(const QString&)(A2:F4)",
            "put Range Value(<3 rows>)",
            "query Worksheet UsedRange()",
            "query Range Columns()",
            "call Range AutoFit()",
            saveAs,
            "call Workbook Close(Boolean)(false)",
            "call Application Quit(void)()",
        };
        QCOMPARE(automation, expected);
        // The shell gets the name exactly as the dialog gave it.
        QCOMPARE(shellCalls.size(), 1);
        QCOMPARE(shellCalls[0].file, name);
    }

    // A name without the workbook's suffix gets ".xls": the file written, the name SaveAs is given
    // and the name the shell opens are the same, and no file of the typed name appears.
    void exportAddsTheXlsSuffix_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("no suffix") << "table" << "table.xls";
        QTest::newRow("the suffix") << "table.xls" << "table.xls";
        QTest::newRow("the suffix in capitals") << "TABLE.XLS" << "TABLE.XLS";
        QTest::newRow("dotted name") << "table.2026-12" << "table.2026-12.xls";
        QTest::newRow("another format's suffix") << "table.xlsx" << "table.xlsx.xls";
    }

    void exportAddsTheXlsSuffix()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        threeReadings();
        const QString name = path(written);
        const QList<SeenDialog> seen = runExport(path(typed), true);
        QCOMPARE(seen.size(), 2);
        checkSuccessQuestion(seen[1]);
        QVERIFY(automation.contains(
            QStringLiteral("call Workbook SaveAs(const QString &,int,QString,QString,bool,bool)(%1,-4143,,,false,false)")
                .arg(QDir::toNativeSeparators(name))));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{written});
        QCOMPARE(shellCalls.size(), 1);
        QCOMPARE(shellCalls[0].file, name);
        const QJsonObject book = readWorkbook(name);
        QCOMPARE(book["nrows"].toInt(), 4);
        QCOMPARE(cellAt(book, 3, 4)["value"].toString(), QString("OL"));
    }

    // The save dialog asks about the name typed; when the suffix makes it the name of a file that
    // exists, the export asks about that one, and No leaves it as it was.
    void exportAsksBeforeReplacingTheSuffixedFile_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("replace") << true;
        QTest::newRow("keep") << false;
    }

    void exportAsksBeforeReplacingTheSuffixedFile()
    {
        QFETCH(bool, replace);
        const QString name = path("table.xls");
        {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("an older workbook");
        }
        threeReadings();
        DialogDriver driver;
        driver.fileName = path("table");
        driver.answer = [replace](const QString& text) {
            if (text.contains("already exists"))
                return replace ? QMessageBox::Yes : QMessageBox::No;
            return QMessageBox::No;
        };
        trigger("actionExport");
        const QList<SeenDialog> seen = driver.seen();
        QCOMPARE(seen.size(), replace ? 3 : 2);
        QCOMPARE(int(seen[1].kind), int(SeenDialog::Box));
        QCOMPARE(seen[1].text, QString("table.xls already exists.\nDo you want to replace it?"));
        QCOMPARE(seen[1].icon, QMessageBox::Question);
        QCOMPARE(seen[1].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(seen[1].defaultButton, QMessageBox::No);
        QVERIFY(!QFile::exists(path("table")));
        if (replace) {
            checkSuccessQuestion(seen[2]);
            QCOMPARE(readWorkbook(name)["nrows"].toInt(), 4);
        } else {
            QVERIFY(automation.isEmpty());
            QFile f(name);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("an older workbook"));
        }
    }

    void exportOfAnEmptyTableHasTheHeaderOnly()
    {
        const QString name = path("empty.xls");
        const QList<SeenDialog> seen = runExport(name);
        QCOMPARE(seen.size(), 2);
        checkSuccessQuestion(seen[1]);
        QVERIFY(automation.contains("query Worksheet Range(const QString&)(A2:F1)"));
        QVERIFY(automation.contains("put Range Value(<0 rows>)"));
        // Only the header holds values; the formats reach into row 2 (B2:B1 is B1:B2).
        const QJsonObject book = readWorkbook(name);
        QCOMPARE(book["ncols"].toInt(), 6);
        const QJsonArray cells = book["cells"].toArray();
        QCOMPARE(cells.size(), 6);
        for (const QJsonValue& cell : cells)
            QCOMPARE(cell.toObject()["r"].toInt(), 0);
        QCOMPARE(cellAt(book, 0, 1)["value"].toString(), QString("Date/Time"));
        QCOMPARE(cellAt(book, 0, 1)["type"].toString(), QString("text"));
    }

    void exportOverwritesAnExistingFileWithoutAQuestion()
    {
        const QString name = path("old.xls");
        {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a workbook at all");
        }
        threeReadings();
        const QList<SeenDialog> seen = runExport(name);
        // The save dialog asks about replacing; after that only the success question.
        QCOMPARE(seen.size(), 3);
        QVERIFY2(seen[1].text.contains("already exists"), qPrintable(seen[1].text));
        checkSuccessQuestion(seen[2]);
        const QJsonObject book = readWorkbook(name);
        QCOMPARE(book["nrows"].toInt(), 4);
        QCOMPARE(cellAt(book, 3, 4)["value"].toString(), QString("OL"));
    }

    void exportBeyondTheFormatsRowsFails()
    {
        // Header and 65,535 records are the 65,536 rows a sheet of this format holds.
        fillModel(65535, base);
        const QString full = path("full.xls");
        QList<SeenDialog> seen = runExport(full);
        QCOMPARE(seen.size(), 2);
        checkSuccessQuestion(seen[1]);
        const QJsonObject book = readWorkbook(full, 65534);
        QCOMPARE(book["nrows"].toInt(), 65536);
        QCOMPARE(cellAt(book, 65535, 0)["value"].toDouble(), 65535.0);
        QCOMPARE(cellAt(book, 65535, 1)["date"].toString(),
                 base.addSecs(65534).toString("yyyy-MM-dd hh:mm:ss"));

        // One record more cannot be saved whole: the export fails instead of dropping it.
        fillModel(65536, base);
        automation.clear();
        const QString over = path("over.xls");
        seen = runExport(over);
        QCOMPARE(seen.size(), 2);
        checkInformation(seen[1], "The datas is exported failed.");
        QVERIFY(!QFile::exists(over));
        QVERIFY(shellCalls.isEmpty());
        // Excel is still told to close the workbook and quit.
        QCOMPARE(automation.mid(automation.size() - 3),
                 (QStringList{"call Workbook SaveAs(const QString &,int,QString,QString,bool,bool)("
                                  + QDir::toNativeSeparators(over) + ",-4143,,,false,false) FAILED",
                              "call Workbook Close(Boolean)(false)", "call Application Quit(void)()"}));
    }

    // More records than any sheet's grid (a month of readings): the application gives no range
    // for them, so the export stops with its message before it gathers the records into one
    // list, and Excel still closes the workbook and quits.
    void exportBeyondAnySheetStopsEarly()
    {
        {
            // Packed in one go: a million readings one by one would take the test's time.
            PackedReadings rows;
            PackedReadings::Raw r;
            r.function = "DCV";
            r.unit = "V";
            r.range = "6";
            for (int i = 0; i < 1048576; ++i) {
                r.utcMs = 1767225600000 + qint64(i) * 1000;
                r.valueText = i % 2 ? "1.234" : "1.235";
                rows.append(r);
            }
            w->recordModel()->appendRecords(rows);
        }
        QCOMPARE(w->recordModel()->rowCount(), 1048576);
        const QString over = path("huge.xls");
        const QList<SeenDialog> seen = runExport(over);
        QCOMPARE(seen.size(), 2);
        checkInformation(seen[1], "The datas is exported failed.");
        QVERIFY(!QFile::exists(over));
        QVERIFY(automation.contains("query Worksheet Range(const QString&)(B2:B1048577) FAILED"));
        for (const QString& call : automation)
            QVERIFY2(!call.contains("A2:F") && !call.contains("SaveAs"), qPrintable(call));
        QCOMPARE(automation.mid(automation.size() - 2),
                 (QStringList{"call Workbook Close(Boolean)(false)", "call Application Quit(void)()"}));
    }

    void exportWithoutExcelSaysSo()
    {
        AxStandIn::setControlAvailable("Excel.Application", false);
        threeReadings();
        const QString name = path("none.xls");
        const QList<SeenDialog> seen = runExport(name);
        QCOMPARE(seen.size(), 3);
        checkInformation(seen[1], "The datas is exported failed, your computer may not have installed excel.");
        checkInformation(seen[2], "The datas is exported failed.");
        QCOMPARE(automation, QStringList{"control Application Excel.Application() FAILED"});
        QVERIFY(!QFile::exists(name));
    }

    void cancelledExportDoesNothing()
    {
        threeReadings();
        DialogDriver driver;  // types no name: cancels
        trigger("actionExport");
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(int(driver.seen()[0].kind), int(SeenDialog::File));
        QVERIFY(automation.isEmpty());
        QVERIFY(shellCalls.isEmpty());
    }

    // The driver itself: a save dialog whose name field already has the focus (as it has once
    // the dialog is active) still gets the name, and closes with it.
    void driverTypesTheNameIntoAFocusedSaveDialog()
    {
        QFileDialog dialog(nullptr, QStringLiteral("Save"), dir->path());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto* field = qobject_cast<QLineEdit*>(dialog.focusWidget());
        QVERIFY2(field, "the save dialog's focus is not on a text field");
        QVERIFY(field->hasFocus());

        DialogDriver driver;
        driver.fileName = path("chosen.xls");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 20000);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedFiles(), QStringList{driver.fileName});
    }

    void dialogsAndMessagesAreTranslated()
    {
        QTranslator translator;
        QVERIFY(translator.load(QString::fromLocal8Bit(qgetenv("MV_OUTPUT_QM"))));
        QCoreApplication::installTranslator(&translator);
        threeReadings();
        QList<SeenDialog> seen = runExport(path("t.xls"));
        AxStandIn::setControlAvailable("Excel.Application", false);
        seen += runExport(path("u.xls"));
        DialogDriver driver;
        trigger("actionSaveImage");
        seen += driver.seen();
        QCoreApplication::removeTranslator(&translator);

        QStringList texts;
        for (const SeenDialog& d : seen)
            texts << (d.kind == SeenDialog::File ? d.title : d.text);
        QCOMPARE(texts, (QStringList{"将数据导出到 Excel 文件。", "数据导出成功。\r\n是否打开此文件？",
                                     "将数据导出到 Excel 文件。", "数据导出失败，您的计算机可能没有安装 Excel。",
                                     "数据导出失败。", "将图表导出为 JPEG 文件。"}));
    }

    // ---- print ----------------------------------------------------------------------------

    void printShowsThePreviewAndPrintsTestDataInEveryLanguage()
    {
        // "Test Data" has a translation here, which the pages must not use.
        QTranslator translator;
        QVERIFY(translator.load(QString::fromLocal8Bit(qgetenv("MV_OUTPUT_QM"))));
        QCoreApplication::installTranslator(&translator);
        fillModel(100, base);

        const QString pdf = path("print.pdf");
        int previewPages = -1;
        bool maximised = false, buttons = false;
        DialogDriver driver;
        driver.onPreview = [&](QPrintPreviewDialog* dialog) {
            maximised = dialog->windowState() & Qt::WindowMaximized;
            buttons = (dialog->windowFlags() & Qt::WindowMinimizeButtonHint)
                      && (dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
            auto* view = dialog->findChild<QPrintPreviewWidget*>();
            if (!view)
                return;
            previewPages = view->pageCount();
            // Print from the preview, onto a PDF file instead of a printer.
            dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
            dialog->printer()->setOutputFileName(pdf);
            view->print();
        };
        trigger("actionPrint");
        QCoreApplication::removeTranslator(&translator);

        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(int(driver.seen()[0].kind), int(SeenDialog::Preview));
        QVERIFY(maximised);
        QVERIFY(buttons);
        QVERIFY2(previewPages > 1, qPrintable(QString::number(previewPages)));

        QProcess info;
        info.start("pdfinfo", {pdf});
        QVERIFY(info.waitForFinished(30000));
        const QString infoText = QString::fromUtf8(info.readAllStandardOutput());
        QVERIFY2(infoText.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(previewPages))),
                 qPrintable(infoText));
        for (int p = 1; p <= previewPages; ++p) {
            QProcess text;
            text.start("pdftotext", {"-f", QString::number(p), "-l", QString::number(p), pdf, "-"});
            QVERIFY(text.waitForFinished(30000));
            const QString page = QString::fromUtf8(text.readAllStandardOutput());
            QVERIFY2(page.contains("Test Data"), qPrintable(page.left(200)));
            QVERIFY(!page.contains("测试数据"));
            QVERIFY(page.contains(QStringLiteral("%1/%2").arg(p).arg(previewPages)));
        }
    }

    // ---- chart images ---------------------------------------------------------------------

    void chartImages_data()
    {
        QTest::addColumn<bool>("acdc");
        QTest::addColumn<bool>("dockClosed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("files");  // in chart order; none: the save fails and says so
        QTest::newRow("one chart") << false << false << "trend.jpg" << QStringList{"trend.jpg"};
        QTest::newRow("one chart, dotted name") << false << false << "trend.old.jpg" << QStringList{"trend.old.jpg"};
        QTest::newRow("AC+DC") << true << false << "trend.jpg" << QStringList{"trend_1.jpg", "trend_2.jpg"};
        QTest::newRow("AC+DC, dotted name") << true << false << "trend.old.jpg"
                                            << QStringList{"trend_1.jpg", "trend_2.jpg"};
        QTest::newRow("AC+DC, chart dock closed") << true << true << "trend.jpg"
                                                  << QStringList{"trend_1.jpg", "trend_2.jpg"};
        // The dialog adds no suffix; the save adds one unless the JPEG writer knows the name's own.
        QTest::newRow("no suffix") << false << false << "trend" << QStringList{"trend.jpg"};
        QTest::newRow("AC+DC, no suffix") << true << false << "trend" << QStringList{"trend_1.jpg", "trend_2.jpg"};
        QTest::newRow("upper-case suffix") << false << false << "trend.JPG" << QStringList{"trend.JPG"};
        QTest::newRow("jpeg suffix") << false << false << "trend.jpeg" << QStringList{"trend.jpeg"};
        QTest::newRow("another format's suffix") << false << false << "trend.png" << QStringList{"trend.png.jpg"};
        QTest::newRow("dotted name without suffix") << false << false << "trend.old" << QStringList{"trend.old.jpg"};
        QTest::newRow("folder missing") << false << false << "missing/trend.jpg" << QStringList{};
        QTest::newRow("AC+DC, folder missing") << true << false << "missing/trend" << QStringList{};
    }

    void chartImages()
    {
        QFETCH(bool, acdc);
        QFETCH(bool, dockClosed);
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        if (acdc) {
            w->meterDriver()->setModel("QM270E");  // the meter family with AC+DC
            emitReading({"1.000", base}, 25, "AC+DC: AC", "AC");
            emitReading({"2.000", base.addSecs(1)}, 25, "AC+DC: DC", "DC");
        } else {
            emitReading({"1.000", base});
            emitReading({"2.000", base.addSecs(1)});
        }
        QCOMPARE(chart("chart2")->isVisible(), acdc);
        if (dockClosed)
            w->findChild<QDockWidget*>("dwChart")->close();

        DialogDriver driver;
        driver.fileName = path(name);
        trigger("actionSaveImage");
        QCOMPARE(driver.seen()[0].kind, SeenDialog::File);
        QCOMPARE(driver.seen()[0].title, QString("Export the chart to a JPEG file."));
        QCOMPARE(driver.seen()[0].nameFilters, QStringList{"JPEG File(*.jpg)"});
        QCOMPARE(driver.seen()[0].acceptMode, QFileDialog::AcceptSave);
        if (files.isEmpty()) {
            QCOMPARE(driver.seen().size(), 2);
            QCOMPARE(driver.seen()[1].text, QString("Failed to save the chart."));
            QCOMPARE(driver.seen()[1].icon, QMessageBox::Warning);
            QCOMPARE(driver.seen()[1].title, QString());
            QCOMPARE(driver.seen()[1].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        } else {
            QCOMPARE(driver.seen().size(), 1);
        }

        QCOMPARE(QDir(dir->path()).entryList(QDir::Files, QDir::Name), files);
        const char* charts[] = {"chart", "chart2"};
        for (int i = 0; i < files.size(); ++i) {
            QImageReader reader(path(files[i]));
            QCOMPARE(reader.format(), QByteArray("jpeg"));
            const QImage image = reader.read();
            QVERIFY(!image.isNull());
            QCOMPARE(image.size(), chart(charts[i])->size());
        }
    }

    // ---- manual ---------------------------------------------------------------------------

    void manualGoesToTheShellByItsRelativeName_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("opener");   // false: the shell really tries, and offscreen has no opener
        QTest::addColumn<QString>("message");
        QTest::newRow("present") << true << true << QString();
        QTest::newRow("missing") << false << true
                                 << "The user manual \"Software User Manual.pdf\" is not in the folder the "
                                    "program was started from.";
        QTest::newRow("nothing opens it") << true << false
                                          << "No program to open the user manual \"Software User Manual.pdf\" "
                                             "is installed.";
    }

    void manualGoesToTheShellByItsRelativeName()
    {
        QFETCH(bool, present);
        QFETCH(bool, opener);
        QFETCH(QString, message);
        const QString manual = path("Software User Manual.pdf");
        if (present) {
            QFile f(manual);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("%PDF-1.4\n");
        }
        if (!opener)
            ShellStandIn::setObserver(nullptr);
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir->path()));
        DialogDriver driver;
        trigger("actionManual");
        QDir::setCurrent(before);

        if (message.isEmpty()) {
            QVERIFY(driver.seen().isEmpty());
        } else {
            QCOMPARE(driver.seen().size(), 1);
            QCOMPARE(driver.seen()[0].kind, SeenDialog::Box);
            QCOMPARE(driver.seen()[0].title, QString());
            QCOMPARE(driver.seen()[0].text, message);
            QCOMPARE(driver.seen()[0].icon, QMessageBox::Warning);
            QCOMPARE(driver.seen()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
        if (!opener)
            return;  // no observer saw the call
        QCOMPARE(shellCalls.size(), 1);
        const ShellStandIn::Call& c = shellCalls[0];
        QCOMPARE(c.verb, QString("open"));
        QCOMPARE(c.file, QString("Software User Manual.pdf"));
        QCOMPARE(c.parameters, QString());
        QCOMPARE(c.directory, QString());
        QCOMPARE(c.showCommand, 5);
        QCOMPARE(c.resolved, present ? QFileInfo(manual).absoluteFilePath() : QString());
    }
};

QTEST_MAIN(TestOutput)
#include "tst_output.moc"
