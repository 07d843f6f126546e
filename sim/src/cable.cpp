// SPDX-License-Identifier: MIT
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <mutex>
#include <sstream>

#include "chips.h"
#include "clock.h"
#include "sim/sim.h"

namespace sim {

namespace {

std::u16string widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

class CableImpl final : public Cable, public std::enable_shared_from_this<CableImpl>
{
public:
    explicit CableImpl(const CableOptions& options) : m_options(options)
    {
        static std::atomic<unsigned> cables{0};
        const unsigned n = ++cables;
        m_profile.versionNumber = 0x0100;
        switch (options.bridge) {
        case Bridge::Ch9329: {
            m_meter = std::make_shared<Meter>(options.variant, options.seed ? options.seed : n);
            auto chip = std::make_shared<Ch9329Device>(m_meter, options.realisticTiming, options.baudRate);
            m_ch9329 = chip.get();
            m_bridge = chip;
            m_behaviour = chip;
            m_profile.vendorId = Ch9329Device::kVid;
            m_profile.productId = Ch9329Device::kPid;
            m_profile.manufacturer = u"WCH";
            m_profile.product = u"USB Meter Cable";
            m_profile.deviceDescription = u"HID-compliant vendor-defined device";
            m_profile.inputReportLength = m_profile.outputReportLength = m_profile.featureReportLength =
                Ch9329Device::kReportLength;
            m_profile.instanceId = makeInstanceId(m_profile.vendorId, m_profile.productId, true);
            break;
        }
        case Bridge::Uartbridge: {
            m_meter = std::make_shared<Meter>(options.variant, options.seed ? options.seed : n);
            auto chip = std::make_shared<UartBridgeDevice>(m_meter, options.realisticTiming, options.baudRate);
            m_uartBridge = chip.get();
            m_bridge = chip;
            m_behaviour = chip;
            m_profile.vendorId = UartBridgeDevice::kVid;
            m_profile.productId = UartBridgeDevice::kPid;
            m_profile.manufacturer = u"Silicon Labs";
            m_profile.product = u"HID-to-UART Meter Cable";
            m_profile.deviceDescription = u"HID-compliant vendor-defined device";
            m_profile.inputReportLength = m_profile.outputReportLength = m_profile.featureReportLength =
                UartBridgeDevice::kReportLength;
            m_profile.instanceId = makeInstanceId(m_profile.vendorId, m_profile.productId, false);
            if (options.autoSerial) {
                char serial[16];
                std::snprintf(serial, sizeof serial, "SIM%05u", n);
                m_profile.serialNumber = widen(serial);
            } else {
                m_profile.serialNumber = widen(options.serialNumber);
            }
            break;
        }
        case Bridge::Keyboard:
            m_behaviour = std::make_shared<KeyboardDevice>();
            m_profile.vendorId = 0x0F0F;
            m_profile.productId = 0x0001;
            m_profile.manufacturer = u"Generic";
            m_profile.product = u"USB Keyboard";
            m_profile.deviceDescription = u"HID Keyboard Device";
            m_profile.inputReportLength = 9;
            m_profile.outputReportLength = 2;
            m_profile.featureReportLength = 0;
            m_profile.instanceId = makeInstanceId(m_profile.vendorId, m_profile.productId, false);
            m_options.exclusive = true;
            break;
        }
        if (m_meter) {
            if (options.function >= 0)
                m_meter->setFunction(static_cast<uint8_t>(options.function));
            if (!std::isnan(options.input))
                m_meter->setInput(options.input);
            if (options.drift >= 0)
                m_meter->setDrift(options.drift);
            if (!options.script.empty())
                m_meter->setInputScript(options.script);
            m_meter->setLowBattery(options.lowBattery);
            m_meter->setOverload(options.overload);
            m_meter->setSilent(options.silent);
            m_meter->setBrokenChecksum(options.brokenChecksum);
            if (options.replay)
                m_meter->setReplay(options.replay, options.replaySpeed);
        }
        m_profile.exclusive = m_options.exclusive;
    }

