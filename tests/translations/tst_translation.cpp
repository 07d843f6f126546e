// SPDX-License-Identifier: MIT
#include "optiondialog.h"
#include "optionsfile.h"
#include "startup.h"
#include "widget.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QToolBar>
#include <QTranslator>
#include <QtTest>

// The program's own translation file, chosen the way main chooses it: "OTHER" in the options file
// beside the executable, then "OTHER.qm" from the working directory (the program's folder here).
class TranslationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(QStringLiteral("OTHER.qm")), qPrintable(QDir::currentPath()));
        QFile options(optionsfile::path());
        QVERIFY(options.open(QIODevice::WriteOnly | QIODevice::Truncate));
        options.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<options><Language>OTHER</Language></options>\n");
        options.close();
        const QString language = optionsfile::readLanguage(optionsfile::path());
        QCOMPARE(language, QStringLiteral("OTHER"));
        QVERIFY(startup::installTranslation(&translator, language));
        QVERIFY(!translator.isEmpty());
    }

    void windowTexts_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        QTest::newRow("connect") << "actionConnect" << QString::fromUtf8("连接");
        QTest::newRow("disconnect") << "actionDisconnect" << QString::fromUtf8("断开");
        QTest::newRow("options") << "actionOption" << QString::fromUtf8("选项");
        QTest::newRow("hold") << "actionHold" << QString::fromUtf8("保持");
        // Two actions share the English text "Manual" but not their meaning.
        QTest::newRow("user manual") << "actionManual" << QString::fromUtf8("说明书");
        QTest::newRow("manual range") << "actionRangeManual" << QString::fromUtf8("手动量程");
        QTest::newRow("peak, two lines") << "actionPeak" << QString::fromUtf8("峰值 最大/最小\n");
        QTest::newRow("exit max/min, two lines") << "actionExitMaxMin" << QString::fromUtf8("退出最大/最小\n");
        QTest::newRow("delete") << "actionDelete" << QString::fromUtf8("删除");
        QTest::newRow("export") << "actionExport" << QString::fromUtf8("导出");
    }

    void windowTexts()
    {
        QFETCH(QString, action);
        QFETCH(QString, text);
        Widget window;
        auto* a = window.findChild<QAction*>(action);
        QVERIFY2(a, qPrintable(action));
        QCOMPARE(a->text(), text);
    }

    void docksAndColumns()
    {
        Widget window;
        auto* lcd = window.findChild<QDockWidget*>(QStringLiteral("dwLCD"));
        auto* record = window.findChild<QDockWidget*>(QStringLiteral("dwRecord"));
        QVERIFY(lcd && record);
        QCOMPARE(lcd->windowTitle(), QString::fromUtf8("液晶显示"));
        QCOMPARE(record->windowTitle(), QString::fromUtf8("记录"));
        auto* view = window.findChild<QAbstractItemView*>(QStringLiteral("tv"));
        QVERIFY(view && view->model());
        QCOMPARE(view->model()->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("序号"));
        QCOMPARE(view->model()->headerData(4, Qt::Horizontal).toString(), QString::fromUtf8("数值"));
    }

    void optionDialog()
    {
        OptionDialog dialog(false, nullptr);
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("选项"));
        QCOMPARE(dialog.cbbLanguage->itemText(1), QString::fromUtf8("中文"));
        QCOMPARE(dialog.infinite->text(), QString::fromUtf8("无限"));
        QStringList labels;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            labels << label->text();
        QVERIFY2(labels.contains(QString::fromUtf8("采样点数")), qPrintable(labels.join(u'|')));
    }

    // The device dialog lives inside the link library, whose own tests show that its texts go
    // through the "DlgDeviceSelect" context; here: that context is in the program's file.
    void deviceDialogTexts()
    {
        QCOMPARE(QCoreApplication::translate("DlgDeviceSelect", "Device List"), QString::fromUtf8("设备列表"));
        QCOMPARE(QCoreApplication::translate("DlgDeviceSelect", "Devices:"), QString::fromUtf8("设备："));
    }

private:
    QTranslator translator;
};

QTEST_MAIN(TranslationTest)
#include "tst_translation.moc"
