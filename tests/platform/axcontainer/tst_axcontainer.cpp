// SPDX-License-Identifier: MIT
// The automation stand-in: the export's conversation, spreadsheet semantics, and the saved
// workbook as an independent reader (Debian's python3-xlrd) sees it.
#include "axstandin.h"
#include "exportsequence.h"

#include <QAxObject>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QStringList kTitles = {"No.", "Date/Time", "Function", "Range", "Value", "Unit"};

// A table with the record table's display types: the number as int, everything else as text.
std::unique_ptr<QStandardItemModel> recordModel(const QVector<QStringList>& rows)
{
    auto model = std::make_unique<QStandardItemModel>(rows.size(), kTitles.size());
    model->setHorizontalHeaderLabels(kTitles);
    for (int r = 0; r < rows.size(); ++r) {
        model->setData(model->index(r, 0), r + 1);
        for (int c = 1; c < kTitles.size(); ++c)
            model->setData(model->index(r, c), rows[r].value(c - 1));
    }
    return model;
}

std::unique_ptr<QStandardItemModel> generatedModel(int rows)
{
    QVector<QStringList> data;
    data.reserve(rows);
    const QDateTime start(QDate(2026, 12, 18), QTime(8, 0));
    for (int r = 0; r < rows; ++r)
        data.append({start.addSecs(r).toString("yyyy-MM-dd hh:mm:ss"), "DC V", "20V",
                     QString::number(1.234 + r * 0.001, 'f', 3), "V"});
    return recordModel(data);
}

struct Workbook
{
    QJsonObject json;
    QJsonObject sheet() const { return json["sheets"].toArray().at(0).toObject(); }
    QJsonObject cell(int r, int c) const
    {
        for (const QJsonValue& v : sheet()["cells"].toArray()) {
            const QJsonObject o = v.toObject();
            if (o["r"].toInt() == r && o["c"].toInt() == c)
                return o;
        }
        return QJsonObject();
    }
    int width(int c) const { return sheet()["widths"].toObject()[QString::number(c)].toInt(-1); }
};

// xlrd runs in Debian's interpreter: the python3 first on PATH cannot import Debian's modules.
bool readBack(const QString& path, Workbook* book, const QStringList& rows = {})
{
    const QString script = qEnvironmentVariable("MV_SOURCE_DIR") + "/tests/platform/axcontainer/readxls.py";
    QProcess p;
    p.start("/usr/bin/python3", QStringList{script, path} + rows);
    if (!p.waitForFinished(50000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << "xlrd could not read" << path << ":" << p.readAllStandardError();
        return false;
    }
    QJsonParseError error;
    book->json = QJsonDocument::fromJson(p.readAllStandardOutput(), &error).object();
    return error.error == QJsonParseError::NoError;
}

QList<int> dateParts(const QString& text)
{
    const QDateTime dt = QDateTime::fromString(text, "yyyy-MM-dd hh:mm:ss");
    return {dt.date().year(), dt.date().month(), dt.date().day(),
            dt.time().hour(), dt.time().minute(), dt.time().second()};
}

QList<int> toInts(const QJsonValue& v)
{
    QList<int> out;
    for (const QJsonValue& x : v.toArray())
        out.append(x.toInt());
    return out;
}

// A fresh application with an empty workbook; the test owns `app`, the rest are its children.
struct Session
{
    std::unique_ptr<QAxObject> app{new QAxObject};
    QAxObject* workbook = nullptr;
    QAxObject* sheet = nullptr;

    Session()
    {
        if (!app->setControl("Excel.Application"))
            return;
        app->setProperty("DisplayAlerts", false);
        app->querySubObject("Workbooks")->dynamicCall("Add");
        workbook = app->querySubObject("ActiveWorkBook");
        sheet = workbook->querySubObject("Sheets")->querySubObject("Item(int)", 1);
    }
    QAxObject* range(const QString& a) { return sheet->querySubObject("Range(const QString&)", a); }
};

} // namespace

