// SPDX-License-Identifier: MIT
// Test hooks of the automation stand-in: watch the calls clients make, and take a control away
// to see how a client copes with a machine that lacks the application.
#pragma once

#include <QString>
#include <QVariantList>

#include <functional>

namespace AxStandIn {

struct Call
{
    enum Kind { Control, Method, Query, PropertyWrite };
    Kind kind;
    QString object;  // "Application", "Workbooks", "Workbook", "Sheets", "Worksheet", "Range"
    QString member;  // exactly as the client spelled it, e.g. "Cells(int,int)"
    QVariantList args;
    bool ok;         // the call succeeded (a query yielded an object)
};

using Observer = std::function<void(const Call&)>;

// One observer at a time; an empty function removes it. Called on the client's thread.
void setObserver(Observer observer);

// The controls this stand-in can create: "Excel.Application" by default.
void setControlAvailable(const QString& progId, bool available);

} // namespace AxStandIn
