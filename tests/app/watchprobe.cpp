// SPDX-License-Identifier: MIT
// A Qt generic plug-in that tst_main_watch loads into the real program
// (QT_QPA_GENERIC_PLUGINS=watchprobe). MV_WPROBE=record connects, and once the table has rows
// presses M and answers the marker's question with "probe marker", then waits to be killed;
// MV_WPROBE=restore answers the restore question with Yes, writes the Statistics dock's events
// and the table's Date/Time tooltips to MV_PROBE_OUT, and closes the window.
#include <QAbstractItemModel>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QInputDialog>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>

#include "probesupport.h"

namespace {

class Probe : public QObject
{
public:
    Probe()
    {
        connect(&m_timer, &QTimer::timeout, this, &Probe::step);
        m_timer.start(20);
        m_clock.start();
    }

private:
    static int rows(QMainWindow* w)
    {
        auto* table = w->findChild<QTableView*>(QStringLiteral("tv"));
        return table && table->model() ? table->model()->rowCount() : 0;
    }

    void step()
    {
        const bool record = qgetenv("MV_WPROBE") == "record";
        if (auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            input->setTextValue(QStringLiteral("probe marker"));
            input->accept();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (!record && box->objectName() == QLatin1String("restoreQuestion")) {
                m_lines << QStringLiteral("question");
                box->button(QMessageBox::Yes)->click();
            }
            return;
        }
        QMainWindow* w = probesupport::shownMainWindow();
        if (!w) {
            if (m_clock.elapsed() > 30000)
                QCoreApplication::exit(3);
            return;
        }
        if (record) {
            if (!m_connected) {
                w->findChild<QAction*>(QStringLiteral("actionConnect"))->trigger();
                m_connected = true;
            } else if (!m_marked && rows(w) >= 5) {
                m_marked = true;
                // From the event loop: the marker's question runs a loop of its own, in which this
                // timer (still in its slot) would not fire again to answer it.
                QAction* marker = w->findChild<QAction*>(QStringLiteral("actionMarker"));
                QTimer::singleShot(0, marker, [marker] {
                    marker->trigger();
                    probesupport::writeLines({QStringLiteral("marked")});
                });
            }
            return;
        }
        if (m_lines.isEmpty() && m_clock.elapsed() < 3000)
            return;
        m_timer.stop();
        if (auto* events = w->findChild<QListWidget*>(QStringLiteral("statisticsEvents"))) {
            for (int i = 0; i < events->count(); ++i)
                m_lines << QStringLiteral("event=") + events->item(i)->text();
        }
        auto* table = w->findChild<QTableView*>(QStringLiteral("tv"));
        const QAbstractItemModel* m = table ? table->model() : nullptr;
        for (int r = 0; m && r < m->rowCount(); ++r) {
            const QString tip = m->index(r, 1).data(Qt::ToolTipRole).toString();
            if (!tip.isEmpty())
                m_lines << QStringLiteral("tip=%1\t%2").arg(r).arg(tip);
        }
        m_lines << QStringLiteral("rows=%1").arg(rows(w));
        probesupport::writeLines(m_lines);
        w->findChild<QAction*>(QStringLiteral("actionClose"))->trigger();
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    bool m_connected = false;
    bool m_marked = false;
    QStringList m_lines;
};

} // namespace

class WatchProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "watchprobe.json")
public:
    QObject* create(const QString& key, const QString&) override
    {
        return key == QLatin1String("watchprobe") ? new Probe : nullptr;
    }
};

#include "watchprobe.moc"
