// SPDX-License-Identifier: MIT
#include "sheetmodel.h"
#include "xlsfile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace ax {

// ---- the data -------------------------------------------------------------------------------

Cell& SheetData::cell(int row, int col)
{
    if (int(rows.size()) < row)
        rows.resize(size_t(row));
    std::vector<Cell>& r = rows[size_t(row - 1)];
    if (int(r.size()) < col)
        r.resize(size_t(col));
    return r[size_t(col - 1)];
}

void SheetData::ensure(int firstRow, int lastRow, int lastCol)
{
    if (int(rows.size()) < lastRow)
        rows.resize(size_t(lastRow));
    for (int r = firstRow - 1; r < lastRow; ++r)
        if (int(rows[size_t(r)].size()) < lastCol)
            rows[size_t(r)].resize(size_t(lastCol));
}

const Cell* SheetData::find(int row, int col) const
{
    if (row < 1 || col < 1 || int(rows.size()) < row)
        return nullptr;
    const std::vector<Cell>& r = rows[size_t(row - 1)];
    if (int(r.size()) < col)
        return nullptr;
    return &r[size_t(col - 1)];
}

bool SheetData::usedArea(int* r1, int* c1, int* r2, int* c2) const
{
    int top = 0, left = 0, bottom = 0, right = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::vector<Cell>& row = rows[r];
        for (size_t c = 0; c < row.size(); ++c) {
            if (row[c].kind == Cell::Empty && row[c].format == 0)
                continue;
            const int rr = int(r) + 1, cc = int(c) + 1;
            if (!top) {
                top = bottom = rr;
                left = right = cc;
            } else {
                bottom = rr;
                left = std::min(left, cc);
                right = std::max(right, cc);
            }
        }
    }
    if (!top)
        return false;
    *r1 = top;
    *c1 = left;
    *r2 = bottom;
    *c2 = right;
    return true;
}

quint32 StringPool::intern(const QString& s)
{
    const uint h = qHash(s);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const qint32 id = slots_[i];
        if (id < 0) {
            slots_[i] = qint32(strings_.size());
            strings_.push_back(s);
            hashes_.push_back(h);
            widths_.push_back(cellvalue::characterWidth(s));
            if (strings_.size() * 2 > slots_.size())
                rehash();
            return quint32(strings_.size() - 1);
        }
        if (hashes_[size_t(id)] == h && strings_[size_t(id)] == s)
            return quint32(id);
    }
}

void StringPool::rehash()
{
    std::vector<qint32> bigger(slots_.size() * 2, -1);
    const size_t mask = bigger.size() - 1;
    for (size_t id = 0; id < strings_.size(); ++id) {
        size_t i = hashes_[id] & mask;
        while (bigger[i] >= 0)
            i = (i + 1) & mask;
        bigger[i] = qint32(id);
    }
    slots_.swap(bigger);
}

WorkbookData::WorkbookData()
{
    formatIndex(QStringLiteral("General"));
}

int WorkbookData::formatIndex(const QString& format)
{
    auto it = formatIds.constFind(format);
    if (it != formatIds.constEnd())
        return *it;
    const int id = formats.size();
    formats.append(format);
    formatIds.insert(format, id);
    kinds.push_back(cellvalue::isTextFormat(format)   ? TextKind
                    : cellvalue::isDateFormat(format) ? DateKind
                                                      : GeneralKind);
    return id;
}

