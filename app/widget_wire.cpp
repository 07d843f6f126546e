// SPDX-License-Identifier: MIT
// The window's wire capture ("Save wire capture…") and the hint for a meter that never answers.
#include "widget.h"

#include "ui_widget.h"

#include "cablename.h"
#include "linkpicker.h"
#include "mydmm.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

// Some hours of a meter's frames, both ways, in a few megabytes: what led up to a fault.
constexpr int kCaptureFrames = 50000;
// Ten seconds from the start of the watch, unless setNoAnswerDelay sets another length.
constexpr int kNoAnswerMs = 10000;

} // namespace

void Widget::initWireUi()
{
    // The driver gets a bare pointer while m_wire keeps ownership, so the capture has to outlive
    // the driver's use of it.
    m_wire.reset(new WireCapture(kCaptureFrames));
    meter->setWireCapture(m_wire.get());

    auto* save = new QAction(tr("Save wire capture..."), this);
    save->setObjectName(QStringLiteral("actionSaveWireCapture"));
    save->setToolTip(tr("Save the frames exchanged with the meter since the window was opened, for a bug report"));
    // The empty name makes saveWireCapture ask for a file.
    connect(save, &QAction::triggered, this, [this] { saveWireCapture(QString()); });
    auto* button = new QToolButton(ui->tbRecord);
    button->setDefaultAction(save);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(true);
    ui->tbRecord->addWidget(button);

    answerTimer = new QTimer(this);
    answerTimer->setObjectName(QStringLiteral("noAnswerTimer"));
    answerTimer->setSingleShot(true);
    answerTimer->setInterval(kNoAnswerMs);
    connect(answerTimer, &QTimer::timeout, this, &Widget::slotNoAnswer);
}

void Widget::setNoAnswerDelay(int ms)
{
    // If the timer is already running, Qt starts the wait over with the new length.
    answerTimer->setInterval(ms);
}

void Widget::watchForAnswer()
{
    // The cable's identity is copied now because the capture's header is written later, when the
    // link may already be closed.
    const HIDDeviceInfo cable = linkpicker->getActivedDevice();
    wireKind = cable::kindOf(cable);
    wirePath = cable.path;
    wireSerial = cable.serialNumber;
    // The capture is created once per window, so a reconnect need not start from zero. With 120
    // frames here, 120 at the timeout means silence and 121 means an answer came.
    framesAtOpen = m_wire->framesReceived();
    answerTimer->start();
}

void Widget::slotNoAnswer()
{
    // The timeout can come after a disconnect, when the hint would no longer apply.
    if (!meter->isOpen() || m_wire->framesReceived() != framesAtOpen)
        return;
    noAnswerShown = true;
    ui->statusBar->showMessage(MyDmm::noAnswerHint());
}

bool Widget::saveWireCapture(const QString& chosenName)
{
    QString fileName = chosenName;
    if (fileName.isEmpty()) {
        const QString suggested = QDir::home().filePath(
            QStringLiteral("meterview-capture-%1.txt").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"))));
        fileName = QFileDialog::getSaveFileName(this, tr("Save wire capture"), suggested,
                                                tr("Wire capture (*.txt)"));
        // Cancelling returns false, as a failed save does, but shows no warning.
        if (fileName.isEmpty())
            return false;
    }
    QString error;
    const QStringList header =
        WireCapture::header(QStringLiteral("meterview ") + version, meter->model(), wireKind, wirePath, wireSerial);
    if (!m_wire->save(fileName, header, &error)) {
        QMessageBox::warning(this, QString(), error, QMessageBox::Ok);
        return false;
    }
    return true;
}
