// Any bytes a device may claim as its report descriptor: the parser never reads past them,
// and what it accepts is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "reportdescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    hidraw::ReportSummary summary;
    const bool ok = hidraw::parseReportDescriptor(data, size, &summary);
    if (!ok && (summary.inputLength || summary.outputLength || summary.featureLength))
        std::abort(); // a refused descriptor leaves nothing behind
    // A report of a kind is at least its ID byte and one byte of data.
    for (uint16_t length : {summary.inputLength, summary.outputLength, summary.featureLength})
        if (length == 1)
            std::abort();
    return 0;
}
