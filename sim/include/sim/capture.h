// SPDX-License-Identifier: MIT
// A wire capture read back: the frames a program exchanged with its meter, as the programs
// write them ("Save wire capture…", meterview-log --capture), for a cable that replays them.
//
//   # meterview wire capture
//   # cable: CH9329
//   2027-01-03T12:40:01.123+01:00 out AB CD 03 5E 01 D9
//   2027-01-03T12:40:01.160+01:00 in AB CD 10 02 30 ...
//
// A line is an ISO 8601 time with milliseconds and offset, "out" (PC to meter) or "in" (meter
// to PC), and the frame's bytes in hex. Lines starting with '#' are comments; "# cable: KIND"
// and "# serial: TEXT" say which cable it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/meter.h"

namespace sim {

struct SIM_EXPORT Capture
{
    struct Line {
        int64_t utcMs = 0;
        bool out = false;
        std::vector<uint8_t> bytes;
    };
    // One command the PC sent, and what the meter sent after it until the next command.
    struct Exchange {
        std::vector<uint8_t> command; // empty for what came before the first command
        int64_t commandMs = 0;
        std::vector<Line> answers;
    };

    std::vector<Line> lines;
    std::vector<Exchange> exchanges;
    std::string cableKind; // "CH9329", "Uartbridge" or empty
    std::string serial;

    // Null with error set ("LINE: what is wrong") when the text is not a capture.
    static std::shared_ptr<const Capture> parse(const std::string& text, std::string* error);
    static std::shared_ptr<const Capture> load(const std::string& path, std::string* error);
};

// "2027-01-03T12:40:01.123+01:00" (or "…Z") to milliseconds since 1970 UTC; false when malformed.
SIM_EXPORT bool parseIsoTime(const std::string& text, int64_t* utcMs);

} // namespace sim