    // Set up once the cable is owned by a shared pointer (the observer holds a weak one).
    void armPull()
    {
        const bool fail = m_options.failAfterPolls != 0;
        const uint64_t after = fail ? m_options.failAfterPolls : m_options.pullAfterPolls;
        if (!m_bridge || after == 0)
            return;
        std::weak_ptr<CableImpl> self = shared_from_this();
        m_bridge->setMeterObserver([self, fail, after] {
            auto cable = self.lock();
            if (!cable || cable->m_meter->pollsAnswered() < after || cable->m_pullDone.exchange(true))
                return;
            // On the clock thread: this runs inside the host's write, which must not unplug.
            const auto now = std::chrono::steady_clock::now();
            postAt(now, [self, fail] {
                if (auto c = self.lock())
                    fail ? c->failTransport() : (void)c->unplug();
            });
            if (cable->m_options.replugAfterMs >= 0) {
                postAt(now + std::chrono::milliseconds(cable->m_options.replugAfterMs), [self] {
                    if (auto c = self.lock()) {
                        c->unplug(); // after a failure: the removal the system finally sees
                        c->replug();
                    }
                });
            }
        });
    }

    ~CableImpl() override { unplug(); }

    Bridge bridge() const override { return m_options.bridge; }
    Meter* meter() override { return m_meter.get(); }
    Ch9329Chip* ch9329() override { return m_ch9329; }
    UartBridgeChip* uartBridge() override { return m_uartBridge; }

    bool plugged() const override { return deviceId() != 0; }

    bool unplug() override { return m_plugging->unplug(); }

    bool replug() override
    {
        std::lock_guard<std::mutex> plugLock(m_plugMutex);
        devicebus::HidDeviceProfile profile;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            profile = m_profile;
        }
        if (deviceId())
            return false;
        // Not under a lock: the arrival reaches windows whose handlers may ask about us.
        const devicebus::DeviceId id = devicebus::plug(profile, m_behaviour);
        std::lock_guard<std::mutex> lock(m_plugging->mutex);
        m_plugging->id = id;
        return id != 0;
    }

    void unplugAfter(std::chrono::milliseconds delay) override
    {
        // Only the plugging, never the cable: a cable dropped meanwhile is destroyed, and so
        // unplugged, by whoever drops it, not later on the clock thread.
        std::weak_ptr<Plugging> plugging = m_plugging;
        postAt(std::chrono::steady_clock::now() + delay, [plugging] {
            if (auto p = plugging.lock())
                p->unplug();
        });
    }

    void setRealisticTiming(bool realistic) override
    {
        if (m_bridge)
            m_bridge->setRealisticTiming(realistic);
    }

    void holdExclusively(bool held) override
    {
        std::lock_guard<std::mutex> plugLock(m_plugMutex);
        devicebus::DeviceId id;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_profile.exclusive = held;
        }
        id = deviceId();
        if (id)
            devicebus::setExclusive(id, held);
    }

    bool stallWrites(bool stalled) override
    {
        const devicebus::DeviceId id = deviceId();
        return id && devicebus::setWriteStall(id, stalled);
    }

    void failTransport() override
    {
        if (m_bridge)
            m_bridge->transportLost();
    }

    void sendFromMeter(const std::vector<uint8_t>& bytes) override
    {
        if (m_bridge)
            m_bridge->meterSends(bytes);
    }

    devicebus::DeviceId deviceId() const override
    {
        std::lock_guard<std::mutex> lock(m_plugging->mutex);
        return m_plugging->id;
    }

    std::u16string instanceId() const override { return m_profile.instanceId; }  // fixed at construction

    std::u16string interfacePath() const override
    {
        const devicebus::DeviceId id = deviceId();
        return id ? devicebus::interfacePath(id) : std::u16string();
    }

    devicebus::HidDeviceProfile profile() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_profile;
    }

    std::shared_ptr<devicebus::DeviceBehaviour> chip() override { return m_behaviour; }

