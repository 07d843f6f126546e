// SPDX-License-Identifier: MIT
#include "wirelog.h"

// Debug messages are off unless a logging rule enables them.
Q_LOGGING_CATEGORY(wireLog, "meterview.wire", QtInfoMsg)
