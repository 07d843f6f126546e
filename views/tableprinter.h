// SPDX-License-Identifier: MIT
// Prints the record table as ruled pages with a title, the print date and page numbers,
// through a print preview.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

#include "tablecolumn.h"

class DataModel;
class QPrinter;

class TablePrinter : public QObject
{
    Q_OBJECT
public:
    // The model is not owned and must outlive the printer.
    explicit TablePrinter(DataModel* model, QObject* parent = nullptr);

    void setTitle(const QString& title);
    void setColumns(const QList<TableColumn*>& columns);

    // Shows the pages in a maximised preview; returns when it closes.
    void print();

    // Where everything goes on a page, in device pixels of the printer's page rectangle.
    struct Layout
    {
        int rowHeight = 0;   // r: one and a half times the font's height
        int rowsPerPage = 0; // 0 when the page is too short for a single row
        int pages = 0;       // 0 when there is nothing to print
        int rows = 0;
        QVector<int> columnWidths;

        int rowsOnPage(int page) const; // page counts from 1
    };
    static Layout layout(int pageWidth, int pageHeight, int fontHeight, int rows,
                         const QVector<int>& weights);

    // A cell's display data as printed: whole numbers for numeric types (a fraction is cut off).
    static QString cellText(const QVariant& value);

public slots:
    // Renders all pages onto the printer; the preview calls it whenever it needs the pages.
    void slotPaintRequested(QPrinter* printer);

private:
    DataModel* m_model;
    QString m_title;
    QList<TableColumn*> m_columns;
};
