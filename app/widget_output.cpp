// SPDX-License-Identifier: MIT
// The output actions of the main window: export, print, chart images, the manual.
#include "widget.h"

#include "ui_widget.h"

#include "datamodel.h"
#include "dmmchart.h"
#include "tablecolumn.h"
#include "tableprinter.h"
#include "winapi.h"

#include <QAxObject>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QVariantList>

#include <cstdint>
#include <initializer_list>

namespace {

LPCWSTR wide(const QString& s)
{
    return reinterpret_cast<LPCWSTR>(s.utf16());
}

// The shell's result: above 32 on success, otherwise an error code (SE_ERR_…).
std::intptr_t shellOpen(const QString& file)
{
    const QString verb = QStringLiteral("open");
    return reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, wide(verb), wide(file), nullptr, nullptr, SW_SHOW));
}

} // namespace

void Widget::on_actionManual_triggered()
{
    // Relative on purpose: the shell resolves it against the working directory.
    const QString manual = QStringLiteral("Software User Manual.pdf");
    const std::intptr_t result = shellOpen(manual);
    // A click that shows nothing leaves the user guessing, so a failure is said.
    if (result == SE_ERR_FNF || result == SE_ERR_PNF) {
        QMessageBox::warning(this, QString(), tr("The user manual \"%1\" is not in the folder the program was "
                                                 "started from.").arg(manual), QMessageBox::Ok);
    } else if (result <= 32) {
        QMessageBox::warning(this, QString(), tr("No program to open the user manual \"%1\" is installed.")
                                                  .arg(manual), QMessageBox::Ok);
    }
}

namespace {

// The file dialog adds no suffix, and the file is written (or handed to the shell) by its name's
// suffix: a name whose suffix is none of the known ones gets the first of them, so that what is
// written is what the name says and the file opened is the file written.
QString withSuffix(const QString& name, std::initializer_list<QLatin1String> known)
{
    const QString suffix = QFileInfo(name).suffix();
    for (const QLatin1String& s : known)
        if (suffix.compare(s, Qt::CaseInsensitive) == 0)
            return name;
    return name + QLatin1Char('.') + *known.begin();
}

} // namespace

