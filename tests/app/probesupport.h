// SPDX-License-Identifier: MIT
// Shared by the probe plug-ins that tests load into the real program.
#pragma once

#include <QApplication>
#include <QList>
#include <QMainWindow>
#include <QSaveFile>
#include <QStringList>

namespace probesupport {

// The program's main window once it is shown with its title, else null.
inline QMainWindow* shownMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("Widget") && w->isVisible() && !w->windowTitle().isEmpty())
            return qobject_cast<QMainWindow*>(w);
    }
    return nullptr;
}

// Every main window shown with its title, in no particular order.
inline QList<QMainWindow*> shownMainWindows()
{
    QList<QMainWindow*> shown;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("Widget") && w->isVisible() && !w->windowTitle().isEmpty())
            shown << qobject_cast<QMainWindow*>(w);
    }
    return shown;
}

// Replaces MV_PROBE_OUT with lines, in one step: a test reading it never sees half of them.
inline void writeLines(const QStringList& lines)
{
    QSaveFile out(QString::fromLocal8Bit(qgetenv("MV_PROBE_OUT")));
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    out.commit();
}

} // namespace probesupport