namespace {

constexpr qint64 kMaxWriteCells = 16 * 1024 * 1024;
constexpr int kMaxTextLength = 32767;
// The file format numbers cell formats with 12 bits (of which 16 are styles) and keeps a few
// hundred number formats at most.
constexpr int kMaxFormats = 1000;

struct Area
{
    int r1 = 1, c1 = 1, r2 = 1, c2 = 1;
    int rows() const { return r2 - r1 + 1; }
    int cols() const { return c2 - c1 + 1; }
    qint64 cells() const { return qint64(rows()) * cols(); }
};

QString columnName(int col)
{
    QString s;
    while (col > 0) {
        const int d = (col - 1) % 26;
        s.prepend(QChar('A' + d));
        col = (col - 1) / 26;
    }
    return s;
}

bool parseCellRef(const QString& text, int* row, int* col)
{
    const QString s = text.trimmed().toUpper();
    int i = 0;
    const int n = s.size();
    if (i < n && s[i] == QLatin1Char('$'))
        ++i;
    qint64 c = 0;
    int letters = 0;
    while (i < n && s[i] >= QLatin1Char('A') && s[i] <= QLatin1Char('Z') && letters < 4) {
        c = c * 26 + (s[i].unicode() - 'A' + 1);
        ++i;
        ++letters;
    }
    if (!letters)
        return false;
    if (i < n && s[i] == QLatin1Char('$'))
        ++i;
    qint64 r = 0;
    int digitCount = 0;
    while (i < n && s[i].isDigit() && digitCount < 8) {
        r = r * 10 + s[i].digitValue();
        ++i;
        ++digitCount;
    }
    if (!digitCount || i != n || r < 1 || r > SheetData::maxRows || c > SheetData::maxCols)
        return false;
    *row = int(r);
    *col = int(c);
    return true;
}

bool parseAddress(const QString& address, Area* area)
{
    const QStringList parts = address.split(QLatin1Char(':'));
    if (parts.size() > 2)
        return false;
    int ra, ca, rb, cb;
    if (!parseCellRef(parts[0], &ra, &ca))
        return false;
    rb = ra;
    cb = ca;
    if (parts.size() == 2 && !parseCellRef(parts[1], &rb, &cb))
        return false;
    // A reversed reference means the same block: "B2:B1" is B1:B2.
    area->r1 = std::min(ra, rb);
    area->r2 = std::max(ra, rb);
    area->c1 = std::min(ca, cb);
    area->c2 = std::max(ca, cb);
    return true;
}

bool toIndex(const QVariant& v, int* out)
{
    bool ok = false;
    const int i = v.toInt(&ok);
    if (!ok)
        return false;
    *out = i;
    return true;
}

bool isList(const QVariant& v)
{
    return v.userType() == QMetaType::QVariantList || v.userType() == QMetaType::QStringList;
}

// ---- the objects ----------------------------------------------------------------------------

class ApplicationNode;
class WorkbookNode;

struct Context
{
    std::shared_ptr<AppState> app;
    std::shared_ptr<WorkbookData> book;
    std::shared_ptr<SheetData> sheet;

    bool alive() const
    {
        return !app->quit && (!book || !book->closed);
    }
};

std::shared_ptr<Node> makeWorkbooks(const std::shared_ptr<AppState>& app);
std::shared_ptr<Node> makeWorkbook(const std::shared_ptr<AppState>& app,
                                   const std::shared_ptr<WorkbookData>& book);
std::shared_ptr<Node> makeSheets(const Context& ctx);
std::shared_ptr<Node> makeWorksheet(const Context& ctx);

class RangeNode : public Node
{
public:
    enum Mode { Cells, Columns, Rows };
    RangeNode(Context ctx, Area area, Mode mode) : ctx_(std::move(ctx)), area_(area), mode_(mode) {}
    QString kind() const override { return QStringLiteral("Range"); }

protected:
    bool alive() const override { return ctx_.alive(); }

    bool method(const QString& name, const QVariantList& args, Reply& reply) override
    {
        if (name == QLatin1String("autofit")) {
            if (mode_ == Rows) {
                reply.ok = true;  // row heights follow the font already
            } else {
                autoFit();
                reply.ok = true;
                reply.value = true;
            }
            return true;
        }
        if (name == QLatin1String("clearcontents") || name == QLatin1String("clear")) {
            if (area_.cells() > kMaxWriteCells) {
                reply.error = QStringLiteral("The range is too large.");
                return true;
            }
            const bool formatsToo = name == QLatin1String("clear");
            for (int r = area_.r1; r <= area_.r2; ++r)
                for (int c = area_.c1; c <= area_.c2; ++c)
                    if (ctx_.sheet->find(r, c)) {
                        Cell& cell = ctx_.sheet->cell(r, c);
                        cell.kind = Cell::Empty;
                        if (formatsToo)
                            cell.format = 0;
                    }
            ctx_.book->saved = false;
            reply.ok = true;
            reply.value = true;
            return true;
        }
        if (name == QLatin1String("select") || name == QLatin1String("activate")) {
            reply.ok = true;
            reply.value = true;
            return true;
        }
        if ((name == QLatin1String("cells") || name == QLatin1String("item")) && !args.isEmpty()) {
            int r = 1, c = 1;
            if (!toIndex(args[0], &r) || (args.size() > 1 && !toIndex(args[1], &c))) {
                reply.error = QStringLiteral("Bad cell index.");
                return true;
            }
            if (mode_ == Columns && args.size() == 1) {  // Columns(i): the i-th column
                sub(Area{area_.r1, area_.c1 + r - 1, area_.r2, area_.c1 + r - 1}, Cells, reply);
                return true;
            }
            if (mode_ == Rows && args.size() == 1) {
                sub(Area{area_.r1 + r - 1, area_.c1, area_.r1 + r - 1, area_.c2}, Cells, reply);
                return true;
            }
            const int row = area_.r1 + r - 1, col = area_.c1 + c - 1;
            sub(Area{row, col, row, col}, Cells, reply);
            return true;
        }
        return false;
    }

