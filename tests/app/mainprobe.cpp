// SPDX-License-Identifier: MIT
// A Qt generic plug-in that tst_main loads into the real program (QT_QPA_GENERIC_PLUGINS=mainprobe):
// once the main window is shown it writes what the user sees to MV_PROBE_OUT, optionally connects
// (MV_PROBE_CONNECT=1) and waits until both charts show, then closes every window with its Close action.
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QGenericPlugin>
#include <QMainWindow>
#include <QTableView>
#include <QTextStream>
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
    QMainWindow* window() const
    {
        return probesupport::shownMainWindow();
    }

    bool chartsShown(QMainWindow* w) const
    {
        auto* chart = w->findChild<QWidget*>(QStringLiteral("chart"));
        auto* chart2 = w->findChild<QWidget*>(QStringLiteral("chart2"));
        return chart && chart2 && chart->isVisible() && chart2->isVisible();
    }

    void step()
    {
        QMainWindow* w = window();
        const bool late = m_clock.elapsed() > 20000;
        if (!w) {
            if (late)
                finish(nullptr, "no window");
            return;
        }
        if (m_stage == 0) {
            dump(w);
            m_stage = 1;
            if (qgetenv("MV_PROBE_CONNECT") == "1")
                w->findChild<QAction*>(QStringLiteral("actionConnect"))->trigger();
            else
                return finish(w, nullptr);
        }
        if (chartsShown(w))
            return finish(w, nullptr);
        if (late)
            finish(w, "both charts never showed");
    }

    void dump(QMainWindow* w)
    {
        m_lines << QStringLiteral("title=") + w->windowTitle();
        for (QAction* a : w->findChildren<QAction*>()) {
            if (!a->objectName().isEmpty())
                m_lines << QStringLiteral("action:%1=%2").arg(a->objectName(), a->text());
        }
        for (QDockWidget* d : w->findChildren<QDockWidget*>())
            m_lines << QStringLiteral("dock:%1=%2").arg(d->objectName(), d->windowTitle());
        m_lines << QStringLiteral("qt:Yes=") + QCoreApplication::translate("QPlatformTheme", "&Yes");
    }

    void finish(QMainWindow* w, const char* failure)
    {
        m_timer.stop();
        if (w) {
            m_lines << QStringLiteral("charts=") + QLatin1String(chartsShown(w) ? "both" : "not both");
            auto* table = w->findChild<QTableView*>(QStringLiteral("tv"));
            m_lines << QStringLiteral("rows=%1").arg(table && table->model() ? table->model()->rowCount() : -1);
        }
        // Every window, each closed with its own Close action: the program ends with the last.
        const QList<QMainWindow*> all = probesupport::shownMainWindows();
        for (int i = 0; i < all.size(); ++i)
            m_lines << QStringLiteral("window%1=%2").arg(i).arg(all[i]->windowTitle());
        if (failure)
            m_lines << QStringLiteral("failure=") + QLatin1String(failure);
        QFile out(QString::fromLocal8Bit(qgetenv("MV_PROBE_OUT")));
        if (out.open(QIODevice::WriteOnly)) {
            QTextStream s(&out);
            s.setCodec("UTF-8");
            for (const QString& line : m_lines)
                s << line << '\n';
        }
        out.close();
        for (QMainWindow* each : all)
            each->findChild<QAction*>(QStringLiteral("actionClose"))->trigger();
        if (all.isEmpty())
            QCoreApplication::exit(3);
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_stage = 0;
    QStringList m_lines;
};

} // namespace

class ProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "mainprobe.json")
public:
    QObject* create(const QString& key, const QString&) override
    {
        return key == QLatin1String("mainprobe") ? new Probe : nullptr;
    }
};

#include "mainprobe.moc"
