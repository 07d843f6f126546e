// SPDX-License-Identifier: MIT
// A simulated handheld meter behind its 9600-baud UART: it answers polls with measurement
// frames, acknowledges buttons and changes its own state on them. Pure model: bytes in, bytes
// out; the cable around it adds the wire timing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#if defined(__GNUC__)
#  define SIM_EXPORT __attribute__((visibility("default")))
#else
#  define SIM_EXPORT
#endif

namespace sim {

// The two meter variants: ranges 6 / 60 / 600 … (variant 1) or 2 / 22 / 220 … (variant 2,
// which also has the functions LPF and AC+DC).
enum class Variant { First = 1, Second = 2 };

// Command bytes the meter understands.
namespace cmd {
constexpr uint8_t MaxMin = 0x41;
constexpr uint8_t ExitMaxMin = 0x42;
constexpr uint8_t RangeManual = 0x46;
constexpr uint8_t RangeAuto = 0x47;
constexpr uint8_t Rel = 0x48;
constexpr uint8_t Hz = 0x49;
constexpr uint8_t Hold = 0x4A;
constexpr uint8_t Light = 0x4B;
constexpr uint8_t Select = 0x4C;
constexpr uint8_t Peak = 0x4D;
constexpr uint8_t ExitPeak = 0x4E;
constexpr uint8_t Poll = 0x5E;
} // namespace cmd

// Mode bytes of the functions.
namespace mode {
constexpr uint8_t ACV = 0, ACmV = 1, DCV = 2, DCmV = 3, FREQ = 4, Duty = 5, RES = 6, Short = 7,
                  Diode = 8, CAP = 9, TempC = 10, TempF = 11, DCuA = 12, ACuA = 13, DCmA = 14,
                  ACmA = 15, DCA = 16, ACA = 17, hFE = 18, Live = 19, NCV = 20, LozV = 21,
                  HzFREQ = 22, HzDuty = 23, LPF = 24, ACDC = 25;
} // namespace mode

struct Capture;

// AB CD, length, payload, 16-bit sum high byte first.
SIM_EXPORT std::vector<uint8_t> frame(const std::vector<uint8_t>& payload);

class SIM_EXPORT Meter
{
public:
    // What the meter shows and which annunciators are lit.
    struct State {
        uint8_t function = mode::DCV;
        int range = 0;              // index: the range byte is 0x30 + range
        bool autoRange = true;
        bool hold = false;
        bool rel = false;
        int maxMin = 0;             // 0 off, 1 MAX, 2 MIN
        int peak = 0;               // 0 off, 1 P-MAX, 2 P-MIN
        bool light = false;
        bool lowBattery = false;
        bool acCoupling = false;    // AC+DC: which coupling is shown
        std::string display;        // the seven display characters of the next frame
    };

    explicit Meter(Variant variant = Variant::First, uint32_t seed = 1);
    ~Meter();
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    Variant variant() const { return m_variant; }

    // The UART: bytes from the PC in, the meter's answers out (empty while silent). Partial
    // frames wait for their rest; bytes that do not start a frame are skipped.
    std::vector<uint8_t> receive(const uint8_t* data, size_t length);
    // The same, each answer with the time the meter takes before it starts to send it.
    struct Answer {
        unsigned delayMs = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Answer> receiveTimed(const uint8_t* data, size_t length);

    // From now on the PC's commands are answered by the frames of a capture instead: each
    // command by what followed the next recorded one like it, at its recorded moment after the
    // first command (speed times faster). Silent once the capture has run out.
    void setReplay(std::shared_ptr<const Capture> capture, double speed = 1.0);
    bool replayFinished() const;

    // The measurement frame a poll would get now (advances the drift by one step).
    std::vector<uint8_t> measurementFrame();

    // The rotary switch: false when this variant has no such function. Clears hold, rel,
    // max/min, peak and manual range, as turning the dial does.
    bool setFunction(uint8_t modeByte);
    // The signal at the probes in the base unit of the function (V, A, Hz, %, Ω, F, ℃ or ℉,
    // counts for hFE, Live and NCV). Every function starts with a plausible value of its own.
    void setInput(uint8_t modeByte, double value);
    void setInput(double value); // for the current function
    double input(uint8_t modeByte) const;
    // Relative drift amplitude of the reading (0: steady, exact readings). Default 0.002.
    void setDrift(double relative);
    // A scripted signal for the current function, one value per poll answered: each step ramps
    // from `from` to `to` over `polls` polls (from == to: holds), the last one reaching `to`; a
    // step of 0 polls holds `from` for good. After the last step the signal stays where it ended.
    struct InputStep {
        double from = 0;
        double to = 0;
        uint64_t polls = 0;
    };
    void setInputScript(const std::vector<InputStep>& steps);
    // Presses a button as the front panel would (same effect as a command frame).
    bool press(uint8_t command);

    // Faults.
    void setSilent(bool silent);               // answers nothing
    void setNoise(bool noise);                 // a few garbage bytes before every answer
    void setBrokenChecksum(bool broken);       // answers with a checksum off by one
    void setLowBattery(bool low);
    void setOverload(bool overload);           // shows O.L whatever the input
    void setResponseDelay(unsigned ms);        // extra think time before each answer
    unsigned responseDelay() const;

    State state() const;
    uint64_t pollsAnswered() const;
    uint64_t commandsAcknowledged() const;
    std::vector<uint8_t> lastCommands() const; // command bytes received, oldest first (last 64)

    struct Range; // one range of a function, as the firmware's table holds it

private:
    std::vector<uint8_t> measurementFrameLocked();
    std::vector<uint8_t> nextCommandLocked(); // the next whole command frame from the PC, or empty
    std::vector<uint8_t> answerLocked(uint8_t command);
    void replayLocked(const std::vector<uint8_t>& command, std::vector<Answer>* out);
    bool pressLocked(uint8_t command);
    bool hasFunction(uint8_t modeByte) const;
    const std::vector<Range>& rangesOf(uint8_t modeByte) const;
    double readingLocked();                   // the signal with drift, in base units
    void updateDisplayLocked(double base);
    void resetModifiersLocked();
    std::vector<uint8_t> decorateLocked(std::vector<uint8_t> answer);

    const Variant m_variant;
    mutable std::mutex m_mutex; // guards everything below
    State m_state;
    double m_inputs[26];
    double m_drift = 0.002;
    double m_phase = 0;
    std::mt19937 m_random;
    bool m_silent = false, m_noise = false, m_brokenChecksum = false, m_overload = false;
    unsigned m_responseDelay = 0;
    double m_relOffset = 0;     // in display units of the range
    double m_tracked[2] = {0, 0}; // max/min or peak extremes, display units
    bool m_trackedValid = false;
    uint8_t m_hzReturn = mode::ACV;
    std::vector<uint8_t> m_rx;
    std::vector<uint8_t> m_lastCommands;
    std::vector<InputStep> m_script;
    size_t m_scriptStep = 0;
    uint64_t m_scriptPoll = 0; // polls into the current step
    uint64_t m_polls = 0, m_acks = 0;
    std::shared_ptr<const Capture> m_replay;
    double m_replaySpeed = 1.0;
    size_t m_replayNext = 0;     // the first recorded exchange not answered yet
    std::vector<bool> m_replayUsed; // recorded exchanges answered (a passed-over one is not)
    bool m_replayStarted = false;
    std::chrono::steady_clock::time_point m_replayStart;
    int64_t m_replayOrigin = 0;  // the recorded time that m_replayStart stands for
};

} // namespace sim
