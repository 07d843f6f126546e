// SPDX-License-Identifier: MIT
// The window's part in the combined view: the record toolbar's Combined View, the recording it
// follows live, and journaled recordings added from the Recordings dialog.
#include "widget.h"

#include "ui_widget.h"

#include "alignedexport.h"
#include "combinedview.h"
#include "datamodel.h"
#include "dmmdata.h"
#include "dmmreading.h"
#include "linkpicker.h"
#include "windowwatch.h"

#include <QAction>
#include <QMessageBox>
#include <QToolBar>
#include <QToolButton>

void Widget::initCombinedUi()
{
    actionCombined = new QAction(tr("Combined View"), this);
    actionCombined->setObjectName(QStringLiteral("actionCombined"));
    actionCombined->setToolTip(tr("Several recordings, live or journaled, on one time axis, with channels computed "
                                  "from them"));
    // A text button beside the journal's, for the same reason: no picture in the icon set.
    auto* button = new QToolButton(ui->tbRecord);
    button->setDefaultAction(actionCombined);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(true);
    ui->tbRecord->addWidget(button);
    connect(actionCombined, &QAction::triggered, this, [this] { showCombinedView(); });
}

// The recording this window's readings belong to: the journal's session, or, without a journal,
// the window and the function of its table.
QString Widget::liveCurveKey() const
{
    if (m_journal && m_journal->isOpen() && m_journal->currentSession() != 0)
        return CombinedView::sessionKey(*m_journal, m_journal->currentSession());
    return QStringLiteral("window:%1:%2").arg(quintptr(this)).arg(lastFunction);
}

CombinedView* Widget::showCombinedView()
{
    CombinedView* view = CombinedView::shared();
    if (followedBy != view) {
        followedBy = view;
        liveCurve = 0;
        liveKey.clear();
        if (m_journal && m_journal->isOpen() && m_journal->currentSession() == 0 && shownSession != 0
            && dataModel->rowCount() > 0) {
            // The table shows a journaled recording, not one being made: it joins as that one.
            view->addSession(*m_journal, shownSession);
        } else {
            // What the table holds of the recording so far, then every reading as it is recorded.
            for (int row = 0; row < dataModel->rowCount(); ++row)
                combinedReading(dataModel->record(row).get());
        }
        combinedNotes();
    }
    view->show();
    view->raise();
    view->activateWindow();
    return view;
}

void Widget::combinedReading(const DmmData* data)
{
    if (!followedBy || !data)
        return;
    const QString key = liveCurveKey();
    if (key != liveKey || !followedBy->timeline().curve(liveCurve)) {
        // The recording may be there already, read from the journal: it goes on from its last reading.
        liveAdopted = followedBy->curveOfKey(key) != 0;
        const HIDDeviceInfo device = linkpicker->getActivedDevice();
        liveCurve = followedBy->addLiveCurve(journal::curveName(device.serialNumber, device.path, data->function()),
                                             journal::baseUnitOf(data->unit()), key);
        liveKey = key;
        combinedNotes();
    }
    const watch::Sample sample = journal::sampleOf(journal::readingOf(*data));
    const std::vector<watch::Sample>& known = followedBy->timeline().curve(liveCurve)->samples;
    if (liveAdopted && !known.empty() && sample.utcMs <= known.back().utcMs)
        return;
    followedBy->addReading(liveCurve, sample);
}

// The window's events are those of the recording it shows: the one being made, or the journaled
// one on the table.
void Widget::combinedNotes()
{
    if (!followedBy || !m_watch)
        return;
    const bool journaled = m_journal && m_journal->isOpen() && m_journal->currentSession() == 0 && shownSession != 0;
    const QString key = journaled ? CombinedView::sessionKey(*m_journal, shownSession) : liveCurveKey();
    const int curve = followedBy->curveOfKey(key);
    if (curve != 0)
        followedBy->setCurveNotes(curve, notesOf(m_watch->events));
}

void Widget::addToCombinedView(const QList<qint64>& sessionIds)
{
    if (!m_journal || !m_journal->isOpen())
        return;
    CombinedView* view = showCombinedView();
    QStringList failed;
    for (qint64 id : sessionIds) {
        QString error;
        if (view->addSession(*m_journal, id, &error) == 0)
            failed << error;
    }
    if (!failed.isEmpty())
        QMessageBox::warning(view, QString(), tr("A recording cannot be shown: %1").arg(failed.join(QStringLiteral("; "))),
                             QMessageBox::Ok);
}
