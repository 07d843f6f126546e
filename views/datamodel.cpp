// SPDX-License-Identifier: MIT
#include "datamodel.h"

#include <QMutexLocker>

#include "dmmdata.h"

DataModel::DataModel(const QList<TableColumn*>& columns, QObject* parent)
    : QAbstractTableModel(parent), m_rows(std::make_shared<PackedReadings>()), m_columns(columns)
{
}

DataModel::~DataModel()
{
    QMutexLocker lock(&m_mutex);
    m_rows.reset();
}

// A table has no rows below a cell: answering the top-level count for a cell would make every cell
// look like the parent of a whole table to item views and proxy models.
int DataModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows->size();
}

int DataModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns.size();
}

QVariant DataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows->size() || index.column() >= m_columns.size())
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role == Qt::ToolTipRole && index.column() == 1 && m_dateTimeToolTip) {
        const QString text = m_dateTimeToolTip(index.row());
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    if (role != Qt::DisplayRole)
        return QVariant();

    // A row's texts are made when the table shows, prints or exports it.
    const int row = index.row();
    switch (index.column()) {
    case 0:
        return row + 1;
    case 1:
        return m_rows->dateTimeText(row);
    case 2:
        return m_rows->function(row);
    case 3:
        return m_rows->range(row);
    case 4:
        return m_rows->valueText(row);
    case 5:
        return m_rows->unit(row);
    default:
        return QVariant();
    }
}

QVariant DataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0
        && section < m_columns.size())
        return m_columns.at(section)->title();
    return QVariant();
}

void DataModel::detach()
{
    if (m_rows.use_count() > 1)
        m_rows = std::make_shared<PackedReadings>();
}

bool DataModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // Only rows that exist are announced: a view told about rows it never had loses count.
    const int size = m_rows->size();
    const int first = qMax(row, 0);
    const int last = int(qMin<qint64>(qint64(row) + count - 1, size - 1));
    if (row >= size || count <= 0 || first > last)
        return false;

    {
        QMutexLocker lock(&m_mutex);
        beginRemoveRows(parent, first, last);
        // New rows for the table; a chart that shows the old ones keeps them.
        m_rows = std::shared_ptr<PackedReadings>(m_rows->without(first, last));
        endRemoveRows();
    }
    // The "No." column is the row's position: the rows behind the gap now show other numbers.
    if (first < m_rows->size())
        emit dataChanged(index(first, 0), index(m_rows->size() - 1, 0), {Qt::DisplayRole});
    return true;
}

Qt::ItemFlags DataModel::flags(const QModelIndex& index) const
{
    return QAbstractTableModel::flags(index);
}

int DataModel::appendRecord(const DmmData* data)
{
    if (!data)
        return m_rows->size();
    {
        QMutexLocker lock(&m_mutex);
        const int n = m_rows->size();
        beginInsertRows(QModelIndex(), n, n);
        m_rows->append(*data);
        endInsertRows();
    }
    // Nothing else holds the reading: what the rows need of it is in them now.
    delete data;
    return m_rows->size();
}

int DataModel::appendRecords(const QList<const DmmData*>& data)
{
    QList<const DmmData*> given = data;
    given.removeAll(nullptr);
    {
        QMutexLocker lock(&m_mutex);
        if (given.isEmpty())
            return m_rows->size();
        const int n = m_rows->size();
        beginInsertRows(QModelIndex(), n, n + given.size() - 1);
        for (const DmmData* d : qAsConst(given))
            m_rows->append(*d);
        endInsertRows();
    }
    qDeleteAll(given);
    return m_rows->size();
}

int DataModel::appendRecords(PackedReadings& rows)
{
    QMutexLocker lock(&m_mutex);
    if (rows.isEmpty())
        return m_rows->size();
    const int n = m_rows->size();
    beginInsertRows(QModelIndex(), n, n + rows.size() - 1);
    m_rows->take(rows);
    endInsertRows();
    return m_rows->size();
}

void DataModel::clearRecords()
{
    if (m_rows->isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    beginRemoveRows(QModelIndex(), 0, m_rows->size() - 1);
    if (m_rows.use_count() > 1)
        detach(); // a chart still shows the old rows
    else
        m_rows->clear();
    endRemoveRows();
}

std::unique_ptr<DmmData> DataModel::record(int row) const
{
    if (row < 0 || row >= m_rows->size())
        return nullptr;
    return m_rows->dmmData(row);
}
