// SPDX-License-Identifier: MIT
// The "Workbook" stream of an Excel 97-2003 file: a globals substream (fonts, number formats,
// cell formats, styles, sheet directory, shared strings) followed by one substream per sheet.
#include "sheetmodel.h"
#include "xlsfile.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ax {

namespace {

constexpr int kMaxRecordData = 8224;

enum : quint16 {
    rEOF = 0x000A, rCALCCOUNT = 0x000C, rCALCMODE = 0x000D, rPRECISION = 0x000E, rREFMODE = 0x000F,
    rDELTA = 0x0010, rITERATION = 0x0011, rPROTECT = 0x0012, rPASSWORD = 0x0013,
    rWINDOWPROTECT = 0x0019, rDATEMODE = 0x0022, rPRINTHEADERS = 0x002A, rPRINTGRIDLINES = 0x002B,
    rFONT = 0x0031, rCONTINUE = 0x003C, rWINDOW1 = 0x003D, rBACKUP = 0x0040, rCODEPAGE = 0x0042,
    rDEFCOLWIDTH = 0x0055, rWRITEACCESS = 0x005C, rSAVERECALC = 0x005F, rCOLINFO = 0x007D,
    rGUTS = 0x0080, rWSBOOL = 0x0081, rGRIDSET = 0x0082, rBOUNDSHEET = 0x0085, rCOUNTRY = 0x008C,
    rHIDEOBJ = 0x008D, rFNGROUPCOUNT = 0x009C, rMMS = 0x00C1, rDBCELL = 0x00D7, rBOOKBOOL = 0x00DA,
    rXF = 0x00E0, rINTERFACEHDR = 0x00E1, rINTERFACEEND = 0x00E2, rSST = 0x00FC,
    rLABELSST = 0x00FD, rEXTSST = 0x00FF, rTABID = 0x013D, rUSESELFS = 0x0160, rDSF = 0x0161,
    rPROT4REV = 0x01AF, rREFRESHALL = 0x01B7, rPROT4REVPASS = 0x01BC, rDIMENSIONS = 0x0200,
    rBLANK = 0x0201, rNUMBER = 0x0203, rBOOLERR = 0x0205, rROW = 0x0208, rBOF = 0x0809,
    rINDEX = 0x020B, rWINDOW2 = 0x023E, rRK = 0x027E, rSTYLE = 0x0293, rDEFAULTROWHEIGHT = 0x0225,
    rFORMAT = 0x041E,
};

class Stream
{
public:
    explicit Stream(size_t reserve) { data_.resize(int(std::max<size_t>(reserve, 1))); }

    size_t pos() const { return size_; }
    // The bytes written, without copying them.
    QByteArray take()
    {
        data_.resize(int(size_));
        return std::move(data_);
    }

    void u8(quint8 v) { *grow(1) = v; }
    void u16(quint16 v) { put(&v, 2); }
    void u32(quint32 v) { put(&v, 4); }
    void f64(double v) { put(&v, 8); }
    void patch32(size_t at, quint32 v) { std::memcpy(data_.data() + at, &v, 4); }
    void patch16(size_t at, quint16 v) { std::memcpy(data_.data() + at, &v, 2); }

    // Characters of s from `from`, `count` of them, one byte each or UTF-16LE.
    void chars(const QString& s, int from, int count, bool compressed)
    {
        const ushort* u = s.utf16() + from;
        if (compressed) {
            quint8* out = grow(size_t(count));
            for (int i = 0; i < count; ++i)
                out[i] = quint8(u[i]);
        } else {
            put(u, size_t(count) * 2);
        }
    }

    size_t begin(quint16 type)
    {
        const size_t at = pos();
        const quint16 header[2] = {type, 0};
        put(header, 4);
        return at;
    }
    void end(size_t at)
    {
        const size_t length = pos() - at - 4;
        Q_ASSERT(length <= size_t(kMaxRecordData));
        patch16(at + 2, quint16(length));
    }
    void record(quint16 type, std::initializer_list<quint16> words)
    {
        const size_t at = begin(type);
        for (quint16 w : words)
            u16(w);
        end(at);
    }

