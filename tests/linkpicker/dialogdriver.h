// SPDX-License-Identifier: MIT
// Acts on the device dialog once it runs modally, as a user would.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

class DialogDriver : public QObject
{
public:
    explicit DialogDriver(std::function<void(QDialog*)> act) : action(std::move(act))
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [this]() {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->inherits("DlgDeviceSelect"))
                return;
            timer.stop();
            ++shown;
            action(static_cast<QDialog*>(modal));
        });
        timer.start();
    }
    int shown = 0;

    static QComboBox* kinds(QDialog* dialog) { return dialog->findChild<QComboBox*>("cbbModel"); }
    static QComboBox* devices(QDialog* dialog) { return dialog->findChild<QComboBox*>("cbbDevs"); }
    static QStringList items(QComboBox* combo)
    {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    }
    static void press(QDialog* dialog, QDialogButtonBox::StandardButton which)
    {
        auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
        box->button(which)->click();
    }

private:
    std::function<void(QDialog*)> action;
    QTimer timer;
};
