// SPDX-License-Identifier: MIT
// Writing a workbook as an Excel 97-2003 file: BIFF8 records in a compound file.
#pragma once

#include <QByteArray>
#include <QString>

namespace ax {

class WorkbookData;

// The BIFF8 limits of one worksheet.
constexpr int kBiff8Rows = 65536;
constexpr int kBiff8Cols = 256;

// The "Workbook" stream; empty with *error set when the book does not fit the format.
QByteArray buildBiff8Stream(const WorkbookData& book, QString* error);
// A compound file holding the given stream as "Workbook".
QByteArray buildCompoundFile(const QByteArray& workbookStream, QString* error);
// Both, written to path in one piece: an existing file is either replaced whole or left as it was.
bool writeXlsFile(const WorkbookData& book, const QString& path, QString* error);

} // namespace ax