private:
    // The cable's current device on the bus.
    struct Plugging
    {
        std::mutex mutex; // guards id
        devicebus::DeviceId id = 0;

        bool unplug()
        {
            devicebus::DeviceId taken;
            {
                std::lock_guard<std::mutex> lock(mutex);
                taken = id;
                id = 0;
            }
            // Outside the lock: unplugging notifies windows, whose handlers may ask about us.
            return taken != 0 && devicebus::unplug(taken);
        }
    };

    CableOptions m_options;
    devicebus::HidDeviceProfile m_profile; // exclusive guarded by m_mutex; the rest fixed at construction
    std::shared_ptr<Meter> m_meter;
    std::shared_ptr<BridgeBase> m_bridge;
    std::shared_ptr<devicebus::DeviceBehaviour> m_behaviour;
    Ch9329Chip* m_ch9329 = nullptr;
    UartBridgeChip* m_uartBridge = nullptr;
    std::atomic<bool> m_pullDone{false}; // the timed pull happens once

    std::mutex m_plugMutex;     // one replug or exclusivity change at a time
    mutable std::mutex m_mutex; // guards m_profile.exclusive
    const std::shared_ptr<Plugging> m_plugging = std::make_shared<Plugging>();
};

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

bool parseNumber(const std::string& text, unsigned long max, unsigned long* value)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (errno || v > max)
        return false;
    *value = v;
    return true;
}

// A finite number in C notation ("12.5", "-3e-3"), whatever the process's locale.
bool parseReal(const std::string& text, double* value)
{
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos)
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    if (!in || in.peek() != std::char_traits<char>::eof() || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// "A", "A*N" or "A..B*N" steps separated by '/'; only the last may go without its count.
bool parseScript(const std::string& text, std::vector<Meter::InputStep>* steps)
{
    std::vector<Meter::InputStep> out;
    const std::vector<std::string> items = split(text, '/');
    for (size_t i = 0; i < items.size(); ++i) {
        std::string item = items[i];
        Meter::InputStep step;
        const size_t star = item.find('*');
        if (star != std::string::npos) {
            unsigned long n = 0;
            if (!parseNumber(item.substr(star + 1), 0xFFFFFFFFul, &n) || n == 0)
                return false;
            step.polls = n;
            item = item.substr(0, star);
        } else if (i + 1 != items.size()) {
            return false;
        }
        const size_t dots = item.find("..");
        if (!parseReal(item.substr(0, dots), &step.from))
            return false;
        step.to = step.from;
        if (dots != std::string::npos && (!parseReal(item.substr(dots + 2), &step.to) || step.polls == 0))
            return false;
        out.push_back(step);
    }
    *steps = std::move(out);
    return !steps->empty();
}

std::mutex g_processMutex; // guards g_processCables
std::vector<std::shared_ptr<Cable>>* g_processCables = new std::vector<std::shared_ptr<Cable>>;

} // namespace

std::shared_ptr<Cable> plugCable(const CableOptions& options)
{
    auto cable = std::make_shared<CableImpl>(options);
    cable->armPull();
    cable->replug();
    return cable;
}

std::shared_ptr<Cable> makeCable(const CableOptions& options)
{
    return std::make_shared<CableImpl>(options);
}

