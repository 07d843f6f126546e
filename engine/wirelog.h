// SPDX-License-Identifier: MIT
// The meter wire's debug output: the hex dump of every received frame and "timerEvent" at every
// display tick. Off by default, since it would flood a terminal; QT_LOGGING_RULES set to
// "meterview.wire.debug=true" turns it on.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(wireLog)
