// SPDX-License-Identifier: MIT
// Arbitrary byte chunks into MyDmm::slotSerialDeviceRead on a driver with no link.
// Input: [flags] then chunks, each [length byte][that many bytes].
#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>

#include "dmmdata.h"
#include "mydmm.h"

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_serial_read";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        qInstallMessageHandler(quiet);
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
    if (size == 0)
        return 0;

    MyDmm dmm(nullptr, nullptr);
    int shown = 0;
    QObject::connect(&dmm, &Dmm::display, [&shown](const DmmData* d) {
        ++shown;
        delete d;
    });
    dmm.setSampleRate((data[0] & 1) ? 0 : 1000);
    if (data[0] & 2)
        dmm.setModel(QStringLiteral("QM-E"));

    size_t pos = 1;
    while (pos < size) {
        const size_t len = qMin<size_t>(data[pos], size - pos - 1);
        ++pos;
        // A copy of just this chunk, so that ASan sees any read past it.
        uint8_t* chunk = static_cast<uint8_t*>(malloc(len ? len : 1));
        memcpy(chunk, data + pos, len);
        dmm.slotSerialDeviceRead(chunk, int(len));
        free(chunk);
        pos += len;
        if (dmm.bufferedBytes() > MyDmm::MaxPendingBytes)
            abort();
    }
    if (!(data[0] & 1) && shown > 1)
        abort(); // no timer runs: only the first decodable frame may be shown
    return 0;
}
