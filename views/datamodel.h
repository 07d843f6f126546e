// SPDX-License-Identifier: MIT
// The record table: one row per recorded reading, oldest first.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QMutex>

#include <functional>

#include "tablecolumn.h"

class DmmData;

class DataModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The columns are not owned; they must outlive the model.
    explicit DataModel(const QList<TableColumn*>& columns, QObject* parent = nullptr);
    ~DataModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Takes ownership of the reading; returns the new row count.
    int appendRecord(const DmmData* data);
    // Takes ownership of the readings and appends them in one insertion; returns the new row count.
    int appendRecords(const QList<const DmmData*>& data);
    // Removes and destroys every reading.
    void clearRecords();

    // The reading of a row, or null; still owned by the model.
    const DmmData* record(int row) const;

    // What the Date/Time cell of a row says as its tooltip (e.g. the markers at that reading).
    void setDateTimeToolTip(std::function<QString(int row)> text) { m_dateTimeToolTip = std::move(text); }

private:
    QList<const DmmData*> m_rows;
    QList<TableColumn*> m_columns;
    std::function<QString(int row)> m_dateTimeToolTip;
    QMutex m_mutex; // guards structural changes of m_rows, notifications included
};
