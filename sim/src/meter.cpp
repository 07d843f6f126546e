// SPDX-License-Identifier: MIT
#include "sim/meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim/capture.h"

namespace sim {

// One range as the meter's firmware knows it: the full-scale number in the range's prefix
// (for temperatures the lower limit, with the upper limit beside it) and the display format.
struct Meter::Range {
    int fullScale = 0;
    int upper = 0;      // temperatures only
    int exponent = 0;   // power of ten of the prefix
    int decimals = 0;
    double limit = 0;   // largest value the display shows in this range
};

namespace {

constexpr int kModes = 26;

// The ranges of each function, by variant, in range-byte order. "9K" is 9 with kilo,
// "-40:300" a temperature range from -40 to 300.
const char* const kRangeText[kModes][2] = {
    {"6 60 600 1000", "2 22 220 1000"},                           // ACV
    {"60m 600m", "220m"},                                         // ACmV
    {"6 60 600 1000", "2 22 220 1000"},                           // DCV
    {"60m 600m", "220m"},                                         // DCmV
    {"99 999 9K 99K 999K 9M", "22 220 2K 22K 220K 2M 22M 220M"},  // FREQ
    {"999", "999"},                                               // Duty Cycle
    {"600 6K 60K 600K 6M 60M", "220 2K 22K 220K 2M 22M 220M"},    // RES
    {"600", "200"},                                               // Short-Circuit
    {"6", "2"},                                                   // Diode
    {"60n 600n 6u 60u 600u 6m 60m", "22n 220n 2u 22u 220u 2m 22m 220m"}, // CAP
    {"-40:300 300:1000", "-40:300 300:1000"},                     // Celsius ℃
    {"-40:572 572:1832", "-40:572 572:1832"},                     // Celsius ℉
    {"600u 6000u", "220u 2200u"},                                 // DCuA
    {"600u 6000u", "220u 2200u"},                                 // ACuA
    {"60m 600m", "22m 220m"},                                     // DCmA
    {"60m 600m", "22m 220m"},                                     // ACmA
    {"6 10", "2 22"},                                             // DCA
    {"6 10", "2 22"},                                             // ACA
    {"6000", "6000"},                                             // hFE
    {"6000", "6000"},                                             // Live
    {"6000 6000", "6000 6000"},                                   // NCV
    {"600 1000", "600 1000"},                                     // LozV
    {"99 999 9K 99K 999K 9M", "99 999 9K 99K 999K 9M"},           // FREQ (Hz key)
    {"999", "999"},                                               // Duty Cycle (Hz key)
    {"", "2 22 220 1000"},                                        // LPF
    {"", "2 22 220 1000"},                                        // AC+DC
};

// Where the signal starts, in base units: something each function plausibly measures.
const double kDefaultInput[kModes] = {
    230.0, 0.1234, 12.34, -0.1234, 50.0, 50.0, 12340.0, 0.5, 0.583, 4.7e-6,
    23.5, 74.3, 123.4e-6, 45.6e-6, 0.01234, 0.02345, 1.234, 0.987, 123.0, 0.0,
    0.0, 230.0, 50.0, 50.0, 230.0, 230.0,
};

// Functions the Select button steps through, one group per dial position.
const std::vector<std::vector<uint8_t>> kSelectGroups[2] = {
    {{mode::DCV, mode::ACV}, {mode::DCmV, mode::ACmV}, {mode::RES, mode::Short, mode::Diode, mode::CAP},
     {mode::FREQ, mode::Duty}, {mode::TempC, mode::TempF}, {mode::DCuA, mode::ACuA},
     {mode::DCmA, mode::ACmA}, {mode::DCA, mode::ACA}, {mode::NCV, mode::Live}},
    {{mode::DCV, mode::ACV, mode::LPF, mode::ACDC}, {mode::DCmV, mode::ACmV},
     {mode::RES, mode::Short, mode::Diode, mode::CAP}, {mode::FREQ, mode::Duty},
     {mode::TempC, mode::TempF}, {mode::DCuA, mode::ACuA}, {mode::DCmA, mode::ACmA},
     {mode::DCA, mode::ACA}, {mode::NCV, mode::Live}},
};

bool isAc(uint8_t m)
{
    switch (m) {
    case mode::ACV: case mode::ACmV: case mode::ACuA: case mode::ACmA: case mode::ACA:
    case mode::LozV: case mode::LPF: case mode::ACDC:
        return true;
    default:
        return false;
    }
}

bool isCount(uint8_t m) { return m == mode::hFE || m == mode::Live || m == mode::NCV; }
bool isTemperature(uint8_t m) { return m == mode::TempC || m == mode::TempF; }

// Functions from which the Hz key switches to frequency and duty cycle.
bool hasHzKey(uint8_t m)
{
    return m <= mode::DCmV || (m >= mode::DCuA && m <= mode::ACA) || m == mode::LozV || m == mode::LPF;
}

int integerDigits(int n)
{
    n = std::abs(n);
    int digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

int prefixExponent(char c)
{
    switch (c) {
    case 'n': return -9;
    case 'u': return -6;
    case 'm': return -3;
    case 'K': return 3;
    case 'M': return 6;
    default: return 0;
    }
}

std::vector<Meter::Range> parseRanges(const char* text, uint8_t m, int displayDigits);

} // namespace

std::vector<uint8_t> frame(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> f;
    f.reserve(payload.size() + 5);
    f.push_back(0xAB);
    f.push_back(0xCD);
    f.push_back(static_cast<uint8_t>(payload.size() + 2));
    for (uint8_t b : payload)
        f.push_back(b);
    uint16_t sum = 0;
    for (uint8_t b : f)
        sum = static_cast<uint16_t>(sum + b);
    f.push_back(static_cast<uint8_t>(sum >> 8));
    f.push_back(static_cast<uint8_t>(sum & 0xFF));
    return f;
}

namespace {

std::vector<Meter::Range> parseRanges(const char* text, uint8_t m, int displayDigits)
{
    std::vector<Meter::Range> ranges;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        Meter::Range r;
        char* end = nullptr;
        r.fullScale = static_cast<int>(std::strtol(word.c_str(), &end, 10));
        if (*end == ':') {
            r.upper = static_cast<int>(std::strtol(end + 1, &end, 10));
        } else if (*end) {
            r.exponent = prefixExponent(*end);
        }
        const int top = isTemperature(m) ? r.upper : r.fullScale;
        r.decimals = isCount(m) ? 0 : std::max(0, displayDigits - integerDigits(top));
        const double lsb = std::pow(10.0, -r.decimals);
        // 99, 999 and 9 K ranges run up to the last digit; 6, 60, 600 … to their number.
        const int lead = top / static_cast<int>(std::pow(10, integerDigits(top) - 1));
        r.limit = (lead == 9 && !isTemperature(m)) ? top + 1 - lsb : top;
        ranges.push_back(r);
    }
    return ranges;
}

// One table of ranges per variant, built once.
struct RangeTables {
    std::vector<Meter::Range> modes[2][kModes];
    RangeTables()
    {
        for (int v = 0; v < 2; ++v)
            for (int m = 0; m < kModes; ++m)
                modes[v][m] = parseRanges(kRangeText[m][v], static_cast<uint8_t>(m), v == 0 ? 4 : 5);
    }
};

const RangeTables& rangeTables()
{
    static const RangeTables tables;
    return tables;
}

} // namespace

Meter::Meter(Variant variant, uint32_t seed) : m_variant(variant), m_random(seed)
{
    std::copy(std::begin(kDefaultInput), std::end(kDefaultInput), std::begin(m_inputs));
    std::lock_guard<std::mutex> lock(m_mutex);
    updateDisplayLocked(m_inputs[m_state.function]);
}

Meter::~Meter() = default;

const std::vector<Meter::Range>& Meter::rangesOf(uint8_t modeByte) const
{
    return rangeTables().modes[m_variant == Variant::First ? 0 : 1][modeByte];
}

bool Meter::hasFunction(uint8_t modeByte) const
{
    return modeByte < kModes && !rangesOf(modeByte).empty();
}

std::vector<uint8_t> Meter::nextCommandLocked()
{
    for (;;) {
        // Resynchronise on the next AB CD.
        size_t start = 0;
        while (start < m_rx.size() && m_rx[start] != 0xAB)
            ++start;
        m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(start));
        if (m_rx.size() < 3)
            break;
        if (m_rx[1] != 0xCD) {
            m_rx.erase(m_rx.begin());
            continue;
        }
        // Commands carry one byte; any other length is noise, not a frame to wait for.
        const size_t total = size_t(m_rx[2]) + 3;
        if (m_rx[2] != 3) {
            m_rx.erase(m_rx.begin());
            continue;
        }
        if (m_rx.size() < total)
            break;
        uint16_t sum = 0;
        for (size_t i = 0; i + 2 < total; ++i)
            sum = static_cast<uint16_t>(sum + m_rx[i]);
        const uint16_t got = static_cast<uint16_t>(m_rx[total - 2] << 8 | m_rx[total - 1]);
        if (sum != got) {
            m_rx.erase(m_rx.begin());
            continue;
        }
        std::vector<uint8_t> command(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(total));
        m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(total));
        m_lastCommands.push_back(command[3]);
        if (m_lastCommands.size() > 64)
            m_lastCommands.erase(m_lastCommands.begin());
        return command;
    }
    // A lone stray byte run must not grow without bound.
    if (m_rx.size() > 512)
        m_rx.clear();
    return {};
}

