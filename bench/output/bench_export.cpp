// SPDX-License-Identifier: MIT
// The record export end to end, against python3-xlwt writing the same cells in the same run.
// The window's own Export action runs with its save dialog answered at once. The clock starts
// when the application object has been created (its first call) and stops when the window gets
// its next child, the result's message box: the whole automation conversation, the table read
// from the model, the workbook saved to disk and the automation objects torn down.
#include "widget.h"

#include "datamodel.h"
#include "dmmdata.h"
#include "framebuilder.h"
#include "framedecoder.h"
#include "modetable.h"
#include "mydmm.h"

#include <axstandin.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Answers the export's dialogs and takes the time between them.
class Answerer : public QObject
{
public:
    QString fileName;
    QWidget* window = nullptr;
    QElapsedTimer clock;
    double seconds = -1;
    bool saved = false;

    explicit Answerer(QWidget* w) : window(w)
    {
        qApp->installEventFilter(this);
        AxStandIn::setObserver([this](const AxStandIn::Call& c) {
            if (c.kind == AxStandIn::Call::Control)
                clock.start();
        });
        connect(&m_poll, &QTimer::timeout, this, &Answerer::poll);
        m_poll.start(1);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == window && e->type() == QEvent::ChildAdded && clock.isValid() && seconds < 0)
            seconds = double(clock.nsecsElapsed()) / 1e9;
        if (e->type() == QEvent::Show && qobject_cast<QMessageBox*>(o))
            saved = static_cast<QMessageBox*>(o)->icon() == QMessageBox::Question;
        return false;
    }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property("answered").toBool())
            return;
        modal->setProperty("answered", true);
        if (auto* file = qobject_cast<QFileDialog*>(modal)) {
            file->selectFile(fileName);
            QMetaObject::invokeMethod(file, "accept", Qt::QueuedConnection);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            QAbstractButton* no = box->button(QMessageBox::No);
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            QMetaObject::invokeMethod(box, [no, ok] { (no ? no : ok)->click(); }, Qt::QueuedConnection);
        }
    }

    QTimer m_poll;

public:
    ~Answerer() override { AxStandIn::setObserver({}); }
};

void fill(Widget* window, int rows)
{
    MyDmm* meter = window->meterDriver();
    const QDateTime start(QDate(2026, 12, 18), QTime(8, 0, 0));
    DataModel* model = window->recordModel();
    for (int i = model->rowCount(); i < rows; ++i) {
        // DCV readings as the decoder makes them of the meter's frames
        const QByteArray display = QByteArray::number(1.2345 + (i % 977) * 0.0001, 'f', 4);
        DmmData* d = decodeFrame(testframes::measurement(2, 0x31, display), meter->activeModes());
        d->setDateTime(start.addSecs(i));
        model->appendRecord(d);
    }
}

// The cells the export writes, the table's texts, as JSON for the xlwt script.
bool writeCells(const DataModel* model, const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QJsonArray header;
    for (int c = 0; c < model->columnCount(); ++c)
        header.append(model->headerData(c, Qt::Horizontal).toString());
    QJsonArray rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QVariantList row;
        for (int c = 0; c < model->columnCount(); ++c)
            row << model->data(model->index(r, c)).toString();
        rows.append(QJsonArray::fromVariantList(row));
    }
    return f.write(QJsonDocument(QJsonObject{{"header", header}, {"rows", rows}}).toJson(QJsonDocument::Compact)) > 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString script = QCoreApplication::applicationDirPath() + "/../bench-data/xlwt_write.py";
    if (!QFileInfo::exists(script)) {
        std::fprintf(stderr, "missing %s\n", qPrintable(script));
        return 1;
    }
    QTemporaryDir dir;
    const int repeats = 9;

    // The window is never closed, so it leaves no options.xml behind.
    QFile::remove(QCoreApplication::applicationDirPath() + "/options.xml");
    auto* window = new Widget;
    window->show();
    QCoreApplication::processEvents();
    QAction* exportAction = window->findChild<QAction*>(QStringLiteral("actionExport"));

    std::printf("seconds, fastest and median of %d runs\n", repeats);
    std::printf("%8s %10s %10s %10s %10s %8s %8s\n", "rows", "export", "(median)", "xlwt", "(median)",
                "ratio", "(median)");
    bool met = true;
    for (int rows : {1000, 10000, 65535}) {
        fill(window, rows);
        std::vector<double> ours, theirs;
        for (int i = 0; i < repeats; ++i) {
            Answerer answerer(window);
            answerer.fileName = dir.filePath(QStringLiteral("ours_%1_%2.xls").arg(rows).arg(i));
            exportAction->trigger();
            if (!answerer.saved) {
                std::fprintf(stderr, "export of %d rows failed\n", rows);
                return 1;
            }
            ours.push_back(answerer.seconds);

            const QString cells = dir.filePath(QStringLiteral("cells_%1.json").arg(rows));
            if (i == 0 && !writeCells(window->recordModel(), cells))
                return 1;
            QProcess python;
            python.start(QStringLiteral("/usr/bin/python3"),
                         {script, cells, dir.filePath(QStringLiteral("xlwt_%1.xls").arg(rows))});
            if (!python.waitForFinished(120000) || python.exitCode() != 0) {
                std::fprintf(stderr, "xlwt failed: %s\n", python.readAllStandardError().constData());
                return 1;
            }
            theirs.push_back(python.readAllStandardOutput().trimmed().toDouble());
        }
        const double a = *std::min_element(ours.begin(), ours.end());
        const double b = *std::min_element(theirs.begin(), theirs.end());
        const double am = median(ours), bm = median(theirs);
        std::printf("%8d %10.4f %10.4f %10.4f %10.4f %7.1fx %7.1fx\n", rows, a, am, b, bm, b / a, bm / am);
        met = met && b / a >= 10;
    }
    std::printf("target (at least 10x faster than xlwt at every size, fastest runs): %s\n",
                met ? "met" : "NOT met");
    delete window;
    return 0;
}
