// SPDX-License-Identifier: MIT
// A session's figures per base unit: a session that changed function has readings of several
// units, whose figures do not mix.
#pragma once

#include "statistics.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <string>
#include <string_view>

namespace record {
struct Record;
}

namespace journal {

struct Reading;

class UnitStatistics
{
public:
    void add(const record::Record& r);
    void add(const Reading& r);
    // By base unit ("" for readings without one), in the order of the units' texts.
    const QMap<QString, watch::Statistics>& byUnit() const { return m_byUnit; }

private:
    watch::Statistics& of(std::string_view baseUnit);

    QMap<QString, watch::Statistics> m_byUnit;
    std::string m_lastUnit;                 // the unit of the last reading, UTF-8
    watch::Statistics* m_last = nullptr;    // its figures (QMap's nodes stay where they are)
    QString m_lastShown;                    // the last reading's unit as the display showed it
    QByteArray m_lastShownUtf8;
};

} // namespace journal