std::vector<uint8_t> Meter::answerLocked(uint8_t command)
{
    std::vector<uint8_t> answer;
    if (command == cmd::Poll) {
        answer = measurementFrameLocked();
        ++m_polls;
    } else if (pressLocked(command)) {
        answer = frame({0xFF, command});
        ++m_acks;
    } else {
        return {}; // not a button of this meter
    }
    if (m_silent)
        return {};
    return decorateLocked(std::move(answer));
}

std::vector<uint8_t> Meter::receive(const uint8_t* data, size_t length)
{
    std::vector<uint8_t> out;
    for (Answer& a : receiveTimed(data, length))
        out.insert(out.end(), a.bytes.begin(), a.bytes.end());
    return out;
}

std::vector<Meter::Answer> Meter::receiveTimed(const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rx.insert(m_rx.end(), data, data + length);
    std::vector<Answer> out;
    for (std::vector<uint8_t> command = nextCommandLocked(); !command.empty(); command = nextCommandLocked()) {
        if (m_replay) {
            replayLocked(command, &out);
            continue;
        }
        std::vector<uint8_t> answer = answerLocked(command[3]);
        if (answer.empty())
            continue;
        if (out.empty())
            out.push_back(Answer{m_responseDelay, {}});
        out.back().bytes.insert(out.back().bytes.end(), answer.begin(), answer.end());
    }
    return out;
}

