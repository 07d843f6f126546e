// What Windows' HID parser derives from a report descriptor, for the fields the bus needs.
// Pure: the bytes come from the device, so nothing here trusts them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hidraw {

struct ReportSummary
{
    // HIDP_CAPS byte lengths: the largest report of each kind plus the report ID byte; 0 when
    // the descriptor has no report of that kind.
    uint16_t inputLength = 0;
    uint16_t outputLength = 0;
    uint16_t featureLength = 0;
    // The first top-level collection.
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    bool numbered = false; // reports carry an ID byte on the wire
};

// False for a descriptor Windows would not accept: a cut item, no top-level collection, a
// collection left open or closed twice, Pop without Push, or a report longer than 65535 bytes.
bool parseReportDescriptor(const uint8_t* data, size_t size, ReportSummary* summary);

} // namespace hidraw
