// SPDX-License-Identifier: MIT
// Any bytes as a frame: decodeFrame returns null or a reading and never reads past the end.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "dmmdata.h"
#include "framedecoder.h"
#include "framebuilder.h"
#include "modetable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static testframes::ModeTables tables;
    const ModeTable& t1 = tables.t1;
    const ModeTable& t2 = tables.t2;
    // A deep copy, so that ASan sees reads past the input's end.
    const QByteArray frame(reinterpret_cast<const char*>(data), int(size));
    for (const ModeTable* table : {&t1, &t2}) {
        const int state = overloadState(frame);
        if (state < 0 || state > 2)
            abort();
        DmmData* d = decodeFrame(frame, *table);
        if (d) {
            if (size < 17 || !d->modeEntry() || d->overload() < -1 || d->overload() > 1)
                abort();
            if (d->modeEntry()->modeByte() != data[3] || d->modeEntry()->rangeByte() != data[4])
                abort();
        }
        delete d;
    }
    return 0;
}