void Meter::setReplay(std::shared_ptr<const Capture> capture, double speed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replay = std::move(capture);
    m_replaySpeed = speed > 0 ? speed : 1.0;
    m_replayNext = 0;
    m_replayUsed.clear();
    m_replayStarted = false;
}

bool Meter::replayFinished() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_replay && m_replayNext >= m_replay->exchanges.size();
}

void Meter::replayLocked(const std::vector<uint8_t>& command, std::vector<Answer>* out)
{
    const auto now = std::chrono::steady_clock::now();
    const auto& exchanges = m_replay->exchanges;
    std::vector<const Capture::Line*> answers;
    if (!m_replayStarted) {
        // The first command of the PC stands for the first one recorded; what the meter sent
        // before that comes with its answer.
        m_replayStarted = true;
        m_replayStart = now;
        m_replayOrigin = m_replay->lines.front().utcMs;
        if (!exchanges.empty() && exchanges.front().command.empty()) {
            for (const Capture::Line& l : exchanges.front().answers)
                answers.push_back(&l);
            m_replayNext = 1;
        }
        if (m_replayNext < exchanges.size())
            m_replayOrigin = exchanges[m_replayNext].commandMs;
    }
    // The next recorded exchange for the same command: a recorded button press the PC does not
    // make now is passed over, and answers when the PC makes it later (its moment has passed:
    // at once); a command never recorded stays unanswered, as by a meter that does not know it.
    m_replayUsed.resize(exchanges.size(), false);
    size_t k = m_replayNext;
    while (k < exchanges.size() && exchanges[k].command != command)
        ++k;
    if (k < exchanges.size()) {
        m_replayNext = k + 1;
    } else {
        k = 0;
        while (k < m_replayNext && (m_replayUsed[k] || exchanges[k].command != command))
            ++k;
        if (k == m_replayNext)
            k = exchanges.size();
    }
    if (k < exchanges.size()) {
        m_replayUsed[k] = true;
        for (const Capture::Line& l : exchanges[k].answers)
            answers.push_back(&l);
    }
    for (const Capture::Line* l : answers) {
        // Each frame at its recorded moment after the first command, sped up, never before now.
        const double sinceOrigin = double(l->utcMs - m_replayOrigin) / m_replaySpeed;
        const auto due = m_replayStart + std::chrono::microseconds(static_cast<int64_t>(sinceOrigin * 1000.0));
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
        out->push_back(Answer{static_cast<unsigned>(std::max<int64_t>(0, wait)), l->bytes});
    }
}

