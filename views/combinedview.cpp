// SPDX-License-Identifier: MIT
#include "combinedview.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "alignedexport.h"
#include "combinedchart.h"

namespace {

// Builds the window that holds a timeline of curves and keeps its chart, its tick list and its
// buttons in step with it, and the dialog that defines math channels. Recordings enter by key, so
// a known one yields its present curve id; readings then go straight to the timeline. Whatever
// adds or removes a curve updates the timeline first, then the chart, then the list, and emits
// curvesChanged last, so listeners find all three in agreement. Export works on a snapshot of the
// ticked curves. The function below holds the one guarded pointer behind shared(), which turns
// null by itself when the window is deleted.
QPointer<CombinedView>& sharedView()
{
    static QPointer<CombinedView> view;
    return view;
}

} // namespace

// Builds the widgets before connecting them. The final refreshList() sets the buttons' first
// state: with an empty timeline all three start disabled.
CombinedView::CombinedView(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("combinedView"));
    setWindowTitle(tr("Combined View"));
    m_chart = new CombinedChart(this);
    m_chart->setObjectName(QStringLiteral("combinedChart"));
    m_chart->setTimeline(&m_timeline);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("combinedCurves"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_btnChannel = new QPushButton(tr("Add Channel..."), this);
    m_btnChannel->setObjectName(QStringLiteral("btnAddChannel"));
    m_btnRemove = new QPushButton(tr("Remove"), this);
    m_btnRemove->setObjectName(QStringLiteral("btnRemoveCurve"));
    m_btnExport = new QPushButton(tr("Export..."), this);
    m_btnExport->setObjectName(QStringLiteral("btnExportCombined"));

    auto* side = new QWidget(this);
    auto* sideBox = new QVBoxLayout(side);
    sideBox->setContentsMargins(0, 0, 0, 0);
    sideBox->addWidget(m_list);
    sideBox->addWidget(m_btnChannel);
    sideBox->addWidget(m_btnRemove);
    sideBox->addWidget(m_btnExport);
    auto* splitter = new QSplitter(this);
    splitter->addWidget(m_chart);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    auto* box = new QVBoxLayout(this);
    box->addWidget(splitter);
    resize(1000, 560);

    // The timeline reports through a plain callback rather than a Qt signal, so nothing
    // disconnects it automatically; the destructor has to clear it.
    m_timeline.changed = [this](int id, size_t from) { m_chart->curveChanged(id, from); };
    connect(m_btnChannel, &QPushButton::clicked, this, &CombinedView::askChannel);
    connect(m_btnExport, &QPushButton::clicked, this, &CombinedView::askExport);
    connect(m_btnRemove, &QPushButton::clicked, this, [this] {
        const QListWidgetItem* item = m_list->currentItem();
        if (item)
            removeCurve(item->data(Qt::UserRole).toInt());
    });
    // Ticking a box changes only the chart's visibility flag. The export reads the same flag, so
    // an unticked curve stays in the timeline but is left out of the file.
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        m_chart->setCurveVisible(item->data(Qt::UserRole).toInt(), item->checkState() == Qt::Checked);
    });
    refreshList();
}

CombinedView::~CombinedView()
{
    // The chart reads the timeline until it goes.
    m_timeline.changed = nullptr;
    // Members are destroyed before the QWidget base deletes its children, so the chart outlives
    // m_timeline and must not keep a pointer to it.
    m_chart->setTimeline(nullptr);
}

CombinedView* CombinedView::shared()
{
    QPointer<CombinedView>& view = sharedView();
    // The guarded pointer is null both before the first call and after the window was closed,
    // because closing deletes it. A caller should therefore ask again rather than store the
    // result.
    if (!view) {
        view = new CombinedView;
        view->setAttribute(Qt::WA_DeleteOnClose);
        // A window of no other: it goes when the program ends, open or not.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, view, [] { delete sharedView().data(); });
    }
    return view;
}

CombinedView* CombinedView::sharedIfOpen()
{
    return sharedView();
}

// With a known key the name and unit passed in are ignored and the existing curve is left as it
// is. An empty key is never stored, so each such call makes a new curve.
int CombinedView::addLiveCurve(const QString& name, const QString& unit, const QString& key)
{
    if (!key.isEmpty() && m_keys.contains(key))
        return m_keys.value(key);
    const int id = m_timeline.addSession(name, unit);
    if (!key.isEmpty())
        m_keys.insert(key, id);
    m_chart->curvesChanged();
    refreshList();
    emit curvesChanged();
    return id;
}

void CombinedView::addReading(int curve, const watch::Sample& sample)
{
    m_timeline.append(curve, sample);
}

void CombinedView::addReadings(int curve, const std::vector<watch::Sample>& samples)
{
    m_timeline.append(curve, samples);
}

// Joins the journal's path and the session number: session 7 of /data/a.db gives "/data/a.db#7".
// The path is part of it because two journals may use the same session number.
QString CombinedView::sessionKey(const journal::Journal& journal, qint64 sessionId)
{
    return QStringLiteral("%1#%2").arg(journal.path()).arg(sessionId);
}