    bool property(const QString& name, Reply& reply) override
    {
        if (name == QLatin1String("value") || name == QLatin1String("value2")) {
            reply.ok = true;
            reply.value = value(name == QLatin1String("value2"));
            return true;
        }
        if (name == QLatin1String("numberformat")) {
            const Cell* cell = ctx_.sheet->find(area_.r1, area_.c1);
            reply.ok = true;
            reply.value = ctx_.book->formats.at(cell ? cell->format : 0);
            return true;
        }
        if (name == QLatin1String("text")) {
            const Cell* cell = ctx_.sheet->find(area_.r1, area_.c1);
            reply.ok = true;
            reply.value = cell ? cellvalue::displayText(*cell, *ctx_.book) : QString();
            return true;
        }
        if (name == QLatin1String("row") || name == QLatin1String("column")) {
            reply.ok = true;
            reply.value = name == QLatin1String("row") ? area_.r1 : area_.c1;
            return true;
        }
        if (name == QLatin1String("count")) {
            reply.ok = true;
            reply.value = mode_ == Columns ? qint64(area_.cols())
                        : mode_ == Rows    ? qint64(area_.rows())
                                           : area_.cells();
            return true;
        }
        if (name == QLatin1String("address")) {
            QString a = QStringLiteral("$%1$%2").arg(columnName(area_.c1)).arg(area_.r1);
            if (area_.cells() > 1)
                a += QStringLiteral(":$%1$%2").arg(columnName(area_.c2)).arg(area_.r2);
            reply.ok = true;
            reply.value = a;
            return true;
        }
        if (name == QLatin1String("columnwidth")) {
            reply.ok = true;
            reply.value = ctx_.sheet->columnWidths.value(area_.c1, 8 * 256 + 110) / 256.0;
            return true;
        }
        if (name == QLatin1String("columns")) {
            sub(area_, Columns, reply);
            return true;
        }
        if (name == QLatin1String("rows")) {
            sub(area_, Rows, reply);
            return true;
        }
        if (name == QLatin1String("cells")) {
            sub(area_, Cells, reply);
            return true;
        }
        return false;
    }

    Put setProperty(const QString& name, const QVariant& v, QString* error) override
    {
        if (name == QLatin1String("value") || name == QLatin1String("value2"))
            return setValue(v, error) ? Put::Done : Put::Failed;
        if (name == QLatin1String("numberformat")) {
            if (area_.cells() > kMaxWriteCells) {
                *error = QStringLiteral("The range is too large.");
                return Put::Failed;
            }
            const QString format = v.toString();
            if (!ctx_.book->formatIds.contains(format) && ctx_.book->formats.size() >= kMaxFormats) {
                *error = QStringLiteral("The workbook has no room for more number formats.");
                return Put::Failed;
            }
            const quint16 id = quint16(ctx_.book->formatIndex(format));
            ctx_.sheet->ensure(area_.r1, area_.r2, area_.c2);
            for (int r = area_.r1; r <= area_.r2; ++r) {
                Cell* row = ctx_.sheet->rows[size_t(r - 1)].data();
                for (int c = area_.c1; c <= area_.c2; ++c)
                    row[c - 1].format = id;
            }
            ctx_.book->saved = false;
            return Put::Done;
        }
        if (name == QLatin1String("columnwidth")) {
            bool ok = false;
            const double w = v.toDouble(&ok);
            if (!ok || w < 0 || w > 255) {
                *error = QStringLiteral("Column widths run from 0 to 255.");
                return Put::Failed;
            }
            for (int c = area_.c1; c <= area_.c2; ++c)
                ctx_.sheet->columnWidths.insert(c, int(w * 256 + 0.5));
            return Put::Done;
        }
        return Put::Unknown;
    }

private:
    void sub(const Area& a, Mode mode, Reply& reply) const
    {
        if (a.r1 < 1 || a.c1 < 1 || a.r2 > SheetData::maxRows || a.c2 > SheetData::maxCols) {
            reply.error = QStringLiteral("The reference lies outside the worksheet.");
            return;
        }
        reply.ok = true;
        reply.object = std::make_shared<RangeNode>(ctx_, a, mode);
    }

