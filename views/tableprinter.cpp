// SPDX-License-Identifier: MIT
#include "tableprinter.h"

#include "datamodel.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QtDebug>

#include <memory>

TablePrinter::TablePrinter(DataModel* model, QObject* parent) : QObject(parent), m_model(model) {}

void TablePrinter::setTitle(const QString& title)
{
    m_title = title;
}

void TablePrinter::setColumns(const QList<TableColumn*>& columns)
{
    m_columns = columns;
}

void TablePrinter::print()
{
    // The printer outlives the dialog that paints on it.
    auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
    {
        QPrintPreviewDialog dialog(printer.get());
        dialog.setWindowFlags(dialog.windowFlags() | Qt::WindowMinimizeButtonHint
                              | Qt::WindowMaximizeButtonHint);
        dialog.setWindowState(Qt::WindowMaximized);
        connect(&dialog, &QPrintPreviewDialog::paintRequested, this, &TablePrinter::slotPaintRequested);
        dialog.exec();
    }
}

int TablePrinter::Layout::rowsOnPage(int page) const
{
    if (page < 1 || page > pages)
        return 0;
    const int left = rows - (page - 1) * rowsPerPage;
    return left <= rowsPerPage ? left : rowsPerPage;
}

TablePrinter::Layout TablePrinter::layout(int pageWidth, int pageHeight, int fontHeight, int rows,
                                          const QVector<int>& weights)
{
    Layout l;
    l.rows = rows;
    l.rowHeight = fontHeight + fontHeight / 2;
    int weightSum = 0;
    for (int w : weights)
        weightSum += w;
    // Title, date and header take six rows of the page; without room for one more, or without
    // anything to share the width by, nothing is laid out (and nothing divided by zero).
    if (l.rowHeight <= 0 || weightSum <= 0 || pageWidth <= 60)
        return l;
    l.rowsPerPage = (pageHeight - 6 * l.rowHeight) / l.rowHeight;
    if (l.rowsPerPage < 1) {
        l.rowsPerPage = 0;
        return l;
    }
    if (rows > 0)
        l.pages = rows / l.rowsPerPage + (rows % l.rowsPerPage ? 1 : 0);
    const double unit = double(pageWidth - 60) / weightSum;
    for (int w : weights)
        l.columnWidths.append(int(w * unit));
    return l;
}

QString TablePrinter::cellText(const QVariant& value)
{
    const QVariant::Type type = value.type();
    if ((type >= QVariant::Int && type <= QVariant::Double) || type == QVariant::Char)
        return QString::number(value.toInt(), 10);
    if (type == QVariant::String)
        return value.toString();
    if (type == QVariant::DateTime)
        return value.toDateTime().toString("yyyy-MM-dd hh:mm:ss");
    return value.toString();
}

void TablePrinter::slotPaintRequested(QPrinter* printer)
{
    if (!printer || !m_model)
        return;
    const QRect page = printer->pageLayout().paintRectPixels(printer->resolution());
    const int pageW = page.width();
    const int pageH = page.height();
    const int rows = m_model->rowCount();
    // Only as many columns as both the model and the descriptors have.
    const int cols = qMin(m_model->columnCount(), m_columns.size());

    QPainter painter;
    if (!painter.begin(printer)) {
        qDebug() << "TablePrinter: the printer cannot be painted on.";
        return;
    }
    QFont font = painter.font();
    font.setFamily("SimSun");
    painter.setFont(font);
    const QFontMetrics metrics = painter.fontMetrics();

    QVector<int> weights;
    for (const TableColumn* column : m_columns)
        weights.append(column->weight());
    const Layout l = layout(pageW, pageH, metrics.height(), rows, weights);
    if (rows > 0 && l.pages == 0)
        qDebug() << "TablePrinter: the page is too short for one row.";
    const int r = l.rowHeight;
    const int right = pageW - 30;

    for (int p = 1; p <= l.pages; ++p) {
        const int n = l.rowsOnPage(p);

        const int titleW = metrics.horizontalAdvance(m_title);
        painter.drawText(QRect((pageW - titleW) / 2, 0, titleW, 3 * r), Qt::AlignCenter, m_title);

        const QString date = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss");
        const int dateW = metrics.horizontalAdvance(date);
        painter.drawText(QRect(pageW - dateW - 30, 3 * r, dateW, r - 3), Qt::AlignCenter, date);

        const QString number = QString("%1/%2").arg(p).arg(l.pages);
        const int numberW = metrics.horizontalAdvance(number);
        painter.drawText(QRect(pageW - numberW - 30, pageH - r, numberW, r), Qt::AlignCenter, number);

        painter.drawLine(30, 4 * r, right, 4 * r);
        painter.drawLine(30, 5 * r, right, 5 * r);

        int x = 30;
        for (int j = 0; j < cols; ++j) {
            const QString header = m_model->headerData(j, Qt::Horizontal, Qt::DisplayRole).toString();
            painter.drawText(QRect(x, 4 * r, l.columnWidths[j], r), Qt::AlignCenter, header);
            painter.drawLine(x, 4 * r, x, (n + 5) * r);
            x += l.columnWidths[j];
        }
        painter.drawLine(right, 4 * r, right, (n + 5) * r);

        for (int k = 0; k < n; ++k) {
            const int row = (p - 1) * l.rowsPerPage + k;
            const int y = (5 + k) * r;
            x = 30;
            for (int j = 0; j < cols; ++j) {
                const QString text = cellText(m_model->data(m_model->index(row, j), Qt::DisplayRole));
                painter.drawText(QRect(x, y, l.columnWidths[j], r), Qt::AlignBottom | Qt::AlignHCenter, text);
                painter.drawLine(x, y + r, right, y + r);
                x += l.columnWidths[j];
            }
        }

        if (p < l.pages)
            printer->newPage();
    }
    painter.end();
}