bool parseCableList(const std::string& list, std::vector<CableOptions>* cables, std::string* error)
{
    std::vector<CableOptions> result;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!trim(list).empty()) {
        for (const std::string& rawItem : split(list, ',')) {
            const std::string item = trim(rawItem);
            if (item.compare(0, 7, "replay:") == 0) {
                // The rest is the file's name, colons and all.
                CableOptions o;
                std::string why;
                o.replay = Capture::load(item.substr(7), &why);
                if (!o.replay)
                    return fail(why);
                if (o.replay->cableKind == "Uartbridge") {
                    o.bridge = Bridge::Uartbridge;
                    o.autoSerial = false;
                    o.serialNumber = o.replay->serial;
                }
                result.push_back(o);
                continue;
            }
            if (item.compare(0, 6, "speed=") == 0) {
                double speed = 0;
                if (result.empty() || !result.back().replay || !parseReal(item.substr(6), &speed) || speed <= 0)
                    return fail("\"" + item + "\" belongs after a replay:FILE item, with a speed above 0");
                result.back().replaySpeed = speed;
                result.back().realisticTiming = speed == 1.0;
                continue;
            }
            std::vector<std::string> words = split(item, ':');
            CableOptions o;
            const std::string kind = trim(words[0]);
            if (kind == "ch9329")
                o.bridge = Bridge::Ch9329;
            else if (kind == "uartbridge")
                o.bridge = Bridge::Uartbridge;
            else if (kind == "keyboard")
                o.bridge = Bridge::Keyboard;
            else
                return fail("unknown cable kind \"" + kind + "\" in \"" + item + "\"");
            for (size_t i = 1; i < words.size(); ++i) {
                const std::string word = trim(words[i]);
                const size_t eq = word.find('=');
                const std::string key = word.substr(0, eq);
                const std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
                unsigned long n = 0;
                if (word == "variant1") {
                    o.variant = Variant::First;
                } else if (word == "variant2") {
                    o.variant = Variant::Second;
                } else if (word == "fast") {
                    o.realisticTiming = false;
                } else if (word == "exclusive") {
                    o.exclusive = true;
                } else if (key == "serial" && eq != std::string::npos && o.bridge == Bridge::Uartbridge) {
                    o.autoSerial = false;
                    o.serialNumber = value;
                } else if (key == "baud" && parseNumber(value, 4000000, &n) && n > 0) {
                    o.baudRate = static_cast<uint32_t>(n);
                } else if (key == "mode" && parseNumber(value, 25, &n)) {
                    o.function = static_cast<int>(n);
                } else if (key == "seed" && parseNumber(value, 0xFFFFFFFFul, &n)) {
                    o.seed = static_cast<uint32_t>(n);
                } else if (key == "input" && parseReal(value, &o.input)) {
                } else if (key == "script" && parseScript(value, &o.script)) {
                } else if (word == "steady") {
                    o.drift = 0;
                } else if (word == "lowbattery") {
                    o.lowBattery = true;
                } else if (word == "overload") {
                    o.overload = true;
                } else if (word == "silent") {
                    o.silent = true;
                } else if (word == "badsum") {
                    o.brokenChecksum = true;
                } else if (key == "failafter" && parseNumber(value, 0xFFFFFFFFul, &n) && n > 0) {
                    o.failAfterPolls = n;
                } else if (key == "pullafter" && parseNumber(value, 0xFFFFFFFFul, &n) && n > 0) {
                    o.pullAfterPolls = n;
                } else if (key == "replugafter" && parseNumber(value, 86400000ul, &n)) {
                    o.replugAfterMs = static_cast<long>(n);
                } else {
                    return fail("bad option \"" + word + "\" in \"" + item + "\"");
                }
            }
            if (o.function >= 0 && o.bridge != Bridge::Keyboard) {
                Meter probe(o.variant);
                if (!probe.setFunction(static_cast<uint8_t>(o.function)))
                    return fail("the meter of \"" + item + "\" has no mode " + std::to_string(o.function));
            }
            result.push_back(o);
        }
    }
    if (cables)
        *cables = std::move(result);
    return true;
}

std::vector<std::shared_ptr<Cable>> plugCables(const std::string& list, std::string* error)
{
    std::vector<CableOptions> options;
    if (!parseCableList(list, &options, error))
        return {};
    std::vector<std::shared_ptr<Cable>> cables;
    for (const CableOptions& o : options)
        cables.push_back(plugCable(o));
    return cables;
}

std::vector<std::shared_ptr<Cable>> processCables()
{
    std::lock_guard<std::mutex> lock(g_processMutex);
    return *g_processCables;
}

void unplugProcessCables()
{
    std::vector<std::shared_ptr<Cable>> cables;
    {
        std::lock_guard<std::mutex> lock(g_processMutex);
        cables.swap(*g_processCables);
    }
    for (auto& cable : cables)
        cable->unplug();
}

} // namespace sim

extern "C" int sim_plug_cables(const char* list)
{
    if (!list)
        return -1;
    std::string text = list;
    if (text == "1")
        text = "ch9329";
    std::string error;
    std::vector<sim::CableOptions> options;
    if (!sim::parseCableList(text, &options, &error)) {
        std::fprintf(stderr, "sim: %s\n", error.c_str());
        return -1;
    }
    std::vector<std::shared_ptr<sim::Cable>> cables;
    for (const sim::CableOptions& o : options)
        cables.push_back(sim::plugCable(o));
    std::lock_guard<std::mutex> lock(sim::g_processMutex);
    sim::g_processCables->insert(sim::g_processCables->end(), cables.begin(), cables.end());
    return static_cast<int>(cables.size());
}