    QVariant value(bool asValue2) const
    {
        auto at = [&](int r, int c) {
            const Cell* cell = ctx_.sheet->find(r, c);
            return cell ? cellvalue::read(*cell, *ctx_.book, asValue2) : QVariant();
        };
        if (area_.cells() == 1)
            return at(area_.r1, area_.c1);
        if (area_.cells() > kMaxWriteCells)
            return QVariant();
        QVariantList rows;
        rows.reserve(area_.rows());
        for (int r = area_.r1; r <= area_.r2; ++r) {
            QVariantList row;
            row.reserve(area_.cols());
            for (int c = area_.c1; c <= area_.c2; ++c)
                row.append(at(r, c));
            rows.append(QVariant(row));
        }
        return rows;
    }

    bool setValue(const QVariant& v, QString* error)
    {
        if (area_.cells() > kMaxWriteCells) {
            *error = QStringLiteral("The range is too large.");
            return false;
        }
        WorkbookData& book = *ctx_.book;
        SheetData& sheet = *ctx_.sheet;
        book.saved = false;
        if (!isList(v)) {
            if (v.userType() == QMetaType::QString
                && static_cast<const QString*>(v.constData())->size() > kMaxTextLength) {
                *error = QStringLiteral("A cell holds at most 32767 characters.");
                return false;
            }
            sheet.ensure(area_.r1, area_.r2, area_.c2);
            for (int r = area_.r1; r <= area_.r2; ++r)
                for (int c = area_.c1; c <= area_.c2; ++c)
                    cellvalue::assign(sheet.cell(r, c), v, book);
            return true;
        }
        const QVariantList list = v.toList();
        if (list.isEmpty())
            return true;  // nothing to place
        sheet.ensure(area_.r1, area_.r2, area_.c2);
        // A list of lists is a block of rows; a flat list is one row. A block of one row or one
        // column repeats over the range; cells the block does not reach get #N/A.
        QVector<QVariantList> block;
        if (isList(list.first())) {
            block.reserve(list.size());
            for (const QVariant& row : list)
                block.append(isList(row) ? row.toList() : QVariantList{row});
        } else {
            block.append(list);
        }
        int blockCols = 0;
        for (const QVariantList& row : block) {
            blockCols = std::max(blockCols, int(row.size()));
            // All or nothing: a text the format cannot hold refuses the whole block.
            for (const QVariant& item : row)
                if (item.userType() == QMetaType::QString
                    && static_cast<const QString*>(item.constData())->size() > kMaxTextLength) {
                    *error = QStringLiteral("A cell holds at most 32767 characters.");
                    return false;
                }
        }
        const bool repeatRows = block.size() == 1;
        const bool repeatCols = blockCols == 1;
        for (int r = area_.r1; r <= area_.r2; ++r) {
            const int br = repeatRows ? 0 : r - area_.r1;
            const QVariantList* row = br < block.size() ? &block.at(br) : nullptr;
            Cell* cells = sheet.rows[size_t(r - 1)].data();
            for (int c = area_.c1; c <= area_.c2; ++c) {
                const int bc = repeatCols ? 0 : c - area_.c1;
                Cell& cell = cells[c - 1];
                if (row && bc < row->size()) {
                    cellvalue::assign(cell, row->at(bc), book);
                } else {
                    cell.kind = Cell::Error;
                    cell.code = 0x2A;
                }
            }
        }
        return true;
    }

