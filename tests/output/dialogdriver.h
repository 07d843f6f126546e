// SPDX-License-Identifier: MIT
// Answers the modal dialogs an output action opens, as a user would: types a name into the save
// dialog (or cancels it), presses a button in each message box, looks at the print preview.
// Every dialog it meets is recorded.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

struct SeenDialog
{
    enum Kind { File, Box, Preview } kind = File;
    QString title;
    QString text;                        // message boxes
    QStringList nameFilters;             // file dialogs
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

class DialogDriver : public QObject
{
public:
    DialogDriver()
    {
        connect(&m_timer, &QTimer::timeout, this, &DialogDriver::poll);
        m_timer.start(5);
    }

    // The name typed into every save dialog; empty cancels it.
    QString fileName;
    // The button pressed in a message box, chosen by its text; No (or else OK) by default.
    std::function<QMessageBox::StandardButton(const QString& text)> answer;
    // Called once with each print preview while it is open; the driver closes it afterwards.
    std::function<void(QPrintPreviewDialog*)> onPreview;

    const QList<SeenDialog>& seen() const { return m_seen; }
    QStringList boxTexts() const
    {
        QStringList t;
        for (const SeenDialog& d : m_seen)
            if (d.kind == SeenDialog::Box)
                t << d.text;
        return t;
    }

private:
    // A dialog still up this long after its answer will not close on its own: the test fails
    // and the dialog is closed, so the test goes on to report instead of hanging.
    static constexpr int StuckMs = 10000;

    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (modal->property("mvAnswered").toBool()) {
            if (modal != m_answered) {
                m_answered = modal;
                m_since.start();
            } else if (m_since.hasExpired(StuckMs)) {
                giveUp(modal, QStringLiteral("the dialog \"%1\" stayed open after its answer")
                                  .arg(modal->windowTitle()));
            }
            return;
        }
        modal->setProperty("mvAnswered", true);
        m_answered = modal;
        m_since.start();
        // Answers go through the event queue: a dialog may open another one (the save dialog's
        // own overwrite question) while it handles them, and this timer must be free to see it.
        if (auto* file = qobject_cast<QFileDialog*>(modal)) {
            SeenDialog d;
            d.kind = SeenDialog::File;
            d.title = file->windowTitle();
            d.nameFilters = file->nameFilters();
            d.acceptMode = file->acceptMode();
            m_seen.append(d);
            if (fileName.isEmpty()) {
                QMetaObject::invokeMethod(file, "reject", Qt::QueuedConnection);
            } else {
                // A visible dialog whose name field has focus ignores selectFile() for that
                // field, so the focus leaves it first; the name is then checked, not assumed.
                if (QWidget* focus = file->focusWidget())
                    focus->clearFocus();
                file->selectFile(fileName);
                const QStringList chosen = file->selectedFiles();
                const QString typed = QFileInfo(fileName).fileName();
                if (chosen.isEmpty() || !QFileInfo(chosen.first()).fileName().startsWith(typed)) {
                    giveUp(file, QStringLiteral("the save dialog did not take the name \"%1\" (it has \"%2\")")
                                     .arg(typed, chosen.value(0)));
                    return;
                }
                QMetaObject::invokeMethod(file, "accept", Qt::QueuedConnection);
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            SeenDialog d;
            d.kind = SeenDialog::Box;
            d.title = box->windowTitle();
            d.text = box->text();
            d.icon = box->icon();
            d.buttons = box->standardButtons();
            QAbstractButton* def = box->defaultButton();
            d.defaultButton = def ? box->standardButton(def) : QMessageBox::NoButton;
            m_seen.append(d);
            QMessageBox::StandardButton choice = answer ? answer(d.text) : QMessageBox::No;
            if (!box->button(choice))
                choice = QMessageBox::Ok;
            QPointer<QAbstractButton> button = box->button(choice);
            QMetaObject::invokeMethod(box, [box, button] {
                if (button)
                    button->click();
                else
                    box->reject();
            }, Qt::QueuedConnection);
        } else if (auto* preview = qobject_cast<QPrintPreviewDialog*>(modal)) {
            SeenDialog d;
            d.kind = SeenDialog::Preview;
            d.title = preview->windowTitle();
            m_seen.append(d);
            if (onPreview)
                onPreview(preview);
            QMetaObject::invokeMethod(preview, "reject", Qt::QueuedConnection);
        }
    }

    void giveUp(QWidget* modal, const QString& why)
    {
        QTest::qFail(qPrintable(why), __FILE__, __LINE__);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        else
            modal->close();
    }

    QTimer m_timer;
    QList<SeenDialog> m_seen;
    QPointer<QWidget> m_answered;
    QElapsedTimer m_since;
};
