#include "xlsfile.h"
#include "sheetmodel.h"

#include <QSaveFile>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>

namespace ax {

QByteArray buildCompoundFile(const QByteArray& workbookStream, QString* error)
{
    GsfOutput* sink = gsf_output_memory_new();
    GsfOutfile* root = gsf_outfile_msole_new(sink);
    if (!root) {
        g_object_unref(sink);
        *error = QStringLiteral("The compound file could not be started.");
        return QByteArray();
    }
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
    ok = gsf_output_close(GSF_OUTPUT(root)) && ok;
    g_object_unref(root);

    QByteArray file;
    if (ok) {
        const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
        file = QByteArray(reinterpret_cast<const char*>(bytes), int(gsf_output_size(sink)));
    } else {
        *error = QStringLiteral("The compound file could not be written.");
    }
    if (!gsf_output_is_closed(sink))  // closing the compound file normally closes its sink
        gsf_output_close(sink);
    g_object_unref(sink);
    return file;
}

bool writeXlsFile(const WorkbookData& book, const QString& path, QString* error)
{
    const QByteArray stream = buildBiff8Stream(book, error);
    if (stream.isEmpty())
        return false;
    const QByteArray file = buildCompoundFile(stream, error);
    if (file.isEmpty())
        return false;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size() || !out.commit()) {
        *error = QStringLiteral("\"%1\" cannot be written: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}

} // namespace ax
