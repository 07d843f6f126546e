// SPDX-License-Identifier: MIT
// The spreadsheet application as the automation client sees it: application, workbooks,
// workbook, sheets, worksheet and ranges over a grid of typed cells.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

namespace ax {

struct Cell
{
    enum Kind : quint8 { Empty, Number, Text, Boolean, Error };
    Kind kind = Empty;
    quint8 code = 0;     // Boolean: 0/1; Error: the BIFF error code (0x2A is #N/A)
    quint16 format = 0;  // index into WorkbookData::formats; 0 is General
    quint32 string = 0;  // Text: the text's entry in WorkbookData::strings
    double number = 0;
};

// Rows and columns count from 1, as the automation interface does.
class SheetData
{
public:
    static constexpr int maxRows = 1048576;
    static constexpr int maxCols = 16384;

    explicit SheetData(QString sheetName) : name(std::move(sheetName)) {}

    Cell& cell(int row, int col);
    // Makes rows firstRow..lastRow hold at least lastCol cells each, one allocation per row.
    void ensure(int firstRow, int lastRow, int lastCol);
    const Cell* find(int row, int col) const;
    // The smallest area holding every cell with a value or a format; false for a blank sheet.
    bool usedArea(int* r1, int* c1, int* r2, int* c2) const;

    QString name;
    std::vector<std::vector<Cell>> rows;  // rows[r - 1][c - 1]
    QHash<int, int> columnWidths;         // column → width in 1/256 of a character
};

// Every distinct text of a workbook once, as the file format keeps them: cells with equal text
// share one entry (and its characters), which also carries what saving and AutoFit need.
class StringPool
{
public:
    quint32 intern(const QString& s);
    const QString& text(quint32 id) const { return strings_[id]; }
    int width(quint32 id) const { return widths_[id]; }
    size_t size() const { return strings_.size(); }

private:
    void rehash();

    std::vector<QString> strings_;
    std::vector<uint> hashes_;
    std::vector<int> widths_;
    std::vector<qint32> slots_ = std::vector<qint32>(64, -1);  // open addressing over ids
};

class WorkbookData
{
public:
    WorkbookData();
    enum FormatKind : quint8 { GeneralKind, DateKind, TextKind };
    int formatIndex(const QString& format);  // adds the format when it is new
    FormatKind formatKind(int id) const { return FormatKind(kinds[size_t(id)]); }

    QStringList formats;  // formats[0] == "General"
    std::vector<quint8> kinds;  // FormatKind of each format
    StringPool strings;
    QHash<QString, int> formatIds;
    std::vector<std::shared_ptr<SheetData>> sheets;
    QString fullName;
    bool closed = false;
    bool saved = true;
};

struct AppState
{
    bool visible = true;
    bool displayAlerts = true;
    bool quit = false;
    std::vector<std::shared_ptr<WorkbookData>> workbooks;
    std::shared_ptr<WorkbookData> active;
};

// Conversions between cell values and what the client passes.
namespace cellvalue {
// Days since 1899-12-30 with the time as fraction, as the 1900 date system counts them (it
// believes in 29 February 1900, so serials before March 1900 are one lower). NaN before 1900.
double serialFromDate(const QDate& date, int msecs);
double serialFromDateTime(const QDateTime& dt);
bool splitSerial(double serial, QDate* date, int* msecs);
QDateTime dateTimeFromSerial(double serial);
// Parses "yyyy-MM-dd[ hh:mm[:ss]]" (also with '/') or "hh:mm[:ss]"; false when it is not a date.
bool parseDateText(const QString& text, double* serial, QString* impliedFormat);
bool isDateFormat(const QString& format);
bool isTextFormat(const QString& format);
// The text the cell shows under its number format, and its width in character columns.
QString displayText(const Cell& cell, const WorkbookData& book);
int displayWidth(const Cell& cell, const WorkbookData& book);
// The width every date takes in this date format, or -1 when it varies with the date.
int fixedDateWidth(const QString& format);
int characterWidth(const QString& text);
// Stores a client value into a cell with spreadsheet semantics. The cell's format may change
// (a date typed into a General cell takes a date format).
void assign(Cell& cell, const QVariant& value, WorkbookData& book);
QVariant read(const Cell& cell, const WorkbookData& book, bool asValue2);
} // namespace cellvalue

// An automation object. Nodes share the state above, so an object stays usable as long as the
// application has not quit and its workbook is open.
class Node
{
public:
    struct Reply
    {
        bool ok = false;
        QVariant value;
        std::shared_ptr<Node> object;
        QString error;
    };

    virtual ~Node() = default;
    virtual QString kind() const = 0;

    Reply invoke(const QString& name, const QVariantList& args);
    Reply get(const QString& name);
    Reply put(const QString& name, const QVariant& value);

protected:
    enum class Put { Done, Failed, Unknown };
    virtual bool alive() const = 0;
    // A method or a property with arguments; false when the name is not one.
    virtual bool method(const QString& name, const QVariantList& args, Reply& reply) = 0;
    virtual bool property(const QString& name, Reply& reply) = 0;
    virtual Put setProperty(const QString& name, const QVariant& value, QString* error) = 0;
};

std::shared_ptr<Node> createApplication();

} // namespace ax
