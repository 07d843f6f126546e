// SPDX-License-Identifier: MIT
// One column of the record table: its header text and its share of the printed page's width.
#pragma once

#include <QList>
#include <QString>

class TableColumn
{
public:
    TableColumn(const QString& title, int weight) : m_title(title), m_weight(weight) {}

    QString title() const { return m_title; }
    int weight() const { return m_weight; }

private:
    QString m_title;
    int m_weight;
};

// The main window creates the six columns once; every user shares the pointers and frees none.
using TableColumns = QList<TableColumn*>;
