// SPDX-License-Identifier: MIT
#include "datamodel.h"

#include <QMutexLocker>

#include "dmmdata.h"

namespace {

// The table's date/time text, "yyyy-MM-dd hh:mm:ss". Written digit by digit: QDateTime::toString
// parses its format on every call, and the export reads this text for every row.
QString dateTimeText(const QDateTime& dateTime)
{
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    if (!date.isValid() || !time.isValid() || date.year() < 1 || date.year() > 9999)
        return dateTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QChar text[19];
    auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = QLatin1Char(char('0' + value % 10));
    };
    put(0, date.year(), 4);
    text[4] = QLatin1Char('-');
    put(5, date.month(), 2);
    text[7] = QLatin1Char('-');
    put(8, date.day(), 2);
    text[10] = QLatin1Char(' ');
    put(11, time.hour(), 2);
    text[13] = QLatin1Char(':');
    put(14, time.minute(), 2);
    text[16] = QLatin1Char(':');
    put(17, time.second(), 2);
    return QString(text, 19);
}

} // namespace

DataModel::DataModel(const QList<TableColumn*>& columns, QObject* parent)
    : QAbstractTableModel(parent), m_columns(columns)
{
}

DataModel::~DataModel()
{
    QMutexLocker lock(&m_mutex);
    qDeleteAll(m_rows);
    m_rows.clear();
}

// A table has no rows below a cell: answering the top-level count for a cell would make every cell
// look like the parent of a whole table to item views and proxy models.
int DataModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int DataModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns.size();
}

QVariant DataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns.size())
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role == Qt::ToolTipRole && index.column() == 1 && m_dateTimeToolTip) {
        const QString text = m_dateTimeToolTip(index.row());
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    if (role != Qt::DisplayRole)
        return QVariant();

    const DmmData* d = m_rows.at(index.row());
    switch (index.column()) {
    case 0:
        return index.row() + 1;
    case 1:
        return dateTimeText(d->dateTime());
    case 2:
        return d->function();
    case 3:
        return d->range();
    case 4:
        return d->valueText();
    case 5:
        return d->unit();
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

bool DataModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // Only rows that exist are announced: a view told about rows it never had loses count.
    const int first = qMax(row, 0);
    const int last = int(qMin<qint64>(qint64(row) + count - 1, m_rows.size() - 1));
    if (row >= m_rows.size() || count <= 0 || first > last)
        return false;

    {
        QMutexLocker lock(&m_mutex);
        beginRemoveRows(parent, first, last);
        for (int i = first; i <= last; ++i)
            delete m_rows.at(i);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
    }
    // The "No." column is the row's position: the rows behind the gap now show other numbers.
    if (first < m_rows.size())
        emit dataChanged(index(first, 0), index(m_rows.size() - 1, 0), {Qt::DisplayRole});
    return true;
}

Qt::ItemFlags DataModel::flags(const QModelIndex& index) const
{
    return QAbstractTableModel::flags(index);
}

int DataModel::appendRecord(const DmmData* data)
{
    if (!data)
        return m_rows.size();
    QMutexLocker lock(&m_mutex);
    const int n = m_rows.size();
    beginInsertRows(QModelIndex(), n, n);
    m_rows.append(data);
    endInsertRows();
    return m_rows.size();
}

int DataModel::appendRecords(const QList<const DmmData*>& data)
{
    QMutexLocker lock(&m_mutex);
    if (data.isEmpty())
        return m_rows.size();
    const int n = m_rows.size();
    beginInsertRows(QModelIndex(), n, n + data.size() - 1);
    m_rows.append(data);
    endInsertRows();
    return m_rows.size();
}

void DataModel::clearRecords()
{
    if (m_rows.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
    qDeleteAll(m_rows);
    m_rows.clear();
    endRemoveRows();
}

const DmmData* DataModel::record(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr;
}
