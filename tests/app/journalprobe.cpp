// SPDX-License-Identifier: MIT
// A Qt generic plug-in that tst_main_journal loads into the real program
// (QT_QPA_GENERIC_PLUGINS=journalprobe). MV_JPROBE=record connects and keeps writing the record
// table to MV_PROBE_OUT (whole snapshots, replaced in one step) until the process is killed;
// MV_JPROBE=restore answers the restore question with Yes, writes the question and the table,
// and closes the window.
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGenericPlugin>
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
    static QMainWindow* window()
    {
        return probesupport::shownMainWindow();
    }

    static QStringList tableLines(QMainWindow* w)
    {
        QStringList lines;
        auto* table = w->findChild<QTableView*>(QStringLiteral("tv"));
        const QAbstractItemModel* m = table ? table->model() : nullptr;
        for (int r = 0; m && r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 1; c < m->columnCount(); ++c)
                cells << m->index(r, c).data().toString();
            lines << QStringLiteral("row=") + cells.join(QLatin1Char('\t'));
        }
        return lines;
    }

    void step()
    {
        const bool record = qgetenv("MV_JPROBE") == "record";
        if (!record) {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (box->objectName() == QLatin1String("restoreQuestion")) {
                    m_lines << QStringLiteral("question=") + box->text();
                    box->button(QMessageBox::Yes)->click();
                }
                return;
            }
        }
        QMainWindow* w = window();
        if (!w) {
            if (m_clock.elapsed() > 30000)
                QCoreApplication::exit(3);
            return;
        }
        if (record) {
            if (!m_connected) {
                w->findChild<QAction*>(QStringLiteral("actionConnect"))->trigger();
                m_connected = true;
            }
            if (++m_ticks % 5 == 0)
                probesupport::writeLines(tableLines(w));
            return;
        }
        // the question comes at once after the window shows; a short grace for it
        if (m_lines.isEmpty() && m_clock.elapsed() < 3000)
            return;
        m_timer.stop();
        probesupport::writeLines(m_lines + tableLines(w));
        w->findChild<QAction*>(QStringLiteral("actionClose"))->trigger();
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    bool m_connected = false;
    int m_ticks = 0;
    QStringList m_lines;
};

} // namespace

class JournalProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "journalprobe.json")
public:
    QObject* create(const QString& key, const QString&) override
    {
        return key == QLatin1String("journalprobe") ? new Probe : nullptr;
    }
};

#include "journalprobe.moc"
