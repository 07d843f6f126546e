// SPDX-License-Identifier: MIT
// Figures per base unit: a recording that changed function has readings of several units, whose
// figures do not mix.
#pragma once

#include "statistics.h"

#include <QMap>
#include <QString>

#include <string>
#include <string_view>

namespace watch {

class UnitStatistics
{
public:
    // A reading; value in its base unit (NaN: no number), valid false for an overload.
    void add(std::string_view baseUnitUtf8, qint64 utcMs, int utcOffset, double value, bool valid);
    void add(const QString& baseUnit, qint64 utcMs, int utcOffset, double value, bool valid);
    // By base unit ("" for readings without one), in the order of the units' texts.
    const QMap<QString, Statistics>& byUnit() const { return m_byUnit; }

private:
    Statistics& of(std::string_view baseUnitUtf8);

    QMap<QString, Statistics> m_byUnit;
    std::string m_lastUnit;          // the unit of the last reading, UTF-8
    Statistics* m_last = nullptr;    // its figures (QMap's nodes stay where they are)
};

} // namespace watch
