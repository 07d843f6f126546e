// SPDX-License-Identifier: MIT
// The modal dialog in which the user picks the bridge kind and the device to open.
#pragma once

#include <QDialog>
#include <QString>

class Linkpicker;

namespace Ui {
class DlgDeviceSelect;
}

class DlgDeviceSelect : public QDialog
{
    Q_OBJECT
public:
    explicit DlgDeviceSelect(Linkpicker* selector, QWidget* parent = nullptr);
    ~DlgDeviceSelect() override;

    QString getSelectedPath() const;

public slots:
    void accept() override;
    void on_cbbModel_currentIndexChanged(int index);

private:
    QString selectedPath;
    Linkpicker* selector; // not owned
    Ui::DlgDeviceSelect* ui;

    friend class Linkpicker;
};
