// SPDX-License-Identifier: MIT
// One reading as meterview-log writes it: the engine's record of it, in its two line formats.
#pragma once

#include "readingrecord.h"

namespace cli {

using Reading = record::Reading;

inline Reading fromDmmData(const DmmData& data)
{
    return record::readingOf(data);
}

inline QByteArray csvHeader()
{
    return record::csvHeaderLine();
}

using record::csvLine;
using record::jsonLine;

} // namespace cli
