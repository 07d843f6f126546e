// SPDX-License-Identifier: MIT
// The device-select dialog's form, texts and translation, and its device list.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTranslator>
#include <QtTest>

#include "devicebus.h"
#include "dlgdeviceselect.h"
#include "linkfixture.h"

using namespace fixture;

class TestDialog : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { devicebus::unplugAll(); }

    void form();
    void translatedInItsContext();
    void kindChangeRefillsDevices();
    void acceptTakesCurrentPath();
    void rejectLeavesPathEmpty();
};

namespace {

void expectAt(QGridLayout* grid, int row, int column, QObject* what)
{
    QLayoutItem* item = grid->itemAtPosition(row, column);
    QVERIFY(item);
    QObject* found = item->widget() ? static_cast<QObject*>(item->widget()) : item->layout();
    QCOMPARE(found, what);
}

} // namespace

void TestDialog::form()
{
    Linkpicker link;
    DlgDeviceSelect dialog(&link);
    QCOMPARE(dialog.objectName(), QString("DlgDeviceSelect"));
    QCOMPARE(dialog.size(), QSize(411, 98));
    QCOMPARE(dialog.windowTitle(), QString("Device List"));

    auto* top = dialog.findChild<QGridLayout*>("gridLayout_3");
    auto* kindRow = dialog.findChild<QGridLayout*>("gridLayout");
    auto* deviceRow = dialog.findChild<QGridLayout*>("gridLayout_2");
    auto* label = dialog.findChild<QLabel*>("label");
    auto* label2 = dialog.findChild<QLabel*>("label_2");
    auto* kinds = dialog.findChild<QComboBox*>("cbbModel");
    auto* devices = dialog.findChild<QComboBox*>("cbbDevs");
    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    QVERIFY(top && kindRow && deviceRow && label && label2 && kinds && devices && buttons);
    QCOMPARE(dialog.layout(), top);
    expectAt(top, 0, 0, kindRow);
    expectAt(top, 1, 0, deviceRow);
    expectAt(top, 2, 0, buttons);
    expectAt(kindRow, 0, 0, label);
    expectAt(kindRow, 0, 1, kinds);
    expectAt(deviceRow, 0, 0, label2);
    expectAt(deviceRow, 0, 1, devices);
    QSpacerItem* spacer = kindRow->itemAtPosition(0, 2)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(40, 20));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

    QCOMPARE(label->minimumSize(), QSize(60, 0));
    QCOMPARE(label2->minimumSize(), QSize(60, 0));
    for (QComboBox* combo : {kinds, devices}) {
        QCOMPARE(combo->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(combo->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(combo->sizePolicy().horizontalStretch(), 0);
    }
    QCOMPARE(buttons->orientation(), Qt::Horizontal);
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    QCOMPARE(label->text(), QString("IC:"));
    QCOMPARE(label2->text(), QString("Devices:"));
    QCOMPARE(kinds->count(), 2);
    QCOMPARE(kinds->itemText(ModelCh9329), QString("CH9329"));
    QCOMPARE(kinds->itemText(ModelUartbridge), QString("Uartbridge"));
    QCOMPARE(devices->count(), 0); // filled by whoever shows it
    QVERIFY(dialog.getSelectedPath().isEmpty());
}

void TestDialog::translatedInItsContext()
{
    QTranslator translator;
    QVERIFY(translator.load(QCoreApplication::applicationDirPath() + "/linkpicker_test_de.qm"));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    Linkpicker link;
    DlgDeviceSelect dialog(&link);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("Geräteliste"));
    QCOMPARE(dialog.findChild<QLabel*>("label")->text(), QString("Chip:"));
    QCOMPARE(dialog.findChild<QLabel*>("label_2")->text(), QString::fromUtf8("Geräte:"));
    auto* kinds = dialog.findChild<QComboBox*>("cbbModel");
    QCOMPARE(kinds->itemText(0), QString("CH9329"));
    QCOMPARE(kinds->itemText(1), QString::fromUtf8("UART-Brücke"));
}

void TestDialog::kindChangeRefillsDevices()
{
    auto a = plug(sim::Bridge::Ch9329);
    auto b = plug(sim::Bridge::Ch9329);
    auto bridge = plug(sim::Bridge::Uartbridge);
    Linkpicker link;
    configure(link);
    DlgDeviceSelect dialog(&link);
    auto* kinds = dialog.findChild<QComboBox*>("cbbModel");
    auto* devices = dialog.findChild<QComboBox*>("cbbDevs");

    dialog.on_cbbModel_currentIndexChanged(ModelCh9329);
    QCOMPARE(devices->count(), 2);
    QCOMPARE(devices->itemText(0), pathOf(a));
    QCOMPARE(devices->itemText(1), pathOf(b));
    QCOMPARE(devices->currentIndex(), 0);
    QVERIFY(devices->itemIcon(0).isNull());
    QVERIFY(!devices->itemData(0).isValid());
    // Paths are wider than the box: each item and the box itself show the whole path as a tool tip.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(devices->itemData(i, Qt::ToolTipRole).toString(), devices->itemText(i));
    QCOMPARE(devices->toolTip(), pathOf(a));
    devices->setCurrentIndex(1);
    QCOMPARE(devices->toolTip(), pathOf(b));

    kinds->setCurrentIndex(ModelUartbridge); // connected by name
    QCOMPARE(devices->count(), 1);
    QCOMPARE(devices->itemText(0), pathOf(bridge));
    QCOMPARE(devices->currentIndex(), 0);
    QCOMPARE(devices->toolTip(), pathOf(bridge));

    // Every change enumerates afresh.
    bridge->unplug();
    kinds->setCurrentIndex(ModelCh9329);
    kinds->setCurrentIndex(ModelUartbridge);
    QCOMPARE(devices->count(), 0);
    QCOMPARE(devices->currentIndex(), -1);
    QCOMPARE(devices->toolTip(), QString());
}

void TestDialog::acceptTakesCurrentPath()
{
    auto a = plug(sim::Bridge::Ch9329);
    auto b = plug(sim::Bridge::Ch9329);
    Linkpicker link;
    configure(link);
    DlgDeviceSelect dialog(&link);
    dialog.on_cbbModel_currentIndexChanged(ModelCh9329);
    dialog.findChild<QComboBox*>("cbbDevs")->setCurrentIndex(1);
    dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.getSelectedPath(), pathOf(b));

    // Accepting an empty list selects nothing.
    DlgDeviceSelect empty(&link);
    empty.on_cbbModel_currentIndexChanged(ModelUartbridge);
    empty.accept();
    QCOMPARE(empty.result(), int(QDialog::Accepted));
    QVERIFY(empty.getSelectedPath().isEmpty());
}

void TestDialog::rejectLeavesPathEmpty()
{
    auto a = plug(sim::Bridge::Ch9329);
    Linkpicker link;
    configure(link);
    DlgDeviceSelect dialog(&link);
    dialog.on_cbbModel_currentIndexChanged(ModelCh9329);
    dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(dialog.getSelectedPath().isEmpty());
}

QTEST_MAIN(TestDialog)
#include "tst_dialog.moc"