    // Room for n bytes at the end, to be filled in place.
    quint8* grow(size_t n)
    {
        if (size_ + n > size_t(data_.size()))
            data_.resize(int(std::max(size_t(data_.size()) * 2, size_ + n)));
        quint8* at = reinterpret_cast<quint8*>(data_.data()) + size_;
        size_ += n;
        return at;
    }
private:
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "records are written in the machine's byte order");

    void put(const void* p, size_t n) { std::memcpy(grow(n), p, n); }

    QByteArray data_;  // the whole of it is buffer; size_ bytes of it are written
    size_t size_ = 0;
};

bool fitsOneByte(const QString& s)
{
    const ushort* u = s.utf16();
    for (int i = 0, n = s.size(); i < n; ++i)
        if (u[i] > 0xFF)
            return false;
    return true;
}

// XLUnicodeString (16-bit length) and ShortXLUnicodeString (8-bit length).
void unicodeString(Stream& out, const QString& s, bool shortLength)
{
    const bool compressed = fitsOneByte(s);
    if (shortLength)
        out.u8(quint8(s.size()));
    else
        out.u16(quint16(s.size()));
    out.u8(compressed ? 0x00 : 0x01);
    out.chars(s, 0, s.size(), compressed);
}

void bof(Stream& out, quint16 kind)
{
    const size_t at = out.begin(rBOF);
    out.u16(0x0600);  // BIFF8
    out.u16(kind);    // 0x0005 globals, 0x0010 worksheet
    out.u16(0x0DBB);  // build
    out.u16(0x07CC);  // year
    out.u32(0x00000000);
    out.u32(0x00000006);  // lowest version that can read all records
    out.end(at);
}

void font(Stream& out)
{
    const size_t at = out.begin(rFONT);
    out.u16(200);     // 10 points, in twips
    out.u16(0);       // plain
    out.u16(0x7FFF);  // automatic colour
    out.u16(400);     // normal weight
    out.u16(0);       // no super- or subscript
    out.u8(0);        // no underline
    out.u8(2);        // swiss family
    out.u8(0);        // ANSI character set
    out.u8(0);
    unicodeString(out, QStringLiteral("Arial"), true);
    out.end(at);
}

void xf(Stream& out, quint16 fontIndex, quint16 formatIndex, bool style, quint8 used)
{
    const size_t at = out.begin(rXF);
    out.u16(fontIndex);
    out.u16(formatIndex);
    out.u16(style ? 0xFFF5 : 0x0001);  // locked; a style has no parent, a cell has style 0
    out.u8(0x20);                      // general horizontal, bottom vertical alignment
    out.u8(0);
    out.u8(0);
    out.u8(used);
    out.u32(0);
    out.u32(0);
    out.u16(0x20C0);  // pattern colours: system foreground and background
    out.end(at);
}

// The built-in number formats that have a fixed code in every locale.
int builtInFormat(const QString& f)
{
    static const QHash<QString, int> builtIn = {
        {QStringLiteral("General"), 0},   {QStringLiteral("0"), 1},
        {QStringLiteral("0.00"), 2},      {QStringLiteral("#,##0"), 3},
        {QStringLiteral("#,##0.00"), 4},  {QStringLiteral("0%"), 9},
        {QStringLiteral("0.00%"), 10},    {QStringLiteral("0.00E+00"), 11},
        {QStringLiteral("# ?/?"), 12},    {QStringLiteral("# ?" "?/?" "?"), 13},
        {QStringLiteral("##0.0E+0"), 48}, {QStringLiteral("@"), 49},
    };
    return builtIn.value(f, -1);
}

struct SheetPlan
{
    const SheetData* sheet;
    bool used = false;
    int r1 = 0, c1 = 0, r2 = 0, c2 = 0;  // 1-based used area
    std::vector<quint32> sst;            // SST index of every text cell, row by row
};

// The shared strings a save writes: the pooled texts that cells use, in order of first use.
class SstBuilder
{
public:
    explicit SstBuilder(const StringPool& pool) : pool_(pool), index_(pool.size(), -1) {}