void Widget::on_actionExport_triggered()
{
    const QString chosen = QFileDialog::getSaveFileName(this, tr("Export the datas to a excel file."),
                                                        QString(), QStringLiteral("Excel File(*.xls)"));
    if (chosen.isEmpty())
        return;
    const QString name = withSuffix(chosen, {QLatin1String("xls")});
    // The dialog asked about replacing the name typed, not the one the suffix makes of it.
    if (name != chosen && QFileInfo::exists(name)) {
        const auto replace = QMessageBox::question(
            this, QString(), tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(name).fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (replace != QMessageBox::Yes)
            return;
    }
    if (exportToExcel(name)) {
        const auto answer = QMessageBox::question(
            this, QString(), tr("The datas is exported successfully.\r\nDo you want to open this file?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        if (answer == QMessageBox::Yes)
            shellOpen(name);
    } else {
        QMessageBox::information(this, QString(), tr("The datas is exported failed."), QMessageBox::Ok);
    }
}

void Widget::on_actionPrint_triggered()
{
    TablePrinter printer(dataModel, nullptr);
    printer.setTitle(QStringLiteral("Test Data"));  // the same in every language
    printer.setColumns(columns);
    printer.print();
}

void Widget::on_actionSaveImage_triggered()
{
    const QString chosen = QFileDialog::getSaveFileName(this, tr("Export the chart to a JPEG file."),
                                                        QString(), QStringLiteral("JPEG File(*.jpg)"));
    if (chosen.isEmpty())
        return;
    const QString name = withSuffix(chosen, {QLatin1String("jpg"), QLatin1String("jpeg")});
    bool saved = false;
    // chart2 is shown exactly while the meter is in AC+DC; asking the widget itself keeps that
    // true when the whole chart dock has been closed.
    if (!ui->chart2->isHidden()) {
        const QFileInfo info(name);
        const QString pattern = QStringLiteral("%1/%2.%3");
        const bool first = ui->chart->saveImage(
            pattern.arg(info.absolutePath(), info.baseName() + QLatin1String("_1"), info.suffix()));
        const bool second = ui->chart2->saveImage(
            pattern.arg(info.absolutePath(), info.baseName() + QLatin1String("_2"), info.suffix()));
        saved = first && second;
    } else {
        saved = ui->chart->saveImage(name);
    }
    if (!saved)
        QMessageBox::warning(this, QString(), tr("Failed to save the chart."), QMessageBox::Ok);
}

bool Widget::exportToExcel(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;

    auto* excel = new QAxObject();
    if (!excel->setControl(QStringLiteral("Excel.Application"))) {
        delete excel;
        QMessageBox::information(this, QString(),
                                 tr("The datas is exported failed, your computer may not have installed excel."),
                                 QMessageBox::Ok);
        return false;
    }
    excel->dynamicCall("SetVisible(bool)", false);
    excel->setProperty("DisplayAlerts", false);

    // Every query below may come back empty when the application refuses a call; the
    // conversation then stops there, and what was created is still closed and destroyed.
    QAxObject* workbooks = nullptr;
    QAxObject* workbook = nullptr;
    QAxObject* sheets = nullptr;
    QAxObject* worksheet = nullptr;
    QAxObject* cell = nullptr;
    QAxObject* usedRange = nullptr;
    bool saved = false;

    [&] {
        workbooks = excel->querySubObject("Workbooks");
        if (!workbooks)
            return;
        workbooks->dynamicCall("Add");
        workbook = excel->querySubObject("ActiveWorkBook");
        if (!workbook)
            return;
        sheets = workbook->querySubObject("Sheets");
        if (!sheets)
            return;
        worksheet = sheets->querySubObject("Item(int)", 1);
        if (!worksheet)
            return;

        for (int i = 1; i <= dataModel->columnCount(); ++i) {
            QAxObject* next = worksheet->querySubObject("Cells(int,int)", 1, i);
            if (!next)
                return;
            cell = next;  // the earlier cells go with the worksheet
            const QString title = i - 1 < columns.size() ? columns.at(i - 1)->title() : QString();
            cell->dynamicCall("Value", title);
        }

        const int rows = dataModel->rowCount();
        const int cols = dataModel->columnCount();
        const QChar lastColumn(cols + 64);

        QAxObject* range = worksheet->querySubObject(
            "Range(const QString&)", QStringLiteral("B2:%1%2").arg(QStringLiteral("B")).arg(rows + 1));
        if (!range)
            return;
        range->dynamicCall("SetNumberFormat(const QString&)", QStringLiteral("yyyy-MM-dd hh:mm:ss"));

        range = worksheet->querySubObject("Range(const QString&)",
                                          QStringLiteral("C2:%1%2").arg(lastColumn).arg(rows + 1));
        if (!range)
            return;
        range->dynamicCall("SetNumberFormat(const QString&)", QStringLiteral("@"));

        QVariantList table;
        table.reserve(rows);
        for (int r = 0; r < rows; ++r) {
            QVariantList row;
            row.reserve(cols);
            for (int k = 0; k < cols; ++k) {
                const QModelIndex index = dataModel->index(r, k);
                if (index.isValid())
                    row.append(dataModel->data(index, Qt::DisplayRole));
            }
            table.append(QVariant(row));
        }
        range = worksheet->querySubObject("Range(const QString&)",
                                          QStringLiteral("A2:%1%2").arg(lastColumn).arg(rows + 1));
        if (!range)
            return;
        range->setProperty("Value", table);

        usedRange = worksheet->querySubObject("UsedRange");
        if (!usedRange)
            return;
        QAxObject* usedColumns = usedRange->querySubObject("Columns");
        if (!usedColumns)
            return;
        usedColumns->dynamicCall("AutoFit");

        saved = workbook->dynamicCall("SaveAs(const QString &,int,QString,QString,bool,bool)",
                                      QDir::toNativeSeparators(fileName), -4143, QString(""),
                                      QString(""), false, false)
                    .toBool();
    }();

    // Whatever happened above, Excel must not stay behind with an open workbook.
    if (workbook)
        workbook->dynamicCall("Close(Boolean)", false);
    excel->dynamicCall("Quit(void)");

    delete usedRange;
    delete cell;
    delete worksheet;
    delete sheets;
    delete workbook;
    delete workbooks;
    delete excel;
    return saved;
}
