// SPDX-License-Identifier: MIT
#include "dlgdeviceselect.h"

#include "linkpicker.h"
#include "ui_dlgdeviceselect.h"

DlgDeviceSelect::DlgDeviceSelect(Linkpicker* owner, QWidget* parent)
    : QDialog(parent)
    , selector(owner)
    , ui(new Ui::DlgDeviceSelect)
{
    ui->setupUi(this);
    setWindowTitle(tr("Device List"));
    // Interface paths are longer than the combo box is wide: the whole path shows as a tool tip.
    connect(ui->cbbDevs, &QComboBox::currentTextChanged, ui->cbbDevs, &QWidget::setToolTip);
}

DlgDeviceSelect::~DlgDeviceSelect()
{
    delete ui;
}

QString DlgDeviceSelect::getSelectedPath() const
{
    return selectedPath;
}

void DlgDeviceSelect::accept()
{
    selectedPath = ui->cbbDevs->currentText();
    QDialog::accept();
}

void DlgDeviceSelect::on_cbbModel_currentIndexChanged(int index)
{
    const QList<HIDDeviceInfo> devices =
        selector ? selector->getDeivces(static_cast<DeviceModel>(index)) : QList<HIDDeviceInfo>();
    ui->cbbDevs->clear();
    for (const HIDDeviceInfo& device : devices) {
        if (selector && selector->isExcluded(device.path))
            continue;
        ui->cbbDevs->addItem(device.path);
        ui->cbbDevs->setItemData(ui->cbbDevs->count() - 1, device.path, Qt::ToolTipRole);
    }
    ui->cbbDevs->setCurrentIndex(ui->cbbDevs->count() == 0 ? -1 : 0);
}