std::vector<uint8_t> Meter::decorateLocked(std::vector<uint8_t> answer)
{
    if (m_brokenChecksum)
        answer.back() = static_cast<uint8_t>(answer.back() + 1);
    if (m_noise) {
        std::uniform_int_distribution<int> count(1, 3), value(0, 0xAA);
        std::vector<uint8_t> noisy(static_cast<size_t>(count(m_random)));
        for (uint8_t& b : noisy)
            b = static_cast<uint8_t>(value(m_random));
        noisy.insert(noisy.end(), answer.begin(), answer.end());
        answer = std::move(noisy);
    }
    return answer;
}

std::vector<uint8_t> Meter::measurementFrame()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return measurementFrameLocked();
}

double Meter::readingLocked()
{
    const uint8_t f = m_state.function;
    if (m_scriptStep < m_script.size()) {
        const InputStep& step = m_script[m_scriptStep];
        if (step.polls == 0) {
            m_inputs[f] = step.from;
        } else {
            // the step's first poll at `from`, its last at `to`
            const double at = step.polls == 1 ? 1.0 : double(m_scriptPoll) / double(step.polls - 1);
            m_inputs[f] = step.from + (step.to - step.from) * at;
            if (++m_scriptPoll >= step.polls) {
                ++m_scriptStep;
                m_scriptPoll = 0;
            }
        }
    }
    double v = m_inputs[f];
    if (m_drift != 0) {
        std::uniform_real_distribution<double> jitter(-1.0, 1.0);
        v *= 1.0 + m_drift * (0.7 * std::sin(m_phase) + 0.3 * jitter(m_random));
        m_phase += 0.21;
    }
    if (isAc(f))
        v = std::fabs(v);
    return v;
}

