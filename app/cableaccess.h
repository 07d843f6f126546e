// Why Connect found no cable when one is there: a matching HID interface whose read/write open
// is refused. Written against the Windows calls, so the same code serves wherever they exist.
#pragma once

#include <QString>
#include <QStringList>

namespace cableaccess {

// The cables that a listing drops because opening them for reading and writing is refused
// (ERROR_ACCESS_DENIED): an interface of one of the two ID pairs, or any with the CH9329's
// 65-byte feature report. Each as its product name and IDs, e.g. "USB Meter Cable (1A86:E429)".
QStringList refusedCables(quint16 ch9329Vid, quint16 ch9329Pid, quint16 bridgeVid, quint16 bridgePid);

// Where the rule that grants access lives once installed; empty where there is no such rule.
QString accessRulePath();

} // namespace cableaccess