class TestAxContainer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString file(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY2(QFile::exists("/usr/bin/python3"), "Debian's python3 with python3-xlrd is needed");
    }

    void cleanup()
    {
        AxStandIn::setObserver({});
        AxStandIn::setControlAvailable("Excel.Application", true);
    }

    // ---- creating the control -------------------------------------------------------------

    void controlNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("created");
        QTest::newRow("excel") << "Excel.Application" << true;
        QTest::newRow("case") << "excel.application" << true;
        QTest::newRow("versioned") << "Excel.Application.16" << true;
        QTest::newRow("unknown") << "Calc.Application" << false;
        QTest::newRow("empty") << "" << false;
    }

    void controlNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, created);
        QAxObject app;
        QCOMPARE(app.setControl(name), created);
        QCOMPARE(app.isNull(), !created);
        // Without a control nothing answers: no object, no value.
        QCOMPARE(app.querySubObject("Workbooks") != nullptr, created);
    }

    void missingApplicationTakesTheFailurePath()
    {
        AxStandIn::setControlAvailable("Excel.Application", false);
        auto model = generatedModel(3);
        const QString name = file("never.xls");
        QCOMPARE(exportsequence::run(*model, name), exportsequence::Result::NoControl);
        QVERIFY(!QFile::exists(name));
        AxStandIn::setControlAvailable("Excel.Application", true);
        QCOMPARE(exportsequence::run(*model, name), exportsequence::Result::Saved);
    }

    // ---- the exported workbook, read back -------------------------------------------------

    void threeRows()
    {
        const QVector<QStringList> rows = {
            {"2026-12-18 09:15:02", "DC V", "20V", "0.500", "V"},
            {"2026-12-18 09:15:03", "AC mV", "200mV", "0012", "mV"},
            {"2026-12-18 23:59:59", "Resistance", "2M", "OL", "MΩ"},
        };
        auto model = recordModel(rows);
        const QString name = file("three.xls");
        QCOMPARE(exportsequence::run(*model, name), exportsequence::Result::Saved);

        Workbook book;
        QVERIFY(readBack(name, &book));
        QCOMPARE(book.json["sheets"].toArray().size(), 1);
        QCOMPARE(book.sheet()["nrows"].toInt(), 4);
        QCOMPARE(book.sheet()["ncols"].toInt(), 6);
        QCOMPARE(book.sheet()["cells"].toArray().size(), 24);
        for (int c = 0; c < 6; ++c) {
            QCOMPARE(book.cell(0, c)["type"].toString(), "text");
            QCOMPARE(book.cell(0, c)["value"].toString(), kTitles[c]);
        }
        for (int r = 1; r <= 3; ++r) {
            const QJsonObject no = book.cell(r, 0);
            QCOMPARE(no["type"].toString(), "number");
            QCOMPARE(no["value"].toDouble(), double(r));
            QCOMPARE(no["format"].toString(), "General");

            const QJsonObject when = book.cell(r, 1);
            QCOMPARE(when["type"].toString(), "xldate");
            QCOMPARE(when["format"].toString(), "yyyy-MM-dd hh:mm:ss");
            QCOMPARE(toInts(when["date"]), dateParts(rows[r - 1][0]));

            for (int c = 2; c < 6; ++c) {
                const QJsonObject text = book.cell(r, c);
                QCOMPARE(text["type"].toString(), "text");
                QCOMPARE(text["format"].toString(), "@");
                QCOMPARE(text["value"].toString(), rows[r - 1][c - 1]);
            }
        }
        QCOMPARE(book.json["datemode"].toInt(), 0);

        // AutoFit: each column at least as wide as its longest text, in 1/256 of a character.
        QVERIFY(book.width(1) >= 19 * 256);
        QVERIFY(book.width(2) >= 10 * 256);  // "Resistance"
        QVERIFY(book.width(0) < book.width(1));
        QVERIFY(book.width(3) < book.width(2));
    }

    void emptyTableGetsTheHeaderOnly()
    {
        auto model = recordModel({});
        const QString name = file("empty.xls");
        QCOMPARE(exportsequence::run(*model, name), exportsequence::Result::Saved);
        Workbook book;
        QVERIFY(readBack(name, &book));
        const QJsonArray cells = book.sheet()["cells"].toArray();
        QCOMPARE(cells.size(), 6);
        for (int c = 0; c < 6; ++c)
            QCOMPARE(book.cell(0, c)["value"].toString(), kTitles[c]);
    }

    void nonAsciiTextSurvives()
    {
        const QVector<QStringList> rows = {
            {"2026-01-02 03:04:05", "交流电压", "自动", "-0.001", "µA"},
            {"2026-01-02 03:04:06", "Température", "200Ω", "1.5", "😀"},
        };
        auto model = recordModel(rows);
        const QString name = file("unicode.xls");
        QCOMPARE(exportsequence::run(*model, name), exportsequence::Result::Saved);
        Workbook book;
        QVERIFY(readBack(name, &book));
        for (int r = 1; r <= 2; ++r)
            for (int c = 2; c < 6; ++c)
                QCOMPARE(book.cell(r, c)["value"].toString(), rows[r - 1][c - 1]);
        QVERIFY(book.width(2) >= 8 * 256);  // four wide characters
    }

    void overwriteWithoutAlerts()
    {
        const QString name = file("again.xls");
        QFile old(name);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("not a workbook");
        old.close();

        auto model = generatedModel(2);
        QCOMPARE(exportsequence::run(*model, name), exportsequence::Result::Saved);
        Workbook book;
        QVERIFY(readBack(name, &book));
        QCOMPARE(book.sheet()["nrows"].toInt(), 3);
    }

    void existingFileKeptWhenAlertsAreOn()
    {
        // With alerts on the application would ask before replacing a file; nobody answers.
        const QString name = file("keep.xls");
        QFile old(name);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("precious");
        old.close();
        auto model = generatedModel(2);
        QCOMPARE(exportsequence::run(*model, name, true), exportsequence::Result::NotSaved);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("precious"));
    }

    void rowLimit()
    {
        // 65,535 records and the header fill the 65,536 rows of the format exactly.
        const QString full = file("full.xls");
        auto model = generatedModel(65535);
        QCOMPARE(exportsequence::run(*model, full), exportsequence::Result::Saved);
        Workbook book;
        QVERIFY(readBack(full, &book, {"65535"}));
        QCOMPARE(book.sheet()["nrows"].toInt(), 65536);
        QCOMPARE(book.cell(65535, 0)["value"].toDouble(), 65535.0);
        QCOMPARE(book.cell(65535, 4)["value"].toString(), QString::number(1.234 + 65534 * 0.001, 'f', 3));

        // One more does not fit: the save fails and leaves the existing file as it was.
        const QString over = file("over.xls");
        QVERIFY(QFile::copy(full, over));
        const QByteArray before = [&] { QFile f(over); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        model->insertRow(model->rowCount());
        model->setData(model->index(65535, 0), 65536);
        QCOMPARE(exportsequence::run(*model, over), exportsequence::Result::NotSaved);
        QFile f(over);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == before);
        QVERIFY(!QFile::exists(file("new-over.xls")));
        QCOMPARE(exportsequence::run(*model, file("new-over.xls")), exportsequence::Result::NotSaved);
        QVERIFY(!QFile::exists(file("new-over.xls")));
    }

    void largeSharedStringTable()
    {
        // Enough distinct text to need CONTINUE records, with strings split across them in both
        // encodings (one byte per character, and UTF-16 where a character needs it).
        QRandomGenerator rng(8);
        QStringList strings;
        for (int i = 0; i < 2500; ++i) {
            QString s = QString("reading %1 ").arg(i);
            const int extra = int(rng.bounded(40));
            for (int k = 0; k < extra; ++k)
                s += QChar(i % 3 == 0 ? 0x4E00 + int(rng.bounded(500)) : 'a' + int(rng.bounded(26)));
            strings.append(s);
        }
        strings.append(QString(9000, QChar(0x00E9)));  // one byte each, longer than a record
        strings.append(QString(6000, QChar(0x6C34)));  // two bytes each, over one record
        strings.append(QString());                     // an empty value leaves the cell empty

        Session s;
        QVERIFY(s.sheet);
        QVariantList rows;
        for (const QString& str : strings)
            rows.append(QVariant(QVariantList{str}));
        const QString a = QString("A1:A%1").arg(strings.size());
        QVERIFY(s.range(a)->setProperty("NumberFormat", "@"));
        QVERIFY(s.range(a)->setProperty("Value", rows));
        const QString name = file("strings.xls");
        QVERIFY(s.workbook->dynamicCall("SaveAs(const QString &,int,QString,QString,bool,bool)", name,
                                        -4143, "", "", false, false).toBool());

        Workbook book;
        QVERIFY(readBack(name, &book));
        QVERIFY(book.json["sst_continues"].toInt() >= 10);
        QCOMPARE(book.sheet()["cells"].toArray().size(), strings.size() - 1);
        for (int i = 0; i < strings.size() - 1; ++i)
            QCOMPARE(book.cell(i, 0)["value"].toString(), strings[i]);
    }

    void saveAsRefuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("format");
        QTest::addColumn<QString>("password");
        QTest::newRow("xlsx format") << "a.xls" << QVariant(51) << "";
        QTest::newRow("csv format") << "a.xls" << QVariant(6) << "";
        QTest::newRow("password") << "a.xls" << QVariant(-4143) << "secret";
        QTest::newRow("no folder") << "missing/a.xls" << QVariant(-4143) << "";
        QTest::newRow("no name") << "" << QVariant(-4143) << "";
    }

    void saveAsRefuses()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, format);
        QFETCH(QString, password);
        Session s;
        QSignalSpy exceptions(s.workbook, &QAxObject::exception);
        const QString path = name.isEmpty() ? QString() : file(name);
        const QVariant reply = s.workbook->dynamicCall(
            "SaveAs(const QString &,int,QString,QString,bool,bool)", path, format, password, "",
            false, false);
        QVERIFY(!reply.toBool());
        QCOMPARE(exceptions.count(), 1);
        if (!path.isEmpty())
            QVERIFY(!QFile::exists(path));
    }

    void saveAsTakesBackslashes()
    {
        QVERIFY(QDir(dir_.path()).mkpath("sub"));
        Session s;
        QString name = file("sub/back.xls");
        name.replace('/', '\\');
        QVERIFY(s.workbook->dynamicCall("SaveAs(const QString &,int,QString,QString,bool,bool)", name,
                                        -4143, "", "", false, false).toBool());
        QVERIFY(QFile::exists(file("sub/back.xls")));
    }

    // ---- spreadsheet semantics ------------------------------------------------------------

    void cellValues_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QVariant>("value2");  // the stored value
        QTest::addColumn<QString>("text");     // what the cell shows

        const QString date = "yyyy-MM-dd hh:mm:ss";
        QTest::newRow("date text to date") << date << QVariant("2026-12-18 12:00:00")
                                           << QVariant(46374.5) << "2026-12-18 12:00:00";
        QTest::newRow("date before March 1900") << date << QVariant("1900-02-28 00:00:00")
                                                << QVariant(59.0) << "1900-02-28 00:00:00";
        QTest::newRow("date after the false leap day") << date << QVariant("1900-03-01 06:00:00")
                                                       << QVariant(61.25) << "1900-03-01 06:00:00";
        QTest::newRow("before 1900 stays text") << date << QVariant("1899-12-31 00:00:00")
                                                << QVariant("1899-12-31 00:00:00") << "1899-12-31 00:00:00";
        QTest::newRow("not a date stays text") << date << QVariant("2026-13-01 00:00:00")
                                               << QVariant("2026-13-01 00:00:00") << "2026-13-01 00:00:00";
        QTest::newRow("number in date cell") << date << QVariant(1.0) << QVariant(1.0) << "1900-01-01 00:00:00";
        QTest::newRow("text keeps digits") << "@" << QVariant("0012") << QVariant("0012") << "0012";
        QTest::newRow("text keeps dates") << "@" << QVariant("2026-12-18 12:00:00")
                                          << QVariant("2026-12-18 12:00:00") << "2026-12-18 12:00:00";
        QTest::newRow("general number") << "General" << QVariant(7) << QVariant(7.0) << "7";
        QTest::newRow("general numeric text") << "General" << QVariant("12.5") << QVariant(12.5) << "12.5";
        QTest::newRow("general word") << "General" << QVariant("OL") << QVariant("OL") << "OL";
        QTest::newRow("general date text") << "General" << QVariant("2026-12-18")
                                           << QVariant(46374.0) << "2026-12-18";
        QTest::newRow("general inf stays text") << "General" << QVariant("inf") << QVariant("inf") << "inf";
        QTest::newRow("boolean") << "General" << QVariant(true) << QVariant(true) << "TRUE";
        QTest::newRow("QDateTime") << "General" << QVariant(QDateTime(QDate(2026, 12, 18), QTime(18, 0)))
                                   << QVariant(46374.75) << "2026-12-18 18:00:00";
    }

    void cellValues()
    {
        QFETCH(QString, format);
        QFETCH(QVariant, input);
        QFETCH(QVariant, value2);
        QFETCH(QString, text);
        Session s;
        QAxObject* cell = s.sheet->querySubObject("Cells(int,int)", 3, 2);
        QVERIFY(cell);
        cell->dynamicCall("SetNumberFormat(const QString&)", format);
        QCOMPARE(cell->property("NumberFormat").toString(), format);
        cell->dynamicCall("Value", input);
        const QVariant stored = cell->property("Value2");
        QCOMPARE(stored.userType(), value2.userType());
        QCOMPARE(stored, value2);
        QCOMPARE(cell->property("Text").toString(), text);
    }

    void dateCellsReadAsDates()
    {
        Session s;
        QAxObject* range = s.range("B2:B3");
        range->dynamicCall("SetNumberFormat(const QString&)", "yyyy-MM-dd hh:mm:ss");
        range->setProperty("Value", QVariantList{QVariant(QVariantList{"2026-12-18 10:11:12"}),
                                                 QVariant(QVariantList{"text"})});
        const QVariantList back = range->property("Value").toList();
        QCOMPARE(back.size(), 2);
        QCOMPARE(back[0].toList().value(0).toDateTime(), QDateTime(QDate(2026, 12, 18), QTime(10, 11, 12)));
        QCOMPARE(back[1].toList().value(0).toString(), "text");
    }

    void references_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("address");  // empty: no object
        QTest::newRow("cell") << "C7" << "$C$7";
        QTest::newRow("block") << "A2:F4" << "$A$2:$F$4";
        QTest::newRow("reversed") << "B2:B1" << "$B$1:$B$2";
        QTest::newRow("absolute") << "$AA$10:$AB$11" << "$AA$10:$AB$11";
        QTest::newRow("last cell") << "XFD1048576" << "$XFD$1048576";
        QTest::newRow("past the columns") << "XFE1" << "";
        QTest::newRow("row zero") << "A0" << "";
        QTest::newRow("garbage") << "hello" << "";
        QTest::newRow("three parts") << "A1:B2:C3" << "";
    }

    void references()
    {
        QFETCH(QString, reference);
        QFETCH(QString, address);
        Session s;
        QAxObject* range = s.range(reference);
        QCOMPARE(range != nullptr, !address.isEmpty());
        if (range)
            QCOMPARE(range->property("Address").toString(), address);
    }

    void blockAssignment()
    {
        Session s;
        // A block smaller than the range leaves #N/A where it does not reach; one row repeats.
        s.range("A1:C2")->setProperty("Value", QVariantList{QVariant(QVariantList{1, 2}),
                                                            QVariant(QVariantList{3})});
        auto text = [&](const char* a) { return s.range(a)->property("Text").toString(); };
        QCOMPARE(text("A1"), "1");
        QCOMPARE(text("B1"), "2");
        QCOMPARE(text("C1"), "#N/A");
        QCOMPARE(text("A2"), "3");
        QCOMPARE(text("B2"), "#N/A");
        s.range("A4:B6")->setProperty("Value", QVariantList{QVariant(QVariantList{"x", "y"})});
        QCOMPARE(text("A6"), "x");
        QCOMPARE(text("B6"), "y");
        // A scalar fills the range; an empty list changes nothing.
        s.range("D1:D3")->setProperty("Value", 9);
        QCOMPARE(text("D3"), "9");
        s.range("A1:D3")->setProperty("Value", QVariantList());
        QCOMPARE(text("A1"), "1");
        QCOMPARE(s.sheet->querySubObject("UsedRange")->property("Address").toString(), "$A$1:$D$6");
    }

    void overlongTextRefused()
    {
        // The format keeps at most 32767 characters in a cell: a longer text is refused whole
        // rather than cut, alone or in a block.
        Session s;
        QAxObject* cell = s.range("A1");
        QVERIFY(cell->setProperty("Value", QString(32767, 'x')));
        QCOMPARE(cell->property("Value").toString().size(), 32767);
        QVERIFY(!cell->setProperty("Value", QString(32768, 'y')));
        QCOMPARE(cell->property("Value").toString(), QString(32767, 'x'));
        QVERIFY(!s.range("A2:B2")->setProperty("Value", QVariantList{QVariant(QVariantList{"ok", QString(40000, 'z')})}));
        QVERIFY(!s.range("A2")->property("Value").isValid());
        QVERIFY(s.workbook->dynamicCall("SaveAs(const QString &,int,QString,QString,bool,bool)",
                                        file("long.xls"), -4143, "", "", false, false).toBool());
        Workbook book;
        QVERIFY(readBack(file("long.xls"), &book));
        QCOMPARE(book.cell(0, 0)["value"].toString(), QString(32767, 'x'));
    }

    void queriedObjectsBelongToTheirParent()
    {
        auto app = std::make_unique<QAxObject>();
        QVERIFY(app->setControl("Excel.Application"));
        QAxObject* workbooks = app->querySubObject("Workbooks");
        QCOMPARE(workbooks->parent(), app.get());
        workbooks->dynamicCall("Add");
        QAxObject* book = app->querySubObject("ActiveWorkBook");
        QAxObject* sheets = book->querySubObject("Sheets");
        QCOMPARE(sheets->parent(), book);
        QPointer<QAxObject> cell = sheets->querySubObject("Item(int)", 1)->querySubObject("Cells(int,int)", 1, 1);
        QVERIFY(cell);
        delete book;  // takes the sheets, the sheet and the cell with it
        QVERIFY(cell.isNull());
        QPointer<QAxObject> keep = workbooks;
        app.reset();
        QVERIFY(keep.isNull());
    }

    void closedObjectsRefuseCalls()
    {
        Session s;
        QAxObject* cell = s.sheet->querySubObject("Cells(int,int)", 1, 1);
        cell->dynamicCall("Value", "x");
        QCOMPARE(cell->property("Value").toString(), "x");
        QVERIFY(s.workbook->dynamicCall("Close(Boolean)", false).toBool());
        QVERIFY(!cell->property("Value").isValid());
        QVERIFY(!s.sheet->querySubObject("Cells(int,int)", 1, 1));
        QVERIFY(!s.app->querySubObject("ActiveWorkBook"));

        QAxObject* workbooks = s.app->querySubObject("Workbooks");
        workbooks->dynamicCall("Add");
        QCOMPARE(workbooks->property("Count").toInt(), 1);
        s.app->dynamicCall("Quit(void)");
        QVERIFY(!s.app->querySubObject("Workbooks"));
        QVERIFY(!workbooks->property("Count").isValid());
    }

    void propertiesThroughQObject()
    {
        QAxObject app;
        QVERIFY(app.setControl("Excel.Application"));
        QCOMPARE(app.property("Visible").toBool(), false);
        app.dynamicCall("SetVisible(bool)", true);
        QCOMPARE(app.property("Visible").toBool(), true);
        // Written through QObject, as code holding a QObject pointer would.
        static_cast<QObject&>(app).setProperty("DisplayAlerts", false);
        QCOMPARE(app.property("DisplayAlerts").toBool(), false);
        QVERIFY(static_cast<QObject&>(app).dynamicPropertyNames().isEmpty());
        QVERIFY(!app.setProperty("NoSuchThing", 1));
    }

    void observerSeesTheConversation()
    {
        QStringList seen;
        AxStandIn::setObserver([&](const AxStandIn::Call& c) {
            seen << QString("%1 %2%3").arg(c.object, c.member, c.ok ? "" : " FAILED");
        });
        auto model = generatedModel(1);
        QCOMPARE(exportsequence::run(*model, file("watched.xls")), exportsequence::Result::Saved);
        AxStandIn::setObserver({});
        const QStringList expected = {
            "Application Excel.Application",
            "Application SetVisible(bool)",
            "Application DisplayAlerts",
            "Application Workbooks",
            "Workbooks Add",
            "Application ActiveWorkBook",
            "Workbook Sheets",
            "Sheets Item(int)",
        };
        QCOMPARE(seen.mid(0, expected.size()), expected);
        QCOMPARE(seen.filter("Cells(int,int)").size(), 6);
        QVERIFY(seen.contains("Range SetNumberFormat(const QString&)"));
        QVERIFY(seen.contains("Range Value"));
        QVERIFY(seen.contains("Range AutoFit"));
        QCOMPARE(seen.mid(seen.size() - 3),
                 QStringList({"Workbook SaveAs(const QString &,int,QString,QString,bool,bool)",
                              "Workbook Close(Boolean)", "Application Quit(void)"}));
        QVERIFY(seen.filter("FAILED").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAxContainer)
#include "tst_axcontainer.moc"