    void autoFit()
    {
        SheetData& sheet = *ctx_.sheet;
        const QStringList& formats = ctx_.book->formats;
        const int lastRow = std::min(area_.r2, int(sheet.rows.size()));
        const int firstCol = area_.c1;
        const int lastCol = std::min(area_.c2, SheetData::maxCols);
        std::vector<int> widest(size_t(lastCol - firstCol + 1), -1);
        // Most date formats show every date in the same width: find it once per format.
        std::vector<int> dateWidth(size_t(formats.size()), -2);
        for (int r = area_.r1; r <= lastRow; ++r) {
            const std::vector<Cell>& row = sheet.rows[size_t(r - 1)];
            const int end = std::min(lastCol, int(row.size()));
            for (int c = firstCol; c <= end; ++c) {
                const Cell& cell = row[size_t(c - 1)];
                if (cell.kind == Cell::Empty)
                    continue;
                int w;
                if (cell.kind == Cell::Text) {
                    w = ctx_.book->strings.width(cell.string);
                } else if (cell.kind == Cell::Number
                           && ctx_.book->formatKind(cell.format) == WorkbookData::DateKind
                           && cell.number >= 0 && cell.number < 2958466.0) {
                    int& fixed = dateWidth[cell.format];
                    if (fixed == -2)
                        fixed = cellvalue::fixedDateWidth(formats.at(cell.format));
                    w = fixed >= 0 ? fixed : cellvalue::displayWidth(cell, *ctx_.book);
                } else {
                    w = cellvalue::displayWidth(cell, *ctx_.book);
                }
                int& slot = widest[size_t(c - firstCol)];
                slot = std::max(slot, w);
            }
        }
        for (int c = firstCol; c <= lastCol; ++c) {
            const int w = widest[size_t(c - firstCol)];
            if (w < 0)
                continue;  // an empty column keeps its width
            // One character is 256 units; the rest is the cell's margin.
            sheet.columnWidths.insert(c, std::min(255 * 256, w * 256 + 184));
        }
    }

    Context ctx_;
    Area area_;
    Mode mode_;
};

class WorksheetNode : public Node
{
public:
    explicit WorksheetNode(Context ctx) : ctx_(std::move(ctx)) {}
    QString kind() const override { return QStringLiteral("Worksheet"); }

protected:
    bool alive() const override { return ctx_.alive(); }

    bool method(const QString& name, const QVariantList& args, Reply& reply) override
    {
        if (name == QLatin1String("cells") && !args.isEmpty()) {
            int r = 0, c = 1;
            if (!toIndex(args[0], &r) || (args.size() > 1 && !toIndex(args[1], &c))
                || r < 1 || c < 1 || r > SheetData::maxRows || c > SheetData::maxCols) {
                reply.error = QStringLiteral("The cell lies outside the worksheet.");
                return true;
            }
            range(Area{r, c, r, c}, reply);
            return true;
        }
        if (name == QLatin1String("range") && !args.isEmpty()) {
            Area a;
            QString address = args[0].toString();
            if (args.size() > 1 && args[1].isValid())
                address += QLatin1Char(':') + args[1].toString();
            if (!parseAddress(address, &a)) {
                reply.error = QStringLiteral("\"%1\" is not a cell reference.").arg(address);
                return true;
            }
            range(a, reply);
            return true;
        }
        if (name == QLatin1String("select") || name == QLatin1String("activate")) {
            reply.ok = true;
            reply.value = true;
            return true;
        }
        return false;
    }

    bool property(const QString& name, Reply& reply) override
    {
        if (name == QLatin1String("usedrange")) {
            Area a;
            if (!ctx_.sheet->usedArea(&a.r1, &a.c1, &a.r2, &a.c2))
                a = Area{};  // a blank sheet's used range is A1
            range(a, reply);
            return true;
        }
        if (name == QLatin1String("cells")) {
            range(Area{1, 1, SheetData::maxRows, SheetData::maxCols}, reply);
            return true;
        }
        if (name == QLatin1String("columns") || name == QLatin1String("rows")) {
            reply.ok = true;
            reply.object = std::make_shared<RangeNode>(
                ctx_, Area{1, 1, SheetData::maxRows, SheetData::maxCols},
                name == QLatin1String("columns") ? RangeNode::Columns : RangeNode::Rows);
            return true;
        }
        if (name == QLatin1String("name")) {
            reply.ok = true;
            reply.value = ctx_.sheet->name;
            return true;
        }
        if (name == QLatin1String("index")) {
            const auto& sheets = ctx_.book->sheets;
            reply.ok = true;
            reply.value = int(std::find(sheets.begin(), sheets.end(), ctx_.sheet) - sheets.begin()) + 1;
            return true;
        }
        return false;
    }