    quint32 add(quint32 poolId)
    {
        ++total_;
        qint32& index = index_[poolId];
        if (index < 0) {
            index = qint32(strings_.size());
            strings_.push_back(&pool_.text(poolId));
            bytes_ += size_t(pool_.text(poolId).size()) * 2 + 3;
        }
        return quint32(index);
    }

    size_t bytes() const { return bytes_; }

    // SST with CONTINUE records where it outgrows one record, then EXTSST.
    void write(Stream& out) const
    {
        const quint32 unique = quint32(strings_.size());
        const quint16 perBucket = quint16(std::max<quint32>(8, unique / 128 + 1));
        struct Bucket { quint32 streamPos; quint16 offset; };
        std::vector<Bucket> buckets;

        size_t rec = out.begin(rSST);
        out.u32(total_);
        out.u32(unique);
        auto room = [&] { return kMaxRecordData - int(out.pos() - rec - 4); };
        auto next = [&] {
            out.end(rec);
            rec = out.begin(rCONTINUE);
        };
        for (quint32 i = 0; i < unique; ++i) {
            const QString& s = *strings_[i];
            const bool compressed = fitsOneByte(s);
            const int charSize = compressed ? 1 : 2;
            // A string's header and its first character stay in one record.
            if (room() < 3 + (s.isEmpty() ? 0 : charSize))
                next();
            if (i % perBucket == 0)
                buckets.push_back({quint32(out.pos()), quint16(out.pos() - rec)});
            out.u16(quint16(s.size()));
            out.u8(compressed ? 0x00 : 0x01);
            int done = 0;
            while (done < s.size()) {
                int fit = room() / charSize;
                if (fit == 0) {
                    // A continued string restates its encoding at the start of the record.
                    next();
                    out.u8(compressed ? 0x00 : 0x01);
                    fit = room() / charSize;
                }
                const int n = std::min(fit, s.size() - done);
                out.chars(s, done, n, compressed);
                done += n;
            }
        }
        out.end(rec);

        const size_t ext = out.begin(rEXTSST);
        out.u16(perBucket);
        for (const Bucket& b : buckets) {
            out.u32(b.streamPos);
            out.u16(b.offset);
            out.u16(0);
        }
        out.end(ext);
    }

private:
    const StringPool& pool_;
    std::vector<qint32> index_;  // SST index of each pool entry, -1 while unused
    std::vector<const QString*> strings_;
    quint32 total_ = 0;
    size_t bytes_ = 0;
};

inline void store16(quint8* p, quint16 v) { std::memcpy(p, &v, 2); }
inline void store32(quint8* p, quint32 v) { std::memcpy(p, &v, 4); }

// A cell record: header, row, column and cell format, then `extra` bytes of value.
inline quint8* cellHeader(Stream& out, quint16 type, quint16 row, quint16 col, quint16 xfIndex,
                          quint16 extra)
{
    quint8* p = out.grow(size_t(10 + extra));
    store16(p, type);
    store16(p + 2, quint16(6 + extra));
    store16(p + 4, row);
    store16(p + 6, col);
    store16(p + 8, xfIndex);
    return p + 10;
}

void cellRecord(Stream& out, const Cell& cell, quint16 row, quint16 col, quint16 xfIndex,
                const std::vector<quint32>& sst, size_t& sstNext)
{
    switch (cell.kind) {
    case Cell::Text:
        store32(cellHeader(out, rLABELSST, row, col, xfIndex, 4), sst[sstNext++]);
        return;
    case Cell::Number: {
        const double v = cell.number;
        const bool negativeZero = v == 0 && std::signbit(v);
        if (v == std::floor(v) && v >= -536870912.0 && v <= 536870911.0 && !negativeZero) {
            // An integer of 30 bits fits the compact RK form.
            store32(cellHeader(out, rRK, row, col, xfIndex, 4), (quint32(qint32(v)) * 4u) | 0x2u);
        } else {
            std::memcpy(cellHeader(out, rNUMBER, row, col, xfIndex, 8), &v, 8);
        }
        return;
    }
    case Cell::Boolean:
    case Cell::Error: {
        quint8* p = cellHeader(out, rBOOLERR, row, col, xfIndex, 2);
        p[0] = cell.code;
        p[1] = cell.kind == Cell::Error ? 1 : 0;
        return;
    }
    case Cell::Empty:
        cellHeader(out, rBLANK, row, col, xfIndex, 0);  // a formatted cell without a value
        return;
    }
}

