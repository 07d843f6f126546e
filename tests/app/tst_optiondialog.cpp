// SPDX-License-Identifier: MIT
// The option dialog on its own: rows with and without the language, enabling, the restart message.
#include "modalwatcher.h"
#include "optiondialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace {

QGridLayout* gridOf(OptionDialog& d)
{
    return d.findChild<QGridLayout*>();
}

QString labelAt(QGridLayout* grid, int row, int column)
{
    QLayoutItem* item = grid->itemAtPosition(row, column);
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label ? label->text() : QStringLiteral("<none>");
}

QWidget* widgetAt(QGridLayout* grid, int row, int column)
{
    QLayoutItem* item = grid->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

} // namespace

class TestOptionDialog : public QObject
{
    Q_OBJECT
private slots:
    void fieldsAndTexts()
    {
        OptionDialog d(false, nullptr);
        QCOMPARE(d.windowTitle(), QString("Options"));
        QCOMPARE(d.spinPoints->minimum(), 1);
        QCOMPARE(d.spinPoints->maximum(), 2147483647);
        QCOMPARE(d.spinRate->minimum(), 0);
        QCOMPARE(d.spinRate->maximum(), 2147483647);
        QCOMPARE(d.spinRate->suffix(), QString("mS"));
        QCOMPARE(d.chkSkipRepeat->text(), QString());
        QCOMPARE(d.infinite->text(), QString("Infinite"));
        QCOMPARE(d.btnOk->text(), QString("Ok"));
        QCOMPARE(d.btnCancel->text(), QString("Cancel"));
        QCOMPARE(d.cbbLanguage->count(), 2);
        QCOMPARE(d.cbbLanguage->itemText(0), QString("English"));
        QCOMPARE(d.cbbLanguage->itemText(1), QString("Chinese"));
        QVERIFY(!d.cbbLanguage->itemData(0).isValid());
        // The points box cannot go below 1.
        d.spinPoints->setValue(0);
        QCOMPARE(d.spinPoints->value(), 1);
    }

    void rows_data()
    {
        QTest::addColumn<bool>("fixedLanguage");
        QTest::addColumn<int>("first");
        QTest::newRow("with language") << false << 2;
        QTest::newRow("fixed language") << true << 0;
    }
    void rows()
    {
        QFETCH(bool, fixedLanguage);
        QFETCH(int, first);
        OptionDialog d(fixedLanguage, nullptr);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QGridLayout* grid = gridOf(d);
        QVERIFY(grid);
        // the three sampling rows, then the journal's two and the alarm sound
        QCOMPARE(grid->rowCount(), first + 6);
        if (!fixedLanguage) {
            QCOMPARE(labelAt(grid, 0, 0), QString("Language"));
            QCOMPARE(widgetAt(grid, 0, 1), d.cbbLanguage);
            QCOMPARE(labelAt(grid, 1, 1), QString(""));
            QVERIFY(d.cbbLanguage->isVisible());
        } else {
            QVERIFY(grid->indexOf(d.cbbLanguage) < 0);
            QVERIFY(!d.cbbLanguage->isVisible());
        }
        QCOMPARE(labelAt(grid, first, 0), QString("Sample points"));
        QCOMPARE(widgetAt(grid, first, 1), d.spinPoints);
        QCOMPARE(widgetAt(grid, first, 2), d.infinite);
        QCOMPARE(labelAt(grid, first + 1, 0), QString("Sample rate"));
        QCOMPARE(widgetAt(grid, first + 1, 1), d.spinRate);
        QCOMPARE(labelAt(grid, first + 2, 0), QString("Skip repeat reading"));
        QCOMPARE(widgetAt(grid, first + 2, 1), d.chkSkipRepeat);
        QCOMPARE(labelAt(grid, first + 3, 0), QString("Keep recordings for"));
        QCOMPARE(widgetAt(grid, first + 3, 1), d.spinJournalDays);
        QCOMPARE(labelAt(grid, first + 4, 0), QString("Keep recordings up to"));
        QCOMPARE(widgetAt(grid, first + 4, 1), d.spinJournalSize);
        QCOMPARE(labelAt(grid, first + 5, 0), QString("Sound on alarm"));
        QCOMPARE(widgetAt(grid, first + 5, 1), d.chkAlarmSound);
        auto* label = qobject_cast<QLabel*>(widgetAt(grid, first, 0));
        QVERIFY(label->alignment() & Qt::AlignRight);
        // Buttons at the right end, below the grid.
        QVERIFY(d.btnOk->geometry().top() > d.chkSkipRepeat->geometry().bottom());
        QVERIFY(d.btnOk->geometry().right() < d.btnCancel->geometry().left());
        QVERIFY(d.btnCancel->geometry().right() > d.width() - 40);
    }

    void infiniteDisablesPoints()
    {
        OptionDialog d(false, nullptr);
        d.infinite->setChecked(true);
        QVERIFY(!d.spinPoints->isEnabled());
        d.infinite->setChecked(false);
        QVERIFY(d.spinPoints->isEnabled());
        QTest::mouseClick(d.infinite, Qt::LeftButton);
        QVERIFY(d.infinite->isChecked());
        QVERIFY(!d.spinPoints->isEnabled());
    }

    void restartMessageOnlyForAnotherLanguage()
    {
        ModalWatcher watcher;
        OptionDialog d(false, nullptr);
        d.setLanguageIndex(1);
        QCOMPARE(d.languageIndex(), 1);
        QCOMPARE(d.cbbLanguage->currentIndex(), 1);
        QCOMPARE(watcher.seen().size(), 0);

        d.cbbLanguage->setCurrentIndex(0);
        QCOMPARE(d.languageIndex(), 0);
        QTRY_COMPARE(watcher.seen().size(), 1);
        const SeenBox box = watcher.seen().first();
        QCOMPARE(box.text, QString("Please restart application for translation to take effect."));
        QCOMPARE(box.title, QString());
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

        // Back to the language the dialog opened with: nothing more.
        d.cbbLanguage->setCurrentIndex(1);
        QCOMPARE(d.languageIndex(), 1);
        QTest::qWait(30);
        QCOMPARE(watcher.seen().size(), 1);
    }

    // Besides Cancel, Escape (typed into whatever has the focus) and the title bar's close cancel.
    void buttonsAcceptAndReject_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("Ok") << "ok" << int(QDialog::Accepted);
        QTest::newRow("Cancel") << "cancel" << int(QDialog::Rejected);
        QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
        QTest::newRow("title-bar close") << "close" << int(QDialog::Rejected);
    }
    void buttonsAcceptAndReject()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        OptionDialog d(true, nullptr);
        QTimer::singleShot(0, &d, [&] {
            if (how == "ok") {
                d.btnOk->click();
            } else if (how == "cancel") {
                d.btnCancel->click();
            } else if (how == "escape") {
                d.spinRate->setFocus();
                QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, Qt::Key_Escape);
            } else {
                d.close();
            }
        });
        QCOMPARE(d.exec(), result);
        QVERIFY(!d.isVisible());
    }
};

QTEST_MAIN(TestOptionDialog)
#include "tst_optiondialog.moc"
