// SPDX-License-Identifier: MIT
#include "sim/capture.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// Reads a field of fixed width without sign or spaces. The bounds test comes first, and *value is
// left alone on failure.
bool digits(const std::string& s, size_t at, size_t count, int* value)
{
    if (at + count > s.size())
        return false;
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    *value = v;
    return true;
}

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so a leap day falls at the end and needs no special case.
    // 2027-01-03 becomes year 2026, day 308 counted from 0, and the result is 20821.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first: January of year 0 is
    // -1 here and belongs to era -1.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Returns -1 for anything but a hex digit, which parse() uses to refuse a byte.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Also removes the carriage return that getline() leaves on lines ending in CR LF.
std::string trimmed(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

} // namespace

bool parseIsoTime(const std::string& t, int64_t* utcMs)
{
    // YYYY-MM-DDTHH:MM:SS.mmm then Z or ±HH:MM
    int y, mo, d, h, mi, s, ms;
    // The length test has to stay first, as it makes the fixed positions up to 23 valid to read.
    if (t.size() < 24 || !digits(t, 0, 4, &y) || t[4] != '-' || !digits(t, 5, 2, &mo) || t[7] != '-'
        || !digits(t, 8, 2, &d) || t[10] != 'T' || !digits(t, 11, 2, &h) || t[13] != ':' || !digits(t, 14, 2, &mi)
        || t[16] != ':' || !digits(t, 17, 2, &s) || t[19] != '.' || !digits(t, 20, 3, &ms))
        return false;
    // Second 60 is let through for leap seconds and simply runs into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return false;
    int offset = 0;
    if (t.size() == 24 && t[23] == 'Z') {
        offset = 0;
    } else {
        int oh, om;
        if (t.size() != 29 || (t[23] != '+' && t[23] != '-') || !digits(t, 24, 2, &oh) || t[26] != ':'
            || !digits(t, 27, 2, &om) || oh > 23 || om > 59)
            return false;
        // Positive east of UTC and subtracted below: 2027-01-03T12:40:01.123+01:00 is 11:40:01.123
        // UTC, or 1798976401123.
        offset = (oh * 60 + om) * 60 * (t[23] == '-' ? -1 : 1);
    }
    const int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    const int64_t local = ((days * 24 + h) * 60 + mi) * 60 + s;
    *utcMs = (local - offset) * 1000 + ms;
    return true;
}

// Works in two passes: the first reads and checks the lines, the second groups them into
// exchanges. The first bad line ends it with null.
std::shared_ptr<const Capture> Capture::parse(const std::string& text, std::string* error)
{
    auto capture = std::make_shared<Capture>();
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    // Captures number by reference, so the message names the line being read at that moment.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "line " + std::to_string(number) + ": " + why;
        return nullptr;
    };
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = trimmed(raw);
        if (line.empty())
            continue;
        if (line[0] == '#') {
            const std::string body = trimmed(line.substr(1));
            const size_t colon = body.find(':');
            if (colon != std::string::npos) {
                const std::string key = trimmed(body.substr(0, colon));
                const std::string value = trimmed(body.substr(colon + 1));
                // Takes the first word of the value: "Uartbridge rev 2" gives "Uartbridge".
                // Comment lines with other keys or no colon are skipped.
                if (key == "cable")
                    capture->cableKind = value.substr(0, value.find(' '));
                else if (key == "serial")
                    capture->serial = value;
            }
            continue;
        }
        std::istringstream words(line);
        std::string time, direction, byte;
        words >> time >> direction;
        Line l;
        if (!parseIsoTime(time, &l.utcMs))
            return fail("\"" + time + "\" is not a time like 2027-01-03T12:40:01.123+01:00");
        if (direction == "out")
            l.out = true;
        else if (direction != "in")
            return fail("the direction is \"" + direction + "\", not in or out");
        while (words >> byte) {
            // A byte is exactly two digits: "A5" gives 10 and 5, hence 165, while "5" and "0xA5"
            // are refused.
            const int hi = byte.size() == 2 ? hexValue(byte[0]) : -1;
            const int lo = byte.size() == 2 ? hexValue(byte[1]) : -1;
            if (hi < 0 || lo < 0)
                return fail("\"" + byte + "\" is not a byte in hex");
            l.bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        if (l.bytes.empty())
            return fail("a frame without bytes");
        capture->lines.push_back(std::move(l));
    }
    if (capture->lines.empty()) {
        number = 0;
        return fail("no frames in the capture");
    }
    // An out line opens an exchange and the in lines after it become its answers: out, in, in, out
    // gives two exchanges, with two answers and none.
    for (const Line& l : capture->lines) {
        if (l.out) {
            Exchange e;
            e.command = l.bytes;
            e.commandMs = l.utcMs;
            capture->exchanges.push_back(std::move(e));
        } else {
            // Answers before the first command still need an exchange, so they get one with an
            // empty command and the first answer's time.
            if (capture->exchanges.empty())
                capture->exchanges.push_back(Exchange{{}, l.utcMs, {}});
            capture->exchanges.back().answers.push_back(l);
        }
    }
    return capture;
}

std::shared_ptr<const Capture> Capture::load(const std::string& path, std::string* error)
{
    // Opened in binary, so line ends arrive unchanged and parse() trims them.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error)
            *error = "cannot read the capture " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string why;
    auto capture = parse(text.str(), &why);
    // Puts the path before the line message from parse(), which knows nothing of files.
    if (!capture && error)
        *error = "the capture " + path + " is not readable: " + why;
    return capture;
}

} // namespace sim