void writeSheet(Stream& out, const SheetPlan& plan, const std::vector<quint16>& xfOf)
{
    const SheetData& sheet = *plan.sheet;
    bof(out, 0x0010);

    // Rows that hold a record, grouped in blocks of 32 as the INDEX and DBCELL records expect.
    std::vector<int> rows;
    if (plan.used)
        for (int r = plan.r1; r <= plan.r2; ++r) {
            const std::vector<Cell>& row = sheet.rows[size_t(r - 1)];
            for (const Cell& c : row)
                if (c.kind != Cell::Empty || c.format != 0) {
                    rows.push_back(r);
                    break;
                }
        }
    int blockCount = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (i == 0 || (rows[i] - 1) / 32 != (rows[i - 1] - 1) / 32)
            ++blockCount;

    const size_t index = out.begin(rINDEX);
    out.u32(0);
    out.u32(plan.used ? quint32(plan.r1 - 1) : 0);
    out.u32(plan.used ? quint32(plan.r2) : 0);
    const size_t defColWidthField = out.pos();
    out.u32(0);
    const size_t dbcellFields = out.pos();
    for (int i = 0; i < blockCount; ++i)
        out.u32(0);
    out.end(index);

    out.record(rCALCMODE, {1});
    out.record(rCALCCOUNT, {100});
    out.record(rREFMODE, {1});
    out.record(rITERATION, {0});
    {
        const size_t at = out.begin(rDELTA);
        out.f64(0.001);
        out.end(at);
    }
    out.record(rSAVERECALC, {1});
    out.record(rPRINTHEADERS, {0});
    out.record(rPRINTGRIDLINES, {0});
    out.record(rGRIDSET, {1});
    out.record(rGUTS, {0, 0, 0, 0});
    out.record(rDEFAULTROWHEIGHT, {0, 255});
    out.record(rWSBOOL, {0x04C1});

    out.patch32(defColWidthField, quint32(out.pos()));
    out.record(rDEFCOLWIDTH, {8});
    QList<int> widthCols = sheet.columnWidths.keys();
    std::sort(widthCols.begin(), widthCols.end());
    for (int c : widthCols) {
        if (c > kBiff8Cols)
            continue;
        out.record(rCOLINFO, {quint16(c - 1), quint16(c - 1), quint16(sheet.columnWidths.value(c)),
                              15, 0x0002, 0});
    }

    {
        const size_t at = out.begin(rDIMENSIONS);
        out.u32(plan.used ? quint32(plan.r1 - 1) : 0);
        out.u32(plan.used ? quint32(plan.r2) : 0);
        out.u16(plan.used ? quint16(plan.c1 - 1) : 0);
        out.u16(plan.used ? quint16(plan.c2) : 0);
        out.u16(0);
        out.end(at);
    }

    size_t sstNext = 0;
    int block = 0;
    for (size_t first = 0; first < rows.size();) {
        size_t last = first;
        while (last + 1 < rows.size() && (rows[last + 1] - 1) / 32 == (rows[first] - 1) / 32)
            ++last;
        const size_t blockStart = out.pos();
        for (size_t i = first; i <= last; ++i) {
            const std::vector<Cell>& row = sheet.rows[size_t(rows[i] - 1)];
            int colMic = -1, colMac = 0;
            for (size_t c = 0; c < row.size() && c < size_t(kBiff8Cols); ++c)
                if (row[c].kind != Cell::Empty || row[c].format != 0) {
                    if (colMic < 0)
                        colMic = int(c);
                    colMac = int(c) + 1;
                }
            quint8* p = out.grow(20);
            store16(p, rROW);
            store16(p + 2, 16);
            store16(p + 4, quint16(rows[i] - 1));
            store16(p + 6, quint16(colMic));
            store16(p + 8, quint16(colMac));
            store16(p + 10, 0x00FF);  // default height, 12.75 points
            store32(p + 12, 0);
            store32(p + 16, 0x000F0100);
        }
        const size_t firstRowEnd = blockStart + 20;
        std::vector<size_t> cellStarts;
        for (size_t i = first; i <= last; ++i) {
            cellStarts.push_back(out.pos());
            const std::vector<Cell>& row = sheet.rows[size_t(rows[i] - 1)];
            for (size_t c = 0; c < row.size(); ++c) {
                const Cell& cell = row[c];
                if (cell.kind == Cell::Empty && cell.format == 0)
                    continue;
                cellRecord(out, cell, quint16(rows[i] - 1), quint16(c), xfOf[cell.format],
                           plan.sst, sstNext);
            }
        }
        const size_t dbcell = out.begin(rDBCELL);
        out.u32(quint32(dbcell - blockStart));
        for (size_t i = 0; i < cellStarts.size(); ++i)
            out.u16(quint16(i == 0 ? cellStarts[0] - firstRowEnd : cellStarts[i] - cellStarts[i - 1]));
        out.end(dbcell);
        out.patch32(dbcellFields + size_t(4 * block), quint32(dbcell));
        ++block;
        first = last + 1;
    }

    {
        const size_t at = out.begin(rWINDOW2);
        out.u16(0x06B6);  // gridlines, headings, zeros, outline symbols; selected, shown
        out.u16(0);
        out.u16(0);
        out.u16(0x0040);
        out.u16(0);
        out.u16(0);
        out.u16(0);
        out.u32(0);
        out.end(at);
    }
    out.record(rEOF, {});
}

} // namespace

