// SPDX-License-Identifier: MIT
// The record table's view: a QTableView whose cost per appended row does not grow with the table.
#pragma once

#include <QHeaderView>
#include <QTableView>

// The row numbers. Qt's header marks every row position stale when a row arrives and walks all
// rows again at the next position lookup (every paint); a row appended at the end moves no other
// row, so where the build allows it (appendsInPlace) it gets its position at once and only its own
// strip is repainted.
class RowHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit RowHeader(QWidget* parent = nullptr);

    // Whether this build keeps the row positions up to date itself when rows are appended (only
    // against the Qt release whose private header it was written for), rather than leaving it
    // to the base class.
    static bool appendsInPlace();

    // The model gives rows no labels, so the width never changes once measured.
    QSize sizeHint() const override;

protected slots:
    // Takes the place of the base class's slot of the same signature, which the header connects
    // to the model by name.
    void sectionsInserted(const QModelIndex& parent, int logicalFirst, int logicalLast);

private:
    bool appendSections(int first, int last);

    mutable QSize m_sizeHint;
};

class RecordView : public QTableView
{
    Q_OBJECT
public:
    explicit RecordView(QWidget* parent = nullptr);

protected slots:
    // Takes the place of QTableView's slot of the same signature, connected to the row header by
    // name: rows added at the end need new scroll ranges and their own strip painted, not a new
    // layout and a repaint of the whole viewport.
    void rowCountChanged(int oldCount, int newCount);
};
