// SPDX-License-Identifier: MIT
// The record table: one row per recorded reading, oldest first, kept packed.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QMutex>

#include <functional>
#include <memory>

#include "packedreadings.h"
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

    // Takes ownership of the reading, keeps what the table and the chart need of it and destroys
    // it; returns the new row count.
    int appendRecord(const DmmData* data);
    // The same for several readings, in one insertion.
    int appendRecords(const QList<const DmmData*>& data);
    // Appends packed rows in one insertion; rows is empty afterwards.
    int appendRecords(PackedReadings& rows);
    // Removes every row.
    void clearRecords();

    // The rows, shared: a chart that shows them keeps them as they are while the table moves on
    // (a clear or a removal gives the table new rows and leaves these alone).
    std::shared_ptr<const PackedReadings> records() const { return m_rows; }
    // A row's reading as the decoder made it, or null; the caller owns it.
    std::unique_ptr<DmmData> record(int row) const;

    // What the Date/Time cell of a row says as its tooltip (e.g. the markers at that reading).
    void setDateTimeToolTip(std::function<QString(int row)> text) { m_dateTimeToolTip = std::move(text); }

private:
    // Rows of its own to change, when a chart still shows the present ones.
    void detach();

    std::shared_ptr<PackedReadings> m_rows;
    QList<TableColumn*> m_columns;
    std::function<QString(int row)> m_dateTimeToolTip;
    QMutex m_mutex; // guards structural changes of m_rows, notifications included
};
