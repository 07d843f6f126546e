// SPDX-License-Identifier: MIT
#include "xlsfile.h"
#include "sheetmodel.h"

#include <QFile>
#include <QSaveFile>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace ax {

namespace {

// Writes the compound file holding the stream onto the sink; false when any part fails.
bool writeCompoundFile(GsfOutput* sink, const QByteArray& workbookStream)
{
    GsfOutfile* root = gsf_outfile_msole_new(sink);
    if (!root)
        return false;
    // The class of a workbook's root storage, as spreadsheet applications mark it.
    static const guint8 workbookClass[16] = {0x20, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root), workbookClass);

    bool ok = false;
    GsfOutput* stream = gsf_outfile_new_child(root, "Workbook", FALSE);
    if (stream) {
        ok = gsf_output_write(stream, size_t(workbookStream.size()),
                              reinterpret_cast<const guint8*>(workbookStream.constData()));
        ok = gsf_output_close(stream) && ok;
        g_object_unref(stream);
    }
    ok = gsf_output_close(GSF_OUTPUT(root)) && ok;  // also closes the sink
    g_object_unref(root);
    return ok;
}

} // namespace

QByteArray buildCompoundFile(const QByteArray& workbookStream, QString* error)
{
    GsfOutput* sink = gsf_output_memory_new();
    QByteArray file;
    if (writeCompoundFile(sink, workbookStream)) {
        const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
        file = QByteArray(reinterpret_cast<const char*>(bytes), int(gsf_output_size(sink)));
    } else {
        *error = QStringLiteral("The compound file could not be written.");
    }
    if (!gsf_output_is_closed(sink))
        gsf_output_close(sink);
    g_object_unref(sink);
    return file;
}

bool writeXlsFile(const WorkbookData& book, const QString& path, QString* error)
{
    const QByteArray stream = buildBiff8Stream(book, error);
    if (stream.isEmpty())
        return false;
    // QSaveFile writes beside the target and replaces it only on commit (after a sync), so a
    // failure leaves an existing file as it was. The compound file goes straight into it.
    QSaveFile out(path);
    FILE* file = nullptr;
    if (out.open(QIODevice::WriteOnly)) {
        const int fd = ::dup(out.handle());
        file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
        if (!file && fd >= 0)
            ::close(fd);
    }
    if (!file) {
        *error = QStringLiteral("\"%1\" cannot be written: %2").arg(path, out.errorString());
        return false;
    }
    GsfOutput* sink = gsf_output_stdio_new_FILE(QFile::encodeName(path).constData(), file, TRUE);
    bool ok = sink && writeCompoundFile(sink, stream);
    if (sink)
        g_object_unref(sink);
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        out.cancelWriting();
        *error = QStringLiteral("\"%1\" cannot be written.").arg(path);
        return false;
    }
    if (!out.commit()) {
        *error = QStringLiteral("\"%1\" cannot be written: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}

} // namespace ax
