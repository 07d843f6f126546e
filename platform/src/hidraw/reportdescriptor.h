// SPDX-License-Identifier: MIT
// What Windows' HID parser derives from a report descriptor, for the fields the bus needs.
// Pure: the bytes come from the device, so nothing here trusts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace hidraw {

// One top-level collection: what Windows lists as an interface of its own.
struct CollectionSummary
{
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    // HIDP_CAPS byte lengths of this collection's reports, as below.
    uint16_t inputLength = 0;
    uint16_t outputLength = 0;
    uint16_t featureLength = 0;
    // Each report's own byte count without the ID byte, by report ID (0 without IDs).
    std::map<uint8_t, uint16_t> inputBytes;
    std::map<uint8_t, uint16_t> outputBytes;
    std::map<uint8_t, uint16_t> featureBytes;
};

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
    // Every top-level collection in order, with the reports declared inside it.
    std::vector<CollectionSummary> collections;
};

// False for a descriptor Windows would not accept: a cut item, no top-level collection, a
// collection left open or closed twice, Pop without Push, a report ID above 255, or a report
// longer than 65535 bytes.
bool parseReportDescriptor(const uint8_t* data, size_t size, ReportSummary* summary);

} // namespace hidraw
