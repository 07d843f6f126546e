// SPDX-License-Identifier: MIT
// Collects the regions a widget paints.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

// An event filter adds each paint event's region to painted and returns false, so the widget still
// paints; the sum grows until the test clears it.
class PaintRecorder : public QObject
{
public:
    QRegion painted;
    explicit PaintRecorder(QWidget* w) { w->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};
