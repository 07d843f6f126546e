// SPDX-License-Identifier: MIT
#include "recordview.h"

#include <QScrollBar>

// The section list and its position cache live in the header's private part, whose layout
// changes between Qt releases without notice: the build uses it only with the one release it
// was written against (app/CMakeLists.txt checks), and the public path everywhere else.
#if MV_ROWHEADER_PRIVATE
#include <private/qheaderview_p.h>
#endif

RowHeader::RowHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent)
{
    // What QTableView sets on its own row header: a click on a number selects the row, and the
    // current row's number is highlighted.
    setSectionsClickable(true);
    setHighlightSections(true);
}

bool RowHeader::appendsInPlace()
{
#if MV_ROWHEADER_PRIVATE
    return true;
#else
    return false;
#endif
}

QSize RowHeader::sizeHint() const
{
    if (count() == 0)
        return QHeaderView::sizeHint();
    if (!m_sizeHint.isValid())
        m_sizeHint = QHeaderView::sizeHint();
    return m_sizeHint;
}

void RowHeader::sectionsInserted(const QModelIndex& parent, int logicalFirst, int logicalLast)
{
    if (parent == rootIndex() && appendSections(logicalFirst, logicalLast))
        return;
    QHeaderView::sectionsInserted(parent, logicalFirst, logicalLast);
}

#if MV_ROWHEADER_PRIVATE
// Rows appended to a header of plain, equally treated sections (none moved, hidden or resized
// automatically): the new sections go after the last one with their positions, so the cache of
// positions stays valid. Anything else is left to the base class.
bool RowHeader::appendSections(int first, int last)
{
    auto* d = static_cast<QHeaderViewPrivate*>(d_ptr.data());
    const int count = d->sectionItems.size();
    if (!model() || first != count || last < first || model()->rowCount(rootIndex()) != last + 1
        || d->state != QHeaderViewPrivate::NoState || !d->visualIndices.isEmpty()
        || !d->logicalIndices.isEmpty() || !d->hiddenSectionSize.isEmpty() || d->hasAutoResizeSections()
        || (d->globalResizeMode != Interactive && d->globalResizeMode != Fixed))
        return false;

    const int size = d->defaultSectionSize;
    int position = d->length;
    for (int i = first; i <= last; ++i) {
        QHeaderViewPrivate::SectionItem section(size, d->globalResizeMode);
        section.calculated_startpos = position;
        d->sectionItems.append(section);
        position += size;
    }
    d->length = position;
    d->invalidateCachedSizeHint();
    emit sectionCountChanged(count, d->sectionItems.size());
    // The new numbers' strip; the rows above did not move.
    const int top = sectionViewportPosition(first);
    viewport()->update(QRect(0, top, viewport()->width(), position - d->sectionItems.at(first).calculated_startpos));
    return true;
}
#else
// Without the private part the base class lays the sections out again, which costs a walk over
// all rows at the next position lookup.
bool RowHeader::appendSections(int, int)
{
    return false;
}
#endif

RecordView::RecordView(QWidget* parent) : QTableView(parent)
{
    // Connected after construction, so that the header's signals find this class's slots.
    setVerticalHeader(new RowHeader(this));
}

void RecordView::rowCountChanged(int oldCount, int newCount)
{
    if (newCount <= oldCount || !model() || model()->rowCount(rootIndex()) != newCount) {
        QTableView::rowCountChanged(oldCount, newCount);
        return;
    }
    updateGeometries();
    const int top = rowViewportPosition(oldCount);
    const int bottom = rowViewportPosition(newCount - 1) + rowHeight(newCount - 1);
    viewport()->update(QRect(0, top, viewport()->width(), bottom - top));
}
