// SPDX-License-Identifier: MIT
// One decoded meter reading: a plain record.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class ModeEntry;

class DmmData : public QObject
{
    Q_OBJECT
public:
    explicit DmmData(QObject* parent = nullptr);

    QDateTime dateTime() const { return m_dateTime; }
    void setDateTime(const QDateTime& dateTime) { m_dateTime = dateTime; }
    double value() const { return m_value; }
    void setValue(double value) { m_value = value; }
    QString valueText() const { return m_valueText; }
    void setValueText(const QString& valueText) { m_valueText = valueText; }
    int overload() const { return m_overload; }
    void setOverload(int overload) { m_overload = overload; }
    QString unit() const { return m_unit; }
    void setUnit(const QString& unit) { m_unit = unit; }
    QString range() const { return m_range; }
    void setRange(const QString& range) { m_range = range; }
    QString function() const { return m_function; }
    void setFunction(const QString& function) { m_function = function; }
    const ModeEntry* modeEntry() const { return m_modeEntry; }
    void setModeEntry(const ModeEntry* modeEntry) { m_modeEntry = modeEntry; }
    QString maxMin() const { return m_maxMin; }
    void setMaxMin(const QString& maxMin) { m_maxMin = maxMin; }
    bool hold() const { return m_hold; }
    void setHold(bool hold) { m_hold = hold; }
    bool rel() const { return m_rel; }
    void setRel(bool rel) { m_rel = rel; }
    bool flagB3() const { return m_flagB3; }
    void setFlagB3(bool flagB3) { m_flagB3 = flagB3; }
    bool manualRange() const { return m_manualRange; }
    void setManualRange(bool manualRange) { m_manualRange = manualRange; }
    bool lowBattery() const { return m_lowBattery; }
    void setLowBattery(bool lowBattery) { m_lowBattery = lowBattery; }
    bool flagB0() const { return m_flagB0; }
    void setFlagB0(bool flagB0) { m_flagB0 = flagB0; }
    QString peak() const { return m_peak; }
    void setPeak(const QString& peak) { m_peak = peak; }
    QString coupling() const { return m_coupling; }
    void setCoupling(const QString& coupling) { m_coupling = coupling; }

private:
    QDateTime m_dateTime;
    double m_value = 0.0;
    QString m_valueText;
    int m_overload = 0;
    QString m_unit;
    QString m_range;
    QString m_function;
    const ModeEntry* m_modeEntry = nullptr;
    QString m_maxMin;
    bool m_hold = false;
    bool m_rel = false;
    bool m_flagB3 = false;
    bool m_manualRange = false;
    bool m_lowBattery = false;
    bool m_flagB0 = false;
    QString m_peak;
    QString m_coupling;
};