void Meter::updateDisplayLocked(double base)
{
    const uint8_t f = m_state.function;
    const std::vector<Range>& ranges = rangesOf(f);
    if (ranges.empty())
        return;
    const bool temperature = isTemperature(f);
    auto scaled = [&](const Range& r) { return base / std::pow(10.0, r.exponent); };
    auto rounded = [](double v, const Range& r) {
        const double p = std::pow(10.0, r.decimals);
        return std::round(v * p) / p;
    };

    if (m_state.autoRange) {
        size_t pick = ranges.size() - 1;
        for (size_t i = 0; i < ranges.size(); ++i) {
            const double v = rounded(scaled(ranges[i]), ranges[i]);
            if (temperature ? v <= ranges[i].upper : std::fabs(v) <= ranges[i].limit) {
                pick = i;
                break;
            }
        }
        m_state.range = static_cast<int>(pick);
    }
    m_state.range = std::min<int>(m_state.range, static_cast<int>(ranges.size()) - 1);
    const Range& r = ranges[static_cast<size_t>(m_state.range)];

    double shown = rounded(scaled(r), r) - m_relOffset;
    if (m_state.maxMin || m_state.peak) {
        double sample = shown;
        if (m_state.peak && isAc(f))
            sample = shown * std::sqrt(2.0);
        const double low = (m_state.peak && isAc(f)) ? -sample : sample;
        if (!m_trackedValid) {
            m_tracked[0] = sample;
            m_tracked[1] = low;
            m_trackedValid = true;
        }
        m_tracked[0] = std::max(m_tracked[0], sample);
        m_tracked[1] = std::min(m_tracked[1], low);
        const int which = m_state.maxMin ? m_state.maxMin : m_state.peak;
        shown = m_tracked[which == 1 ? 0 : 1];
    }
    shown = rounded(shown, r);

    int over = 0;
    if (m_overload)
        over = shown < 0 ? -1 : 1;
    else if (temperature)
        over = shown > r.upper ? 1 : (shown < ranges[0].fullScale ? -1 : 0);
    else if (std::fabs(shown) > r.limit)
        over = shown < 0 ? -1 : 1;

    char text[32];
    if (over) {
        std::snprintf(text, sizeof text, "%s", over < 0 ? " -O.L  " : "  O.L  ");
    } else {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%.*f", r.decimals, std::fabs(shown));
        const bool negative = shown < 0 && std::strspn(digits, "0.") != std::strlen(digits);
        std::snprintf(text, sizeof text, "%c%-6s", negative ? '-' : ' ', digits);
    }
    m_state.display.assign(text, 7);
}

std::vector<uint8_t> Meter::measurementFrameLocked()
{
    const double base = readingLocked();
    if (!m_state.hold)
        updateDisplayLocked(base);
    const uint8_t flags1 = static_cast<uint8_t>((m_state.maxMin == 1 ? 0x08 : 0) | (m_state.maxMin == 2 ? 0x04 : 0)
                                                | (m_state.hold ? 0x02 : 0) | (m_state.rel ? 0x01 : 0));
    const uint8_t flags2 = static_cast<uint8_t>((m_state.light ? 0x08 : 0) | (!m_state.autoRange ? 0x04 : 0)
                                                | (m_state.lowBattery ? 0x02 : 0));
    const uint8_t flags3 = static_cast<uint8_t>(
        (m_state.function == mode::ACDC && m_state.acCoupling ? 0x08 : 0) | (m_state.peak == 1 ? 0x04 : 0)
        | (m_state.peak == 2 ? 0x02 : 0));
    uint8_t payload[14] = {m_state.function, static_cast<uint8_t>(0x30 + m_state.range)};
    std::memcpy(payload + 2, m_state.display.data(), 7);
    payload[9] = payload[10] = 0x00;
    payload[11] = flags1;
    payload[12] = flags2;
    payload[13] = flags3;
    return frame(std::vector<uint8_t>(payload, payload + sizeof payload));
}

void Meter::resetModifiersLocked()
{
    m_state.range = 0;
    m_state.autoRange = true;
    m_state.hold = false;
    m_state.rel = false;
    m_state.maxMin = 0;
    m_state.peak = 0;
    m_relOffset = 0;
    m_trackedValid = false;
}

bool Meter::press(uint8_t command)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return pressLocked(command);
}

