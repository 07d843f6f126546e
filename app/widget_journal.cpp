// SPDX-License-Identifier: MIT
// The window's use of the recording journal: every recorded reading on disk, restore after a
// crash, the Recordings dialog and the streamed CSV/XLSX export.
#include "widget.h"

#include "ui_widget.h"

#include "cablename.h"
#include "datamodel.h"
#include "dmmchart.h"
#include "dmmdata.h"
#include "dmmreading.h"
#include "exportwriter.h"
#include "journal.h"
#include "linkpicker.h"
#include "modetable.h"
#include "mydmm.h"
#include "readingrecord.h"
#include "packedreadings.h"
#include "recordingsdialog.h"
#include "sessionrows.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>

#include <climits>
#include <cmath>

namespace {

// As the clock showed it when it was recorded, whatever the zone is today.
QString timeText(qint64 ms, int offset)
{
    return record::dateTimeOf(ms, offset).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

void Widget::initJournalUi()
{
    // Text buttons: the icon set has no picture for the journal's actions.
    for (QAction* action : {ui->actionRecordings, ui->actionExportJournal}) {
        auto* button = new QToolButton(ui->tbRecord);
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setAutoRaise(true);
        ui->tbRecord->addWidget(button);
    }
    // On the status bar, which no window size or language pushes out of sight (the record
    // toolbar's overflow would), and where no passing message covers it.
    journalLabel = new QLabel(ui->statusBar);
    journalLabel->setObjectName(QStringLiteral("journalStatus"));
    journalLabel->setContentsMargins(8, 0, 4, 0);
    ui->statusBar->addPermanentWidget(journalLabel);
    showJournalStatus();
}

void Widget::startJournal(const QString& path, bool askRestore)
{
    if (!m_journal) {
        m_journal = new journal::Journal(this);
        connect(m_journal, &journal::Journal::failed, this, &Widget::slotJournalFailed);
        connect(m_journal, &journal::Journal::notice, this, &Widget::slotJournalNotice);
        connect(m_journal, &journal::Journal::holding, this, &Widget::showJournalStatus);
        connect(m_journal, &journal::Journal::resumed, this, [this](qint64 lost) {
            showJournalStatus();
            if (lost > 0)
                slotJournalNotice(tr("%1 readings did not fit in memory while the file could not be written and "
                                     "are not in the journal")
                                      .arg(lost));
        });
    }
    m_journal->setRetention(retention);
    if (!m_journal->open(path.isEmpty() ? journal::Journal::defaultPath() : path)) {
        slotJournalFailed(m_journal->errorText());
        return;
    }
    if (!m_journal->openNote().isEmpty())
        slotJournalNotice(m_journal->openNote());
    showJournalStatus();
    if (askRestore)
        offerRestore();
    m_journal->scheduleRetention(retention);
}

void Widget::showJournalStatus()
{
    const bool on = m_journal && m_journal->isOpen();
    const QString held = on ? m_journal->holdReason() : QString();
    journalLabel->setText(!on ? tr("Journal off") : held.isEmpty() ? tr("Journal on") : tr("Journal waiting"));
    if (on && !held.isEmpty())
        journalLabel->setToolTip(tr("%1 cannot be written now (%2): the readings wait in memory and are written "
                                    "as soon as it can be.")
                                     .arg(QDir::toNativeSeparators(m_journal->path()), held));
    else if (on)
        journalLabel->setToolTip(tr("Every recorded reading is kept in %1.")
                                     .arg(QDir::toNativeSeparators(m_journal->path())));
    else if (!journalProblem.isEmpty())
        journalLabel->setToolTip(journalProblem);
    else
        journalLabel->setToolTip(tr("Readings are kept in memory only."));
    ui->actionRecordings->setEnabled(on);
    ui->actionExportJournal->setEnabled(on);
}

// Said once per run, without stopping anything: the window goes on recording in memory.
void Widget::slotJournalFailed(const QString& reason)
{
    const QString text = tr("Recording journal unavailable: %1. Readings are kept in memory only.").arg(reason);
    const bool first = journalProblem.isEmpty();
    journalProblem = text;
    showJournalStatus();
    if (first)
        showJournalMessage(text, "journalMessage");
}

// The journal goes on, in a new file or after a loss: said as it happens, each once.
void Widget::slotJournalNotice(const QString& text)
{
    showJournalStatus();
    showJournalMessage(tr("Recording journal: %1.").arg(text), "journalNotice");
}

void Widget::showJournalMessage(const QString& text, const char* name)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok, this);
    box->setObjectName(QLatin1String(name));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool Widget::journalReading(const DmmData* data)
{
    if (!m_journal || !m_journal->isOpen())
        return false;
    if (m_journal->currentSession() == 0) {
        const HIDDeviceInfo device = linkpicker->getActivedDevice();
        journal::SessionInfo info;
        info.model = meter->model();
        if (!device.path.isEmpty())
            info.cableKind = cable::kindOf(device);
        info.devicePath = device.path;
        info.serial = device.serialNumber;
        if (m_journal->beginSession(info) == 0)
            return false;
    }
    shownSession = m_journal->currentSession();
    return m_journal->append(journal::readingOf(*data));
}

void Widget::endJournalSession()
{
    if (m_journal && m_journal->isOpen())
        m_journal->endSession();
}

// A session left without an end by a crash or a kill: one question, then it is ended either way.
void Widget::offerRestore()
{
    const QVector<journal::Session> left = m_journal->unfinishedSessions();
    for (int i = 0; i < left.size(); ++i) {
        const journal::Session& s = left[i];
        if (i == left.size() - 1 && s.readings > 0) {
            const QString question =
                tr("meterview was not closed properly. Restore the %1 readings recorded from %2 to %3?")
                    .arg(s.readings)
                    .arg(timeText(s.firstMs, s.firstOffset), timeText(s.lastMs, s.lastOffset));
            QMessageBox box(QMessageBox::Question, QString(), question, QMessageBox::Yes | QMessageBox::No, this);
            box.setObjectName(QStringLiteral("restoreQuestion"));
            if (box.exec() == QMessageBox::Yes)
                showSession(s.id);
        }
        m_journal->markEnded(s.id);
    }
}

// Fills the table and the charts with a session's readings in one insertion, as far as the
// record limit allows, as if they had just been recorded. The rows go from the journal straight
// into the table's packed rows, which the charts then show as they are.
void Widget::showSession(qint64 sessionId)
{
    const bool limited = !meter->infinite();
    const qint64 room = limited ? qMax(0, meter->samplePoints() - dataModel->rowCount()) : INT_MAX - dataModel->rowCount();
    PackedReadings rows;
    watch::Statistics figures;
    if (room <= 0 || !readSessionRows(*m_journal, sessionId, room, meter->activeModes(), rows, &figures)
        || rows.isEmpty())
        return;
    const int last = rows.size() - 1;
    const ModeEntry* lastMode = rows.modeEntry(last);
    const bool dual = lastMode && lastMode->modeByte() == 25;
    ui->chart2->setVisible(dual);
    lastFunction = dual ? lastMode->name() : rows.function(last);
    lastRecordedText = rows.valueText(last);
    const int first = dataModel->rowCount();
    dataModel->appendRecords(rows);

    // The charts get the rows in runs of those that go to the same chart; the axis scaling is
    // what the last row gives, as when each had arrived on its own.
    const std::shared_ptr<const PackedReadings> all = dataModel->records();
    const int end = all->size();
    bool anyDual = false;
    int runStart = -1;
    DMMChart* runChart = nullptr;
    for (int row = first; row <= end; ++row) {
        DMMChart* target = nullptr;
        if (row < end) {
            const ModeEntry* entry = all->modeEntry(row);
            const bool rowDual = entry && entry->modeByte() == 25;
            anyDual = anyDual || rowDual;
            if (std::isfinite(all->value(row)))
                target = rowDual && all->coupling(row) != QLatin1String("AC") ? ui->chart2 : ui->chart;
        }
        if (target != runChart) {
            if (runChart)
                runChart->addRows(all, runStart, row - runStart, 0);
            runChart = target;
            runStart = row;
        }
    }
    ui->chart->setPrefixScaling(record::valueInBaseUnit(lastMode ? lastMode->modeByte() : -1));
    if (anyDual)
        ui->chart2->setPrefixScaling(false);
    ui->tv->scrollToBottom();
    watchRecordedRows(*all, first, figures);
    shownSession = sessionId;
    watchShown(sessionId);
}

void Widget::on_actionRecordings_triggered()
{
    if (!m_journal || !m_journal->isOpen())
        return;
    RecordingsDialog dialog(m_journal, this);
    dialog.onExport = [this](qint64 id) { exportJournalSession(id, QString()); };
    dialog.onCombined = [this](const QList<qint64>& ids) { addToCombinedView(ids); };
    if (dialog.exec() != RecordingsDialog::OpenSession)
        return;
    if (dataModel->rowCount() > 0) {
        const auto answer = QMessageBox::question(this, QString(), tr("Are you sure you want to delete this data?"),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        if (answer != QMessageBox::Yes)
            return;
    }
    dataModel->clearRecords();
    ui->chart->clearPoints();
    ui->chart2->clearPoints();
    endJournalSession();
    watchCleared();
    showSession(dialog.chosenSession());
}

void Widget::on_actionExportJournal_triggered()
{
    if (!m_journal || !m_journal->isOpen())
        return;
    qint64 id = m_journal->currentSession();
    if (id == 0)
        id = shownSession;
    if (id != 0 && id != m_journal->currentSession() && m_journal->session(id).id == 0) {
        // Never another recording in its place: the file would hold what the user did not ask for.
        QMessageBox::information(this, QString(), tr("The recording shown is no longer in the journal."),
                                 QMessageBox::Ok);
        return;
    }
    if (id == 0) {
        const QVector<journal::Session> all = m_journal->sessions();
        id = all.isEmpty() ? 0 : all.last().id;
    }
    if (id == 0) {
        QMessageBox::information(this, QString(), tr("The journal holds no recording yet."), QMessageBox::Ok);
        return;
    }
    exportJournalSession(id, QString());
}

bool Widget::exportJournalSession(qint64 sessionId, const QString& chosenName)
{
    QString fileName = chosenName;
    if (fileName.isEmpty()) {
        QString filter;
        fileName = QFileDialog::getSaveFileName(this, tr("Export CSV/XLSX"), QDir::homePath(),
                                                tr("CSV file (*.csv);;Excel workbook (*.xlsx)"), &filter);
        if (fileName.isEmpty())
            return false;
        const QString suffix = QFileInfo(fileName).suffix().toLower();
        if (suffix != QLatin1String("csv") && suffix != QLatin1String("xlsx"))
            fileName += filter.contains(QLatin1String("xlsx")) ? QStringLiteral(".xlsx") : QStringLiteral(".csv");
    }
    const journal::Format format = QFileInfo(fileName).suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0
                                       ? journal::Format::Xlsx
                                       : journal::Format::Csv;
    QProgressDialog progress(tr("Exporting the readings..."), tr("Cancel"), 0, 1000, this);
    progress.setObjectName(QStringLiteral("exportProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QString error;
    const bool ok = m_journal->exportSession(
        sessionId, format, fileName,
        [&](qint64 done, qint64 total) {
            progress.setValue(total > 0 ? int(done * 1000 / total) : 0);
            QCoreApplication::processEvents();
            return !progress.wasCanceled();
        },
        &error);
    const bool cancelled = progress.wasCanceled();
    progress.close();
    if (!ok && !cancelled)
        QMessageBox::warning(this, QString(), tr("The export failed: %1").arg(error), QMessageBox::Ok);
    return ok;
}
