// SPDX-License-Identifier: MIT
// Any bytes a device may claim as its report descriptor: the parser never reads past them,
// and what it accepts is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <utility>

#include "reportdescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    hidraw::ReportSummary summary;
    const bool ok = hidraw::parseReportDescriptor(data, size, &summary);
    if (!ok && (summary.inputLength || summary.outputLength || summary.featureLength || !summary.collections.empty()))
        std::abort(); // a refused descriptor leaves nothing behind
    if (ok && summary.collections.empty())
        std::abort(); // accepted only with a top-level collection
    // A report of a kind is at least its ID byte and one byte of data.
    for (uint16_t length : {summary.inputLength, summary.outputLength, summary.featureLength})
        if (length == 1)
            std::abort();
    // A collection's reports are the device's too: never longer than the device's, and each
    // report with its ID byte fits its collection's length.
    for (const hidraw::CollectionSummary& c : summary.collections) {
        const std::pair<uint16_t, uint16_t> kinds[] = {{c.inputLength, summary.inputLength},
                                                       {c.outputLength, summary.outputLength},
                                                       {c.featureLength, summary.featureLength}};
        for (const auto& kind : kinds)
            if (kind.first > kind.second || kind.first == 1)
                std::abort();
        const std::pair<const std::map<uint8_t, uint16_t>*, uint16_t> reports[] = {
            {&c.inputBytes, c.inputLength}, {&c.outputBytes, c.outputLength}, {&c.featureBytes, c.featureLength}};
        for (const auto& kind : reports)
            for (const auto& report : *kind.first)
                if (report.second == 0 || report.second + 1 > kind.second)
                    std::abort();
    }
    return 0;
}