// A recording already shown is returned without being read again, so its notes are not refreshed
// either. On failure the function leaves before the key is stored, so a later call tries afresh.
int CombinedView::addSession(journal::Journal& journal, qint64 sessionId, QString* error)
{
    const QString key = sessionKey(journal, sessionId);
    if (m_keys.contains(key))
        return m_keys.value(key);
    const int id = journal::addSessionCurve(journal, sessionId, m_timeline, error);
    if (id == 0)
        return 0;
    m_keys.insert(key, id);
    m_chart->curvesChanged();
    // Comes after the chart has been told of the curve, since setCurveNotes() asks the chart for
    // that curve's colour.
    setCurveNotes(id, journal::SessionNotes{journal.events(sessionId), journal.markers(sessionId)});
    refreshList();
    emit curvesChanged();
    return id;
}

// An id the timeline does not know is ignored, which keeps m_notes free of entries without a
// curve. Empty notes drop the entry, yet the marks are still handed over, so that old ones are
// replaced by none.
void CombinedView::setCurveNotes(int curve, const journal::SessionNotes& notes)
{
    if (!m_timeline.curve(curve))
        return;
    if (notes.isEmpty())
        m_notes.remove(curve);
    else
        m_notes.insert(curve, notes);
    m_chart->setMarks(curve, ChartMarks::marksOf(notes, m_chart->colourOf(curve)));
}

// A curve without notes gives an empty SessionNotes, the same as an unknown id.
journal::SessionNotes CombinedView::curveNotes(int curve) const
{
    return m_notes.value(curve);
}

int CombinedView::addChannel(watch::Operation op, int a, int b, QString* why)
{
    const int id = m_timeline.addChannel(op, a, b, why);
    if (id == 0)
        return 0;
    m_chart->curvesChanged();
    refreshList();
    emit curvesChanged();
    return id;
}

void CombinedView::removeCurve(int id)
{
    m_timeline.remove(id);
    // Both tables are swept against the timeline instead of dropping just this id, so they stay
    // right even if more than one curve has gone. Dropping the key also lets the same recording be
    // added again. erase() returns the next valid iterator, hence no increment in that branch.
    for (auto it = m_notes.begin(); it != m_notes.end();) {
        if (!m_timeline.curve(it.key()))
            it = m_notes.erase(it);
        else
            ++it;
    }
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (!m_timeline.curve(it.value()))
            it = m_keys.erase(it);
        else
            ++it;
    }
    m_chart->curvesChanged();
    refreshList();
    emit curvesChanged();
}

// Rebuilds the list from the timeline, so the current row is lost; the tick marks survive because
// they are read back from the chart.
void CombinedView::refreshList()
{
    // Each item joins the list on construction, so setting its icon, id or tick would emit
    // itemChanged and call back into the chart, at first with no id set yet.
    const QSignalBlocker block(m_list);
    m_list->clear();
    for (int id : m_timeline.ids()) {
        const watch::Curve* c = m_timeline.curve(id);
        auto* item = new QListWidgetItem(journal::alignedTitle(*c), m_list);
        QPixmap swatch(12, 12);
        swatch.fill(m_chart->colourOf(id));
        item->setIcon(QIcon(swatch));
        item->setData(Qt::UserRole, id);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(m_chart->isCurveVisible(id) ? Qt::Checked : Qt::Unchecked);
    }
    const bool any = !m_timeline.ids().empty();
    m_btnChannel->setEnabled(any);
    m_btnRemove->setEnabled(any);
    m_btnExport->setEnabled(any);
}

