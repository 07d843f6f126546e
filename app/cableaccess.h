// SPDX-License-Identifier: MIT
// Why Connect found no cable when one is there: a matching HID interface whose read/write open
// is refused. Written against the Windows calls, so the same code serves wherever they exist.
#pragma once

#include <QString>
#include <QStringList>

namespace cableaccess {

// The cables that a listing drops because opening them for reading and writing is refused
// (ERROR_ACCESS_DENIED), by the rules the two device kinds list with: a 65-byte feature report
// (the CH9329, whatever its IDs) or the bridge's IDs. A keyboard interface of the same chip is
// held by the system, not refused to the user, and has no such report. Each as its product name
// and IDs, e.g. "USB Meter Cable (1A86:E429)".
QStringList refusedCables(quint16 bridgeVid, quint16 bridgePid);

// Where the rule that grants access lives once installed; empty where there is no such rule.
QString accessRulePath();

} // namespace cableaccess