QByteArray buildBiff8Stream(const WorkbookData& book, QString* error)
{
    // Plan the sheets first: the format's limits, the shared strings and the formats in use.
    std::vector<SheetPlan> plans;
    SstBuilder sst(book.strings);
    std::vector<bool> formatUsed(size_t(book.formats.size()), false);
    size_t cellCount = 0;
    size_t rowCount = 0;
    for (const auto& sheet : book.sheets) {
        rowCount += sheet->rows.size();
        for (const std::vector<Cell>& row : sheet->rows)
            cellCount += row.size();
    }
    cellCount = 0;
    for (const auto& sheet : book.sheets) {
        SheetPlan plan;
        plan.sheet = sheet.get();
        plan.used = sheet->usedArea(&plan.r1, &plan.c1, &plan.r2, &plan.c2);
        if (plan.used && (plan.r2 > kBiff8Rows || plan.c2 > kBiff8Cols)) {
            *error = QStringLiteral("Sheet \"%1\" uses %2 rows and %3 columns; an Excel 97-2003 "
                                    "workbook holds %4 rows and %5 columns.")
                         .arg(sheet->name).arg(plan.r2).arg(plan.c2).arg(kBiff8Rows).arg(kBiff8Cols);
            return QByteArray();
        }
        for (const std::vector<Cell>& row : sheet->rows)
            for (const Cell& cell : row) {
                if (cell.kind == Cell::Empty && cell.format == 0)
                    continue;
                ++cellCount;
                formatUsed[cell.format] = true;
                if (cell.kind == Cell::Text) {
                    if (book.strings.text(cell.string).size() > 32767) {
                        *error = QStringLiteral("A cell of sheet \"%1\" holds more than 32767 characters.")
                                     .arg(sheet->name);
                        return QByteArray();
                    }
                    plan.sst.push_back(sst.add(cell.string));
                }
            }
        plans.push_back(std::move(plan));
    }

    // Number formats and one cell format (XF) for each; XF 15 is the default cell format.
    std::vector<quint16> xfOf(size_t(book.formats.size()), 15);
    struct FormatRecord { quint16 code; QString text; };
    std::vector<FormatRecord> formatRecords;
    std::vector<quint16> cellXfFormats;
    quint16 nextCustom = 164;
    for (int f = 1; f < book.formats.size(); ++f) {
        if (!formatUsed[size_t(f)])
            continue;
        const int builtIn = builtInFormat(book.formats[f]);
        const quint16 code = builtIn >= 0 ? quint16(builtIn) : nextCustom++;
        if (code != 0)
            formatRecords.push_back({code, book.formats[f].left(255)});
        xfOf[size_t(f)] = quint16(16 + cellXfFormats.size());
        cellXfFormats.push_back(code);
    }

    Stream out(64 * 1024 + cellCount * 18 + rowCount * 22 + sst.bytes() * 9 / 8);
    bof(out, 0x0005);
    out.record(rINTERFACEHDR, {0x04B0});
    {
        const size_t at = out.begin(rMMS);
        out.u8(0);
        out.u8(0);
        out.end(at);
    }
    out.record(rINTERFACEEND, {});
    {
        // The user who saved the file, padded with spaces to 112 bytes.
        QString user = QString::fromLocal8Bit(qgetenv("USER"));
        if (user.isEmpty())
            user = QString::fromLocal8Bit(qgetenv("USERNAME"));
        user = user.left(54);
        const size_t at = out.begin(rWRITEACCESS);
        unicodeString(out, user, false);
        while (out.pos() - at - 4 < 112)
            out.u8(0x20);
        out.end(at);
    }
    out.record(rCODEPAGE, {0x04B0});  // UTF-16
    out.record(rDSF, {0});
    {
        const size_t at = out.begin(rTABID);
        for (size_t i = 0; i < plans.size(); ++i)
            out.u16(quint16(i + 1));
        out.end(at);
    }
    out.record(rFNGROUPCOUNT, {0x000E});
    out.record(rWINDOWPROTECT, {0});
    out.record(rPROTECT, {0});
    out.record(rPASSWORD, {0});
    out.record(rPROT4REV, {0});
    out.record(rPROT4REVPASS, {0});
    out.record(rWINDOW1, {0x0168, 0x001E, 0x3A5C, 0x23BE, 0x0038, 0, 0, 1, 0x0258});
    out.record(rBACKUP, {0});
    out.record(rHIDEOBJ, {0});
    out.record(rDATEMODE, {0});  // dates count from 1900
    out.record(rPRECISION, {1});
    out.record(rREFRESHALL, {0});
    out.record(rBOOKBOOL, {0});
    for (int i = 0; i < 5; ++i)  // fonts 0-3 and 5: index 4 does not exist in this format
        font(out);
    for (const FormatRecord& f : formatRecords) {
        const size_t at = out.begin(rFORMAT);
        out.u16(f.code);
        unicodeString(out, f.text, false);
        out.end(at);
    }
    for (int i = 0; i < 15; ++i) {
        const quint16 fontIndex = (i == 1 || i == 2) ? 1 : (i == 3 || i == 4) ? 2 : 0;
        xf(out, fontIndex, 0, true, i == 0 ? 0x00 : 0xF4);
    }
    xf(out, 0, 0, false, 0x00);
    for (quint16 code : cellXfFormats)
        xf(out, 0, code, false, 0x04);  // differs from the style in its number format only
    {
        const size_t at = out.begin(rSTYLE);
        out.u16(0x8000);  // built-in style on XF 0
        out.u8(0);        // "Normal"
        out.u8(0xFF);
        out.end(at);
    }
    out.record(rUSESELFS, {1});
    std::vector<size_t> sheetOffsets;
    for (const SheetPlan& plan : plans) {
        const size_t at = out.begin(rBOUNDSHEET);
        sheetOffsets.push_back(out.pos());
        out.u32(0);  // the sheet's BOF, patched below
        out.u8(0);   // visible
        out.u8(0);   // worksheet
        unicodeString(out, plan.sheet->name.left(31), true);
        out.end(at);
    }
    out.record(rCOUNTRY, {1, 1});
    sst.write(out);
    out.record(rEOF, {});

    for (size_t i = 0; i < plans.size(); ++i) {
        out.patch32(sheetOffsets[i], quint32(out.pos()));
        writeSheet(out, plans[i], xfOf);
    }
    return out.take();
}

} // namespace ax
