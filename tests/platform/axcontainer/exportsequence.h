// SPDX-License-Identifier: MIT
// The automation conversation of the record export, call for call, against any table model:
// what the program says to the spreadsheet application, so tests and benchmarks say the same.
#pragma once

#include <QAbstractItemModel>
#include <QAxObject>
#include <QDir>
#include <QString>
#include <QVariantList>

namespace exportsequence {

enum class Result { Saved, NotSaved, NoControl };

inline Result run(const QAbstractItemModel& model, const QString& fileName, bool displayAlerts = false)
{
    auto* excel = new QAxObject();
    if (!excel->setControl(QStringLiteral("Excel.Application"))) {
        delete excel;
        return Result::NoControl;
    }
    excel->dynamicCall("SetVisible(bool)", false);
    excel->setProperty("DisplayAlerts", displayAlerts);
    QAxObject* workbooks = excel->querySubObject("Workbooks");
    workbooks->dynamicCall("Add");
    QAxObject* workbook = excel->querySubObject("ActiveWorkBook");
    QAxObject* sheets = workbook->querySubObject("Sheets");
    QAxObject* sheet = sheets->querySubObject("Item(int)", 1);

    QAxObject* cell = nullptr;
    for (int i = 1; i <= model.columnCount(); ++i) {
        cell = sheet->querySubObject("Cells(int,int)", 1, i);
        cell->dynamicCall("Value", model.headerData(i - 1, Qt::Horizontal));
    }
    const int rows = model.rowCount();
    const int cols = model.columnCount();
    const QChar last(cols + 64);
    QAxObject* range = sheet->querySubObject("Range(const QString&)",
                                             QString("B2:%1%2").arg("B").arg(rows + 1));
    range->dynamicCall("SetNumberFormat(const QString&)", "yyyy-MM-dd hh:mm:ss");
    range = sheet->querySubObject("Range(const QString&)", QString("C2:%1%2").arg(last).arg(rows + 1));
    range->dynamicCall("SetNumberFormat(const QString&)", "@");

    QVariantList table;
    table.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QVariantList row;
        row.reserve(cols);
        for (int k = 0; k < cols; ++k) {
            const QModelIndex index = model.index(r, k);
            if (index.isValid())
                row.append(model.data(index, Qt::DisplayRole));
        }
        table.append(QVariant(row));
    }
    range = sheet->querySubObject("Range(const QString&)", QString("A2:%1%2").arg(last).arg(rows + 1));
    range->setProperty("Value", table);

    QAxObject* used = sheet->querySubObject("UsedRange");
    QAxObject* columns = used->querySubObject("Columns");
    columns->dynamicCall("AutoFit");

    const bool saved = workbook->dynamicCall("SaveAs(const QString &,int,QString,QString,bool,bool)",
                                             QDir::toNativeSeparators(fileName), -4143,
                                             QString(""), QString(""), false, false)
                           .toBool();
    workbook->dynamicCall("Close(Boolean)", false);
    excel->dynamicCall("Quit(void)");

    delete used;
    delete cell;
    delete sheet;
    delete sheets;
    delete workbook;
    delete workbooks;
    delete excel;
    return saved ? Result::Saved : Result::NotSaved;
}

} // namespace exportsequence