void CombinedView::askChannel()
{
    ChannelDialog dialog(m_timeline, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString why;
    // Id 0 means refusal, and why then holds the reason to show.
    if (!addChannel(dialog.operation(), dialog.sourceA(), dialog.sourceB(), &why))
        QMessageBox::warning(this, QString(), tr("The channel cannot be made: %1").arg(why), QMessageBox::Ok);
}

void CombinedView::askExport()
{
    QString filter;
    QString fileName = QFileDialog::getSaveFileName(this, tr("Export CSV/XLSX"), QDir::homePath(),
                                                    tr("CSV file (*.csv);;Excel workbook (*.xlsx)"), &filter);
    if (fileName.isEmpty())
        return;
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    // Any other ending is kept and extended by the chosen filter: "run.v2" with the CSV filter
    // becomes "run.v2.csv", while "run.XLSX" stays as typed.
    if (suffix != QLatin1String("csv") && suffix != QLatin1String("xlsx"))
        fileName += filter.contains(QLatin1String("xlsx")) ? QStringLiteral(".xlsx") : QStringLiteral(".csv");
    QString error;
    // False with an empty error means that the user cancelled, which needs no warning.
    if (!exportTo(fileName, &error) && !error.isEmpty())
        QMessageBox::warning(this, QString(), tr("The export failed: %1").arg(error), QMessageBox::Ok);
}

// The suffix alone picks the format, whatever its case; anything but xlsx is written as CSV.
bool CombinedView::exportTo(const QString& fileName, QString* error)
{
    const journal::Format format = QFileInfo(fileName).suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0
                                       ? journal::Format::Xlsx
                                       : journal::Format::Csv;
    // The curves as they are now: readings that come during the export wait for the next one.
    std::vector<int> shown;
    for (int id : m_timeline.ids()) {
        if (m_chart->isCurveVisible(id))
            shown.push_back(id);
    }
    const std::vector<watch::Curve> curves = m_timeline.snapshot(shown);
    // One entry for each shown curve in the same order, empty where a curve has no notes, so that
    // notes and curves match by position.
    std::vector<journal::SessionNotes> notes;
    for (int id : shown)
        notes.push_back(m_notes.value(id));
    QProgressDialog progress(tr("Exporting the readings..."), tr("Cancel"), 0, 1000, this);
    progress.setObjectName(QStringLiteral("combinedExportProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // By default the dialog resets and hides itself on reaching its maximum, which can happen
    // while the exporter is still finishing.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QString why;
    const bool ok = journal::exportAligned(
        curves, notes, format, fileName,
        [&](qint64 done, qint64 total) {
            // Progress is in thousandths: 250 of 2000 gives 125. Multiplying first, in 64 bits,
            // keeps the fraction that dividing first would lose; a total of zero shows 0.
            progress.setValue(total > 0 ? int(done * 1000 / total) : 0);
            // Lets the click on Cancel arrive during the export. It also lets new readings in,
            // which is why the curves were copied beforehand.
            QCoreApplication::processEvents();
            return !progress.wasCanceled();
        },
        &why);
    // Must be read before close(), because closing a QProgressDialog counts as cancelling it; a
    // real failure would then lose its message.
    const bool cancelled = progress.wasCanceled();
    progress.close();
    if (error)
        *error = ok || cancelled ? QString() : why;
    return ok;
}

// The boxes carry operation and curve id as item data, so the getters do not depend on row order
// or translated texts. The curves offered are those present when the dialog is made.
ChannelDialog::ChannelDialog(const watch::Timeline& timeline, QWidget* parent) : QDialog(parent), m_timeline(timeline)
{
    setWindowTitle(tr("Add Channel"));
    operationBox = new QComboBox(this);
    operationBox->setObjectName(QStringLiteral("channelOperation"));
    operationBox->addItem(tr("Product (A × B)"), int(watch::Operation::Product));
    operationBox->addItem(tr("Quotient (A / B)"), int(watch::Operation::Quotient));
    operationBox->addItem(tr("Difference (A − B)"), int(watch::Operation::Difference));
    operationBox->addItem(tr("Integral over time (∫ A dt)"), int(watch::Operation::Integral));
    aBox = new QComboBox(this);
    aBox->setObjectName(QStringLiteral("channelA"));
    bBox = new QComboBox(this);
    bBox->setObjectName(QStringLiteral("channelB"));
    for (int id : timeline.ids()) {
        const QString title = journal::alignedTitle(*timeline.curve(id));
        aBox->addItem(title, id);
        bBox->addItem(title, id);
    }
    // Starts with two different sources when there are two; with a single curve both boxes name
    // it.
    if (bBox->count() > 1)
        bBox->setCurrentIndex(1);
    unitLabel = new QLabel(this);
    unitLabel->setObjectName(QStringLiteral("channelUnit"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton = buttons->button(QDialogButtonBox::Ok);
    auto* form = new QFormLayout(this);
    form->addRow(tr("Operation"), operationBox);
    form->addRow(QStringLiteral("A"), aBox);
    form->addRow(QStringLiteral("B"), bBox);
    form->addRow(tr("Unit"), unitLabel);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected only once the boxes are filled and the label and OK button exist, as updateUnit()
    // uses them all. The direct call below then sets the first state.
    for (QComboBox* box : {operationBox, aBox, bBox})
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ChannelDialog::updateUnit);
    updateUnit();
}

watch::Operation ChannelDialog::operation() const
{
    return watch::Operation(operationBox->currentData().toInt());
}

int ChannelDialog::sourceA() const
{
    return aBox->currentData().toInt();
}

// The integral has one source, so B's selection is ignored and 0 is returned in its place.
int ChannelDialog::sourceB() const
{
    return operation() == watch::Operation::Integral ? 0 : bBox->currentData().toInt();
}

// An empty unit stands for "not possible": the label then shows the reason and OK is disabled, so
// only a combination with a unit can be accepted.
void ChannelDialog::updateUnit()
{
    const bool integral = operation() == watch::Operation::Integral;
    bBox->setEnabled(!integral);
    const watch::Curve* a = m_timeline.curve(sourceA());
    // For the integral A stands in for B, so the null check below passes without a second source.
    const watch::Curve* b = integral ? a : m_timeline.curve(sourceB());
    QString why;
    const QString unit = a && b ? watch::derivedUnit(operation(), a->unit, b->unit, &why) : QString();
    unitLabel->setText(unit.isEmpty() ? why : unit);
    okButton->setEnabled(!unit.isEmpty());
}
