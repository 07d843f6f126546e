// SPDX-License-Identifier: MIT
#include "windowset.h"

#include "journal.h"
#include "mydmm.h"
#include "widget.h"

#include <QSet>

// Keeps the windows of the process as guarded pointers, since each one deletes itself on close and
// leaves a null entry behind. openWindow drops those entries, places and shows a new window, then
// starts its journal and connects its cable. The other methods walk the same list to tell one
// window about the rest or to pass settings on.
WindowSet::WindowSet(QObject* parent) : QObject(parent) {}

WindowSet::~WindowSet()
{
    for (const QPointer<Widget>& w : m_windows)
        delete w.data();
}

void WindowSet::setModel(const QString& model)
{
    m_model = model;
}

void WindowSet::setJournal(bool keep, const QString& path)
{
    m_keepJournal = keep;
    m_journalPath = path;
}

Widget* WindowSet::openWindow(const QString& cableName)
{
    m_windows.removeAll(QPointer<Widget>());
    // Each further window a step down and right of the saved place, on the first step no open
    // window takes, so none hides another.
    QSet<int> taken;
    for (Widget* open : windows())
        taken.insert(open->cascadeOffset().x());
    int step = 0;
    // With windows at 0 and 32 the next goes to 64. The search ends at 224 even if that is taken,
    // so further windows can share a place.
    while (taken.contains(step) && step < 32 * 7)
        step += 32;
    auto* w = new Widget;
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowSet(this, QPoint(step, step));
    w->meterDriver()->setModel(m_model);
    m_windows.append(w);
    w->show();
    if (m_keepJournal) {
        // The flag is set only once a journal has opened, so a failed start leaves the question to
        // the next window.
        w->startJournal(m_journalPath, !m_restoreAsked);
        if (w->recordingJournal() && w->recordingJournal()->isOpen())
            m_restoreAsked = true;
    }
    if (!cableName.isEmpty())
        w->connectCable(cableName);
    return w;
}

QList<Widget*> WindowSet::windows() const
{
    QList<Widget*> open;
    // A closed window can still be listed while its deferred deletion is pending, but it is no
    // longer visible.
    for (const QPointer<Widget>& w : m_windows)
        if (w && w->isVisible())
            open.append(w.data());
    return open;
}

QStringList WindowSet::cablesOpenExcept(const Widget* window) const
{
    QStringList paths;
    for (const QPointer<Widget>& w : m_windows) {
        if (!w || w.data() == window)
            continue;
        const QString path = w->cableInUse();
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

bool WindowSet::isLast(const Widget* window) const
{
    for (Widget* w : windows())
        if (w != window)
            return false;
    return true;
}

void WindowSet::shareSettings(const Widget* from)
{
    for (const QPointer<Widget>& w : m_windows)
        if (w && w.data() != from)
            w->adoptSharedSettings(*from);
}
