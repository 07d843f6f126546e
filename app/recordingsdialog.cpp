// SPDX-License-Identifier: MIT
#include "recordingsdialog.h"

#include "journal.h"
#include "readingrecord.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// As the clock showed it when it was recorded, whatever the zone is today.
QString timeText(qint64 ms, int offset)
{
    return ms < 0 ? QString() : record::dateTimeOf(ms, offset).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

RecordingsDialog::RecordingsDialog(journal::Journal* journal, QWidget* parent)
    : QDialog(parent), m_journal(journal)
{
    setWindowTitle(tr("Recordings"));
    table = new QTableWidget(0, 5, this);
    table->setObjectName(QStringLiteral("tblRecordings"));
    table->setHorizontalHeaderLabels({tr("Start"), tr("End"), tr("Readings"), tr("Function"), tr("Cable")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several at once for the combined view; Open, Export and Delete take one.
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);

    btnOpen = new QPushButton(tr("Open"), this);
    btnOpen->setObjectName(QStringLiteral("btnOpen"));
    btnExport = new QPushButton(tr("Export"), this);
    btnExport->setObjectName(QStringLiteral("btnExport"));
    btnDelete = new QPushButton(tr("Delete"), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnCombined = new QPushButton(tr("Combined View"), this);
    btnCombined->setObjectName(QStringLiteral("btnCombined"));
    btnClose = new QPushButton(tr("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnOpen);
    buttons->addWidget(btnExport);
    buttons->addWidget(btnDelete);
    buttons->addWidget(btnCombined);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    auto* box = new QVBoxLayout(this);
    box->addWidget(table);
    box->addLayout(buttons);
    resize(640, 360);

    connect(btnOpen, &QPushButton::clicked, this, [this] {
        m_chosen = selected();
        if (m_chosen != 0)
            done(OpenSession);
    });
    connect(btnExport, &QPushButton::clicked, this, [this] {
        if (selected() != 0 && onExport)
            onExport(selected());
    });
    connect(btnDelete, &QPushButton::clicked, this, [this] {
        const qint64 id = selected();
        if (id == 0)
            return;
        const auto answer = QMessageBox::question(this, QString(), tr("Delete this recording from the journal?"),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        if (answer == QMessageBox::Yes) {
            m_journal->deleteSession(id);
            fill();
        }
    });
    connect(btnCombined, &QPushButton::clicked, this, [this] {
        const QList<qint64> ids = selectedSessions();
        if (ids.isEmpty() || !onCombined)
            return;
        onCombined(ids);
        accept();
    });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(table, &QTableWidget::itemSelectionChanged, this, &RecordingsDialog::updateButtons);
    fill();
}

void RecordingsDialog::fill()
{
    const QVector<journal::Session> sessions = m_journal->sessions();
    const qint64 current = m_journal->currentSession();
    table->setRowCount(0);
    // newest first
    for (int i = sessions.size() - 1; i >= 0; --i) {
        const journal::Session& s = sessions[i];
        const int row = table->rowCount();
        table->insertRow(row);
        // The end is not journaled with an offset of its own: the last reading's is the nearest.
        QString end = timeText(s.endMs, s.readings > 0 ? s.lastOffset : s.startOffset);
        if (s.id == current || (s.open && m_journal->isRecording(s.id))) // here or in another program
            end = tr("recording");
        const QString cable = s.serial.isEmpty() ? s.cableKind : QStringLiteral("%1 %2").arg(s.cableKind, s.serial);
        const QStringList cells = {timeText(s.startMs, s.startOffset), end, QString::number(s.readings), s.function,
                                   cable};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setData(Qt::UserRole, s.id);
            if (c == 2)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(row, c, item);
        }
    }
    if (table->rowCount() > 0)
        table->selectRow(0);
    updateButtons();
}

QList<qint64> RecordingsDialog::selectedSessions() const
{
    QList<qint64> ids;
    // The table lists the newest first.
    for (int row = table->rowCount() - 1; row >= 0; --row) {
        if (table->selectionModel()->isRowSelected(row, QModelIndex()))
            ids << table->item(row, 0)->data(Qt::UserRole).toLongLong();
    }
    return ids;
}

qint64 RecordingsDialog::selected() const
{
    const QList<qint64> ids = selectedSessions();
    return ids.size() == 1 ? ids.first() : 0;
}

void RecordingsDialog::updateButtons()
{
    const qint64 id = selected();
    btnOpen->setEnabled(id != 0);
    btnExport->setEnabled(id != 0);
    btnDelete->setEnabled(id != 0 && !m_journal->isRecording(id));
    btnCombined->setEnabled(!selectedSessions().isEmpty());
}