    Put setProperty(const QString& name, const QVariant& v, QString* error) override
    {
        if (name != QLatin1String("name"))
            return Put::Unknown;
        const QString n = v.toString();
        if (n.isEmpty() || n.size() > 31 || n.contains(QRegularExpression(QStringLiteral("[:\\\\/?*\\[\\]]")))) {
            *error = QStringLiteral("A sheet name has 1 to 31 characters and none of : \\ / ? * [ ].");
            return Put::Failed;
        }
        for (const auto& other : ctx_.book->sheets)
            if (other != ctx_.sheet && other->name.compare(n, Qt::CaseInsensitive) == 0) {
                *error = QStringLiteral("Another sheet has that name.");
                return Put::Failed;
            }
        ctx_.sheet->name = n;
        return Put::Done;
    }

private:
    void range(const Area& a, Reply& reply) const
    {
        reply.ok = true;
        reply.object = std::make_shared<RangeNode>(ctx_, a, RangeNode::Cells);
    }

    Context ctx_;
};

class SheetsNode : public Node
{
public:
    explicit SheetsNode(Context ctx) : ctx_(std::move(ctx)) {}
    QString kind() const override { return QStringLiteral("Sheets"); }

protected:
    bool alive() const override { return ctx_.alive(); }

    bool method(const QString& name, const QVariantList& args, Reply& reply) override
    {
        if (name != QLatin1String("item") || args.isEmpty())
            return false;
        const auto& sheets = ctx_.book->sheets;
        std::shared_ptr<SheetData> found;
        if (args[0].userType() == QMetaType::QString) {
            for (const auto& s : sheets)
                if (s->name.compare(args[0].toString(), Qt::CaseInsensitive) == 0)
                    found = s;
        } else {
            int i = 0;
            if (toIndex(args[0], &i) && i >= 1 && i <= int(sheets.size()))
                found = sheets[size_t(i - 1)];
        }
        if (!found) {
            reply.error = QStringLiteral("No such sheet.");
            return true;
        }
        Context c = ctx_;
        c.sheet = found;
        reply.ok = true;
        reply.object = makeWorksheet(c);
        return true;
    }

    bool property(const QString& name, Reply& reply) override
    {
        if (name != QLatin1String("count"))
            return false;
        reply.ok = true;
        reply.value = int(ctx_.book->sheets.size());
        return true;
    }

    Put setProperty(const QString&, const QVariant&, QString*) override { return Put::Unknown; }

private:
    Context ctx_;
};

class WorkbookNode : public Node
{
public:
    WorkbookNode(std::shared_ptr<AppState> app, std::shared_ptr<WorkbookData> book)
        : ctx_{std::move(app), std::move(book), nullptr}
    {}
    QString kind() const override { return QStringLiteral("Workbook"); }

protected:
    bool alive() const override { return ctx_.alive(); }

    bool method(const QString& name, const QVariantList& args, Reply& reply) override
    {
        if (name == QLatin1String("saveas")) {
            saveAs(args, reply);
            return true;
        }
        if (name == QLatin1String("save")) {
            if (ctx_.book->fullName.isEmpty()) {
                reply.error = QStringLiteral("The workbook has no file yet: use SaveAs.");
                return true;
            }
            save(ctx_.book->fullName, true, reply);
            return true;
        }
        if (name == QLatin1String("close")) {
            const bool saveChanges = !args.isEmpty() && args[0].toBool();
            if (saveChanges && !ctx_.book->saved) {
                const QString target = args.size() > 1 && !args[1].toString().isEmpty()
                                           ? args[1].toString() : ctx_.book->fullName;
                if (target.isEmpty()) {
                    reply.error = QStringLiteral("The workbook has no file to save to.");
                    return true;
                }
                save(target, true, reply);
                if (!reply.ok)
                    return true;
            }
            close();
            reply = Reply{};
            reply.ok = true;
            reply.value = true;
            return true;
        }
        if (name == QLatin1String("activate")) {
            ctx_.app->active = ctx_.book;
            reply.ok = true;
            reply.value = true;
            return true;
        }
        return false;
    }

    bool property(const QString& name, Reply& reply) override
    {
        if (name == QLatin1String("sheets") || name == QLatin1String("worksheets")) {
            reply.ok = true;
            reply.object = makeSheets(ctx_);
            return true;
        }
        if (name == QLatin1String("activesheet")) {
            Context c = ctx_;
            c.sheet = ctx_.book->sheets.front();
            reply.ok = true;
            reply.object = makeWorksheet(c);
            return true;
        }
        if (name == QLatin1String("fullname") || name == QLatin1String("name")) {
            reply.ok = true;
            reply.value = name == QLatin1String("name") ? QFileInfo(ctx_.book->fullName).fileName()
                                                        : ctx_.book->fullName;
            return true;
        }
        if (name == QLatin1String("saved")) {
            reply.ok = true;
            reply.value = ctx_.book->saved;
            return true;
        }
        return false;
    }

