// SPDX-License-Identifier: MIT
#include "optiondialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

OptionDialog::OptionDialog(bool fixedLanguage_, QWidget* parent)
    : QDialog(parent), fixedLanguage(fixedLanguage_)
{
    setWindowTitle(tr("Options"));

    spinPoints = new QSpinBox(this);
    spinPoints->setObjectName(QStringLiteral("spinPoints"));
    spinPoints->setRange(1, std::numeric_limits<int>::max());
    spinRate = new QSpinBox(this);
    spinRate->setObjectName(QStringLiteral("spinRate"));
    spinRate->setRange(0, std::numeric_limits<int>::max());
    spinRate->setSuffix(QStringLiteral("mS"));
    chkSkipRepeat = new QCheckBox(this);
    chkSkipRepeat->setObjectName(QStringLiteral("chkSkipRepeat"));
    chkAlarmSound = new QCheckBox(this);
    chkAlarmSound->setObjectName(QStringLiteral("chkAlarmSound"));
    chkAlarmSound->setChecked(true);
    infinite = new QCheckBox(tr("Infinite"), this);
    infinite->setObjectName(QStringLiteral("infinite"));
    btnOk = new QPushButton(tr("Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(tr("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    cbbLanguage = new QComboBox(this);
    cbbLanguage->setObjectName(QStringLiteral("cbbLanguage"));
    cbbLanguage->addItem(tr("English"));
    cbbLanguage->addItem(tr("Chinese"));

    spinJournalDays = new QSpinBox(this);
    spinJournalDays->setObjectName(QStringLiteral("spinJournalDays"));
    spinJournalDays->setRange(0, 36500);
    spinJournalDays->setSuffix(tr(" days"));
    spinJournalDays->setSpecialValueText(tr("no limit"));
    spinJournalSize = new QSpinBox(this);
    spinJournalSize->setObjectName(QStringLiteral("spinJournalSize"));
    spinJournalSize->setRange(0, 1048576);
    spinJournalSize->setSuffix(tr(" MB"));
    spinJournalSize->setSpecialValueText(tr("no limit"));

    auto* grid = new QGridLayout;
    auto label = [this](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    int row = 0;
    if (!fixedLanguage) {
        grid->addWidget(label(tr("Language")), 0, 0);
        grid->addWidget(cbbLanguage, 0, 1);
        grid->addWidget(new QLabel(this), 1, 1);
        row = 2;
    } else {
        // Kept out of every layout; its index is still set and read.
        cbbLanguage->hide();
    }
    grid->addWidget(label(tr("Sample points")), row, 0);
    grid->addWidget(spinPoints, row, 1);
    grid->addWidget(infinite, row, 2);
    ++row;
    grid->addWidget(label(tr("Sample rate")), row, 0);
    grid->addWidget(spinRate, row, 1);
    ++row;
    grid->addWidget(label(tr("Skip repeat reading")), row, 0);
    grid->addWidget(chkSkipRepeat, row, 1);
    ++row;
    grid->addWidget(label(tr("Keep recordings for")), row, 0);
    grid->addWidget(spinJournalDays, row, 1);
    ++row;
    grid->addWidget(label(tr("Keep recordings up to")), row, 0);
    grid->addWidget(spinJournalSize, row, 1);
    ++row;
    grid->addWidget(label(tr("Sound on alarm")), row, 0);
    grid->addWidget(chkAlarmSound, row, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto* box = new QVBoxLayout(this);
    box->addLayout(grid);
#ifdef MV_HAVE_MQTT
    initMqtt(box);
#endif
    box->addLayout(buttons);

    connect(cbbLanguage, SIGNAL(currentIndexChanged(int)), this, SLOT(on_cbbLanguage_currentIndexChanged(int)));
    connect(infinite, &QCheckBox::toggled, this, &OptionDialog::on_infinite_toggled);
    connect(btnOk, &QPushButton::clicked, this, &OptionDialog::slotBtnClicked);
    connect(btnCancel, &QPushButton::clicked, this, &OptionDialog::slotBtnClicked);
}

void OptionDialog::setLanguageIndex(int index)
{
    initialLanguageIndex = index;
    m_languageIndex = index;
    cbbLanguage->setCurrentIndex(index);
}

int OptionDialog::languageIndex() const
{
    return m_languageIndex;
}

void OptionDialog::slotBtnClicked()
{
    if (sender() == btnOk) {
#ifdef MV_HAVE_MQTT
        if (!mqttAcceptable())
            return;
#endif
        accept();
    } else {
        reject();
    }
}

void OptionDialog::on_infinite_toggled(bool checked)
{
    spinPoints->setEnabled(!checked);
}

void OptionDialog::on_cbbLanguage_currentIndexChanged(int index)
{
    m_languageIndex = index;
    if (index != initialLanguageIndex)
        QMessageBox::information(this, QString(), tr("Please restart application for translation to take effect."),
                                 QMessageBox::Ok);
}
