// SPDX-License-Identifier: MIT
#include "reportdescriptor.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace hidraw {

namespace {

struct Globals
{
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

enum Kind { Input, Output, Feature, KindCount };

constexpr size_t kMaxPushDepth = 64; // bounds the stack a hostile descriptor can build

using Bits = std::map<uint32_t, uint64_t>; // per report ID

// HIDP_CAPS length: the largest report plus the ID byte; 0 without any report of the kind.
uint16_t capsLength(const Bits& bits)
{
    uint64_t largest = 0;
    bool any = false;
    for (const auto& report : bits) {
        if (!report.second)
            continue;
        any = true;
        largest = std::max<uint64_t>(largest, (report.second + 7) / 8);
    }
    return any ? uint16_t(largest + 1) : 0;
}

std::map<uint8_t, uint16_t> bytesPerId(const Bits& bits)
{
    std::map<uint8_t, uint16_t> bytes;
    for (const auto& report : bits)
        if (report.second)
            bytes[uint8_t(report.first)] = uint16_t((report.second + 7) / 8);
    return bytes;
}

} // namespace

bool parseReportDescriptor(const uint8_t* data, size_t size, ReportSummary* out)
{
    *out = ReportSummary();
    ReportSummary result; // handed out only whole
    ReportSummary* summary = &result;
    if (!data)
        return false;
    Globals globals;
    std::vector<Globals> stack;
    Bits bits[KindCount];
    std::vector<std::array<Bits, KindCount>> collectionBits; // per top-level collection
    bool insideTopLevel = false;
    uint32_t firstUsage = 0;
    bool haveUsage = false;
    bool extendedUsage = false; // a four-byte usage names its own page
    bool topLevelSeen = false;
    int depth = 0;
    bool numbered = false;

    size_t at = 0;
    while (at < size) {
        const uint8_t prefix = data[at++];
        if (prefix == 0xFE) { // long item: size, tag, data; no long items are defined
            if (at + 2 > size)
                return false;
            const size_t length = data[at];
            at += 2;
            if (length > size - at)
                return false;
            at += length;
            continue;
        }
        const size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (length > size - at)
            return false;
        uint32_t value = 0;
        for (size_t i = 0; i < length; ++i)
            value |= uint32_t(data[at + i]) << (8 * i);
        at += length;
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;

        if (type == 0) { // main
            int kind = -1;
            if (tag == 0x8)
                kind = Input;
            else if (tag == 0x9)
                kind = Output;
            else if (tag == 0xB)
                kind = Feature;
            if (kind >= 0) {
                const uint64_t added = uint64_t(globals.reportSize) * globals.reportCount;
                uint64_t& total = bits[kind][globals.reportId];
                total += added;
                if (total > 65534ull * 8) // the ID byte must still fit in a USHORT length
                    return false;
                if (insideTopLevel)
                    collectionBits.back()[kind][globals.reportId] += added;
            } else if (tag == 0xA) { // collection
                if (depth == 0) {
                    CollectionSummary collection;
                    collection.usagePage = uint16_t(extendedUsage ? firstUsage >> 16 : globals.usagePage);
                    collection.usage = uint16_t(firstUsage);
                    if (!topLevelSeen) {
                        topLevelSeen = true;
                        summary->usagePage = collection.usagePage;
                        summary->usage = collection.usage;
                    }
                    summary->collections.push_back(collection);
                    collectionBits.emplace_back();
                    insideTopLevel = true;
                }
                ++depth;
            } else if (tag == 0xC) { // end collection
                if (depth == 0)
                    return false;
                if (--depth == 0)
                    insideTopLevel = false;
            }
            haveUsage = extendedUsage = false;
            firstUsage = 0;
        } else if (type == 1) { // global
            switch (tag) {
            case 0x0:
                globals.usagePage = value;
                break;
            case 0x7:
                globals.reportSize = value;
                break;
            case 0x8:
                if (value > 0xFF) // the ID travels in one byte
                    return false;
                globals.reportId = value;
                numbered = true;
                break;
            case 0x9:
                globals.reportCount = value;
                break;
            case 0xA:
                if (stack.size() >= kMaxPushDepth)
                    return false;
                stack.push_back(globals);
                break;
            case 0xB:
                if (stack.empty())
                    return false;
                globals = stack.back();
                stack.pop_back();
                break;
            default:
                break;
            }
        } else if (type == 2) { // local
            if (tag == 0x0 && !haveUsage) {
                haveUsage = true;
                extendedUsage = length == 4;
                firstUsage = extendedUsage ? value : (value & 0xFFFF);
            }
        }
    }
    if (!topLevelSeen || depth != 0)
        return false;

    summary->inputLength = capsLength(bits[Input]);
    summary->outputLength = capsLength(bits[Output]);
    summary->featureLength = capsLength(bits[Feature]);
    for (size_t i = 0; i < summary->collections.size(); ++i) {
        CollectionSummary& collection = summary->collections[i];
        const auto& own = collectionBits[i];
        collection.inputLength = capsLength(own[Input]);
        collection.outputLength = capsLength(own[Output]);
        collection.featureLength = capsLength(own[Feature]);
        collection.inputBytes = bytesPerId(own[Input]);
        collection.outputBytes = bytesPerId(own[Output]);
        collection.featureBytes = bytesPerId(own[Feature]);
    }
    summary->numbered = numbered;
    *out = result;
    return true;
}

} // namespace hidraw
