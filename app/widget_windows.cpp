// SPDX-License-Identifier: MIT
// A window per meter: New Window, a cable named at start, the cable in the title, and what the
// windows of one process share.
#include "widget.h"

#include "ui_widget.h"

#include "cablename.h"
#include "linkpicker.h"
#include "mydmm.h"
#include "windowset.h"

#include <QAction>
#include <QToolBar>

void Widget::initWindowsUi()
{
    actionNewWindow = new QAction(QIcon(QStringLiteral(":/image/newwindow.png")), tr("New Window"), this);
    actionNewWindow->setObjectName(QStringLiteral("actionNewWindow"));
    actionNewWindow->setShortcut(QKeySequence::New);
    actionNewWindow->setToolTip(tr("A new window for another meter (%1)")
                                    .arg(actionNewWindow->shortcut().toString(QKeySequence::NativeText)));
    // Only a window that belongs to a set can open another.
    actionNewWindow->setEnabled(false);
    // Right after Disconnect, before the spacer that keeps Options, Manual and Close at the end.
    const QList<QAction*> onBar = ui->mainToolBar->actions();
    ui->mainToolBar->insertAction(onBar.value(onBar.indexOf(ui->actionDisconnect) + 1), actionNewWindow);
    connect(actionNewWindow, &QAction::triggered, this, [this] {
        if (windowSet)
            windowSet->openWindow();
    });
}

void Widget::setWindowSet(WindowSet* set, const QPoint& offset)
{
    windowSet = set;
    cascade = offset;
    actionNewWindow->setEnabled(set != nullptr);
}

QString Widget::titleText() const
{
    const QString v = (!modelLabel.isEmpty() && !version.isEmpty()) ? QStringLiteral("v") : QString();
    QString title = QStringLiteral("%1 %2%3 ").arg(modelLabel, v, version);
    // While connected (Connect disabled), the cable the window reads.
    if (!ui->actionConnect->isEnabled()) {
        const QString name = cable::nameOf(linkpicker->getActivedDevice());
        if (!name.isEmpty())
            title += QStringLiteral("\u2013 ") + name;
    }
    return title;
}

QString Widget::cableInUse() const
{
    return linkpicker->isActived() ? linkpicker->getActivedDevice().path : QString();
}

QStringList Widget::cablesOpenElsewhere() const
{
    return windowSet ? windowSet->cablesOpenExcept(this) : QStringList();
}

bool Widget::isLastWindow() const
{
    return !windowSet || windowSet->isLast(this);
}

bool Widget::connectCable(const QString& name)
{
    const QStringList taken = cablesOpenElsewhere();
    linkpicker->setExcludedPaths(taken);
    // Of the cables that answer to the name (a serial number two cables share, say), the first
    // no other window holds.
    QString chosen;
    bool heldElsewhere = false;
    for (DeviceModel kind : {ModelCh9329, ModelUartbridge}) {
        for (const HIDDeviceInfo& device : linkpicker->getDeivces(kind)) {
            if (!cable::isNamed(device, name))
                continue;
            if (linkpicker->isExcluded(device.path))
                heldElsewhere = true;
            else if (chosen.isEmpty())
                chosen = device.path;
        }
    }
    if (chosen.isEmpty()) {
        showJournalMessage(heldElsewhere
                               ? tr("The cable %1 is open in another window.").arg(name)
                               : tr("No cable %1 is present. The window is not connected; Connect chooses another "
                                    "cable.")
                                     .arg(name),
                           "cableMessage");
        return false;
    }
    linkpicker->setPreferredPath(chosen);
    const bool ok = meter->open();
    // Connect chooses among the cables again from here on.
    linkpicker->setPreferredPath(QString());
    if (!ok)
        reportOpenFailure();
    return ok;
}

void Widget::adoptSharedSettings(const Widget& from)
{
    language = from.language;
    fixedLanguage = from.fixedLanguage;
    retention = from.retention;
    if (m_journal && m_journal->isOpen())
        m_journal->setRetention(retention);
}
