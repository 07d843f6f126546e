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
    double number = 0;
    QString text;
};

// Rows and columns count from 1, as the automation interface does.
class SheetData
{
public:
    static constexpr int maxRows = 1048576;
    static constexpr int maxCols = 16384;

    explicit SheetData(QString sheetName) : name(std::move(sheetName)) {}

    Cell& cell(int row, int col);
    const Cell* find(int row, int col) const;
    // The smallest area holding every cell with a value or a format; false for a blank sheet.
    bool usedArea(int* r1, int* c1, int* r2, int* c2) const;

    QString name;
    std::vector<std::vector<Cell>> rows;  // rows[r - 1][c - 1]
    QHash<int, int> columnWidths;         // column → width in 1/256 of a character
};

class WorkbookData
{
public:
    WorkbookData();
    int formatIndex(const QString& format);  // adds the format when it is new

    QStringList formats;  // formats[0] == "General"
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
// The text the cell shows under its number format.
QString displayText(const Cell& cell, const QString& format);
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