    Put setProperty(const QString& name, const QVariant& v, QString*) override
    {
        if (name != QLatin1String("saved"))
            return Put::Unknown;
        ctx_.book->saved = v.toBool();
        return Put::Done;
    }

private:
    void saveAs(const QVariantList& args, Reply& reply)
    {
        if (args.isEmpty() || args[0].toString().isEmpty()) {
            reply.error = QStringLiteral("SaveAs needs a file name.");
            return;
        }
        if (args.size() > 1 && args[1].isValid()) {
            bool ok = false;
            const int format = args[1].toInt(&ok);
            // -4143 is the normal workbook, 56 the same 97-2003 format by its newer name.
            if (!ok || (format != -4143 && format != 56)) {
                reply.error = QStringLiteral("File format %1 cannot be written.").arg(args[1].toString());
                return;
            }
        }
        if ((args.size() > 2 && !args[2].toString().isEmpty())
            || (args.size() > 3 && !args[3].toString().isEmpty())) {
            // Without encryption a password would protect nothing: refuse rather than pretend.
            reply.error = QStringLiteral("Password-protected files cannot be written.");
            return;
        }
        save(args[0].toString(), !ctx_.app->displayAlerts, reply);
    }

    void save(const QString& name, bool overwrite, Reply& reply)
    {
        // The name comes in the client's native form: backslashes separate folders.
        QString path = name;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        path = QFileInfo(path).absoluteFilePath();
        if (QFileInfo::exists(path) && !overwrite && path != ctx_.book->fullName) {
            // With alerts on the user would be asked; nobody is there to say yes.
            reply.error = QStringLiteral("A file named \"%1\" already exists.").arg(name);
            return;
        }
        QString error;
        if (!writeXlsFile(*ctx_.book, path, &error)) {
            reply.error = error;
            return;
        }
        ctx_.book->fullName = path;
        ctx_.book->saved = true;
        reply.ok = true;
        reply.value = true;
    }

    void close()
    {
        WorkbookData& book = *ctx_.book;
        book.closed = true;
        auto& list = ctx_.app->workbooks;
        list.erase(std::remove(list.begin(), list.end(), ctx_.book), list.end());
        if (ctx_.app->active == ctx_.book)
            ctx_.app->active = list.empty() ? nullptr : list.back();
    }

    Context ctx_;
};

class WorkbooksNode : public Node
{
public:
    explicit WorkbooksNode(std::shared_ptr<AppState> app) : app_(std::move(app)) {}
    QString kind() const override { return QStringLiteral("Workbooks"); }

protected:
    bool alive() const override { return !app_->quit; }

    bool method(const QString& name, const QVariantList& args, Reply& reply) override
    {
        if (name == QLatin1String("add")) {
            auto book = std::make_shared<WorkbookData>();
            book->sheets.push_back(std::make_shared<SheetData>(QStringLiteral("Sheet1")));
            book->saved = true;
            app_->workbooks.push_back(book);
            app_->active = book;
            reply.ok = true;
            reply.object = makeWorkbook(app_, book);
            return true;
        }
        if (name == QLatin1String("item") && !args.isEmpty()) {
            int i = 0;
            if (!toIndex(args[0], &i) || i < 1 || i > int(app_->workbooks.size())) {
                reply.error = QStringLiteral("No such workbook.");
                return true;
            }
            reply.ok = true;
            reply.object = makeWorkbook(app_, app_->workbooks[size_t(i - 1)]);
            return true;
        }
        if (name == QLatin1String("close")) {
            for (const auto& b : app_->workbooks)
                b->closed = true;
            app_->workbooks.clear();
            app_->active = nullptr;
            reply.ok = true;
            reply.value = true;
            return true;
        }
        return false;
    }

    bool property(const QString& name, Reply& reply) override
    {
        if (name != QLatin1String("count"))
            return false;
        reply.ok = true;
        reply.value = int(app_->workbooks.size());
        return true;
    }

    Put setProperty(const QString&, const QVariant&, QString*) override { return Put::Unknown; }

private:
    std::shared_ptr<AppState> app_;
};

class ApplicationNode : public Node
{
public:
    ApplicationNode() : app_(std::make_shared<AppState>()) { app_->visible = false; }
    QString kind() const override { return QStringLiteral("Application"); }

protected:
    bool alive() const override { return !app_->quit; }