bool Meter::pressLocked(uint8_t command)
{
    const uint8_t f = m_state.function;
    const size_t rangeCount = rangesOf(f).size();
    switch (command) {
    case cmd::RangeManual:
        if (m_state.hold || rangeCount < 2)
            break;
        if (m_state.autoRange)
            m_state.autoRange = false; // first press keeps the range the meter was in
        else
            m_state.range = (m_state.range + 1) % static_cast<int>(rangeCount);
        m_trackedValid = false;
        m_relOffset = 0;
        m_state.rel = false;
        break;
    case cmd::RangeAuto:
        m_state.autoRange = true;
        break;
    case cmd::Rel:
        if (m_state.rel) {
            m_state.rel = false;
            m_relOffset = 0;
        } else {
            m_state.rel = true;
            const char* digits = m_state.display.c_str();
            m_relOffset = std::strchr(digits, 'O') ? 0 : std::strtod(digits, nullptr);
            m_state.autoRange = false;
        }
        break;
    case cmd::Hold:
        m_state.hold = !m_state.hold;
        break;
    case cmd::Light:
        m_state.light = !m_state.light;
        break;
    case cmd::MaxMin:
        m_state.peak = 0;
        if (m_state.maxMin == 0)
            m_trackedValid = false;
        m_state.maxMin = m_state.maxMin == 1 ? 2 : 1;
        m_state.autoRange = false;
        break;
    case cmd::ExitMaxMin:
        m_state.maxMin = 0;
        break;
    case cmd::Peak:
        m_state.maxMin = 0;
        if (m_state.peak == 0)
            m_trackedValid = false;
        m_state.peak = m_state.peak == 1 ? 2 : 1;
        m_state.autoRange = false;
        break;
    case cmd::ExitPeak:
        m_state.peak = 0;
        break;
    case cmd::Select: {
        for (const auto& group : kSelectGroups[m_variant == Variant::First ? 0 : 1]) {
            auto it = std::find(group.begin(), group.end(), f);
            if (it != group.end() && group.size() > 1) {
                ++it;
                m_state.function = it == group.end() ? group.front() : *it;
                resetModifiersLocked();
                break;
            }
        }
        break;
    }
    case cmd::Hz:
        if (f == mode::ACDC) {
            m_state.acCoupling = !m_state.acCoupling;
            break;
        }
        if (f == mode::FREQ || f == mode::Duty) {
            m_state.function = f == mode::FREQ ? mode::Duty : mode::FREQ;
        } else if (f == mode::HzFREQ) {
            m_state.function = mode::HzDuty;
        } else if (f == mode::HzDuty) {
            m_state.function = m_hzReturn;
        } else if (hasHzKey(f)) {
            m_hzReturn = f;
            m_state.function = mode::HzFREQ;
        } else {
            break;
        }
        resetModifiersLocked();
        break;
    default:
        return false;
    }
    if (!m_state.hold)
        updateDisplayLocked(m_inputs[m_state.function]);
    return true;
}

bool Meter::setFunction(uint8_t modeByte)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!hasFunction(modeByte))
        return false;
    m_state.function = modeByte;
    resetModifiersLocked();
    updateDisplayLocked(m_inputs[modeByte]);
    return true;
}

void Meter::setInput(uint8_t modeByte, double value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (modeByte >= kModes)
        return;
    m_inputs[modeByte] = value;
    if (modeByte == m_state.function && !m_state.hold)
        updateDisplayLocked(value);
}

void Meter::setInput(double value)
{
    uint8_t f;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        f = m_state.function;
    }
    setInput(f, value);
}

double Meter::input(uint8_t modeByte) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return modeByte < kModes ? m_inputs[modeByte] : 0.0;
}

void Meter::setInputScript(const std::vector<InputStep>& steps)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script = steps;
    m_scriptStep = 0;
    m_scriptPoll = 0;
}

void Meter::setDrift(double relative)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_drift = relative;
}

void Meter::setSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = silent;
}

void Meter::setNoise(bool noise)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_noise = noise;
}

void Meter::setBrokenChecksum(bool broken)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_brokenChecksum = broken;
}

void Meter::setLowBattery(bool low)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.lowBattery = low;
}

void Meter::setOverload(bool overload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_overload = overload;
    if (!m_state.hold)
        updateDisplayLocked(m_inputs[m_state.function]);
}

void Meter::setResponseDelay(unsigned ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responseDelay = ms;
}

unsigned Meter::responseDelay() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_responseDelay;
}

Meter::State Meter::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

uint64_t Meter::pollsAnswered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_polls;
}

uint64_t Meter::commandsAcknowledged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_acks;
}

std::vector<uint8_t> Meter::lastCommands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastCommands;
}

} // namespace sim