    bool method(const QString& name, const QVariantList&, Reply& reply) override
    {
        if (name != QLatin1String("quit"))
            return false;
        for (const auto& b : app_->workbooks)
            b->closed = true;  // unsaved changes are dropped: alerts or not, nobody answers
        app_->workbooks.clear();
        app_->active = nullptr;
        app_->quit = true;
        reply.ok = true;
        return true;
    }

    bool property(const QString& name, Reply& reply) override
    {
        if (name == QLatin1String("workbooks")) {
            reply.ok = true;
            reply.object = makeWorkbooks(app_);
            return true;
        }
        if (name == QLatin1String("activeworkbook") || name == QLatin1String("activesheet")) {
            if (!app_->active) {
                reply.error = QStringLiteral("No workbook is open.");
                return true;
            }
            reply.ok = true;
            if (name == QLatin1String("activeworkbook")) {
                reply.object = makeWorkbook(app_, app_->active);
            } else {
                reply.object = makeWorksheet(Context{app_, app_->active, app_->active->sheets.front()});
            }
            return true;
        }
        if (name == QLatin1String("visible") || name == QLatin1String("displayalerts")) {
            reply.ok = true;
            reply.value = name == QLatin1String("visible") ? app_->visible : app_->displayAlerts;
            return true;
        }
        return false;
    }

    Put setProperty(const QString& name, const QVariant& v, QString*) override
    {
        if (name == QLatin1String("visible"))
            app_->visible = v.toBool();
        else if (name == QLatin1String("displayalerts"))
            app_->displayAlerts = v.toBool();
        else if (name == QLatin1String("screenupdating"))
            ;  // nothing is drawn here anyway
        else
            return Put::Unknown;
        return Put::Done;
    }

private:
    std::shared_ptr<AppState> app_;
};

std::shared_ptr<Node> makeWorkbooks(const std::shared_ptr<AppState>& app)
{
    return std::make_shared<WorkbooksNode>(app);
}

std::shared_ptr<Node> makeWorkbook(const std::shared_ptr<AppState>& app,
                                   const std::shared_ptr<WorkbookData>& book)
{
    return std::make_shared<WorkbookNode>(app, book);
}

std::shared_ptr<Node> makeSheets(const Context& ctx)
{
    return std::make_shared<SheetsNode>(ctx);
}

std::shared_ptr<Node> makeWorksheet(const Context& ctx)
{
    return std::make_shared<WorksheetNode>(ctx);
}

} // namespace

// ---- dispatch -------------------------------------------------------------------------------

Node::Reply Node::invoke(const QString& member, const QVariantList& args)
{
    Reply reply;
    if (!alive()) {
        reply.error = QStringLiteral("The object has been closed.");
        return reply;
    }
    // Names are matched without regard to case, as automation servers do.
    const QString name = member.toLower();
    if (method(name, args, reply))
        return reply;
    if (args.isEmpty())
        return get(member);
    if (args.size() == 1) {
        // "SetName(value)" is the setter of property Name; "Name(value)" writes it too.
        if (name.size() > 3 && name.startsWith(QLatin1String("set"))) {
            QString error;
            const Put put = setProperty(name.mid(3), args[0], &error);
            if (put != Put::Unknown) {
                reply.ok = put == Put::Done;
                reply.error = error;
                return reply;
            }
        }
        return this->put(member, args[0]);
    }
    reply.error = QStringLiteral("Unknown name \"%1\".").arg(member);
    return reply;
}

Node::Reply Node::get(const QString& name)
{
    Reply reply;
    if (!alive()) {
        reply.error = QStringLiteral("The object has been closed.");
        return reply;
    }
    const QString lower = name.toLower();
    if (property(lower, reply) || method(lower, QVariantList(), reply))
        return reply;
    reply.error = QStringLiteral("Unknown name \"%1\".").arg(name);
    return reply;
}

Node::Reply Node::put(const QString& name, const QVariant& value)
{
    Reply reply;
    if (!alive()) {
        reply.error = QStringLiteral("The object has been closed.");
        return reply;
    }
    QString error;
    const Put result = setProperty(name.toLower(), value, &error);
    reply.ok = result == Put::Done;
    reply.error = result == Put::Unknown ? QStringLiteral("Unknown name \"%1\".").arg(name) : error;
    return reply;
}

std::shared_ptr<Node> createApplication()
{
    return std::make_shared<ApplicationNode>();
}

} // namespace ax
