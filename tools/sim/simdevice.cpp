/*
 * Emulates the controller side of a serial command set: execute() decodes one command and its
 * argument bytes against the light registry, bindings and alarm times, and returns a Reply. The
 * Reply says what to send and what to do after sending it. Two copies of the configuration exist:
 * commands edit `current`, the flash-write command copies it into `stored`, and powerCycle()
 * restores `current` from `stored`. setInput() and tick() form a small timer path: a bound input
 * switches its groups' lights, and returning to normal schedules each light's return to standby in
 * standbyAt_, which tick() applies. known_ keeps per-serial line presence, so re-registered
 * serials get their line, temperature and online flag back.
 */
#include "simdevice.h"

#include <algorithm>

namespace orvenksim {

namespace {

constexpr int kModeOff = 0;
constexpr int kModeStandby = 30;
constexpr int kModeAlarm = 100;
constexpr int kTemperatureBanks = 4;
constexpr int kAlarmTimeBanks = 16;

bool validMode(int m)
{
    return m == kModeOff || m == kModeStandby || m == kModeAlarm;
}

bool validLightAddress(int a)
{
    return a >= 1 && a <= kMaxLights;
}

// Writes v low byte first and keeps only its low 16 bits, e.g. 300 (0x012C) becomes 0x2C, 0x01.
void appendLe16(QByteArray &out, int v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// Requests carry serial numbers most significant byte first.
quint64 serialMsbFirst(const QByteArray &data, int from)
{
    // Reads the 8 bytes at from..from+7 and does no bounds check, so every caller first checks the
    // data size.
    quint64 s = 0;
    for (int i = 0; i < 8; ++i)
        s = (s << 8) | quint8(data.at(from + i));
    return s;
}

void appendSerialLsbFirst(QByteArray &out, quint64 s)
{
    for (int i = 0; i < 8; ++i)
        out.append(char((s >> (8 * i)) & 0xFF));
}

void appendSerialMsbFirst(QByteArray &out, quint64 s)
{
    for (int i = 7; i >= 0; --i)
        out.append(char((s >> (8 * i)) & 0xFF));
}

// Maps the three modes to the 2-bit codes used by allDataBits(); any other mode gives 0.
int modeCode(int mode)
{
    switch (mode) {
    case kModeOff:
        return 1;
    case kModeStandby:
        return 2;
    case kModeAlarm:
        return 3;
    default:
        return 0;
    }
}

// Temperatures go out as one signed byte, so out-of-range values saturate, e.g. 200 becomes 127
// and -300 becomes -128.
qint8 clampToInt8(int t)
{
    return qint8(std::clamp(t, -128, 127));
}

} // namespace

int baudFromCode(int code)
{
    switch (code) {
    case 1:
        return 9600;
    case 2:
        return 19200;
    case 3:
        return 38400;
    case 4:
        return 57600;
    default:
        return 0;
    }
}

// Inverts baudFromCode() by trying codes 1 to 4, e.g. 38400 gives 3.
int codeFromBaud(int baud)
{
    for (int code = 1; code <= 4; ++code)
        if (baudFromCode(code) == baud)
            return code;
    return 0;
}

SimDevice::SimDevice()
{
    // Every input starts in state 1, the state setInput() treats as back to normal, so no binding
    // fires until an input actually changes.
    inputs.fill(1);
}

int SimDevice::onlineCount() const
{
    int n = 0;
    for (const SimLight &l : current.lights)
        if (l.online)
            ++n;
    return n;
}

void SimDevice::rememberLight(const SimLight &light)
{
    // Serial 0 is never remembered; a later light with the same serial replaces the earlier entry.
    if (light.serial != 0)
        known_.insert(light.serial, light);
}

// Builds a freshly registered light: line, temperature and online come from known_ when the serial
// was seen before, and otherwise keep SimLight's defaults. Group is always 0 and mode is always
// standby.
SimLight SimDevice::newLight(int address, quint64 serial) const
{
    SimLight l;
    const auto it = known_.constFind(serial);
    if (it != known_.constEnd()) {
        l.line = it->line;
        l.temperature = it->temperature;
        l.online = it->online;
    }
    l.address = address;
    l.serial = serial;
    l.group = 0;
    l.mode = kModeStandby;
    return l;
}

// Returns 0 when no light has the serial; valid addresses start at 1, so 0 cannot be mistaken for
// a real address.
int SimDevice::addressOfSerial(quint64 serial) const
{
    for (const SimLight &l : current.lights)
        if (l.serial == serial)
            return l.address;
    return 0;
}

void SimDevice::setLights(const QList<SimLight> &lights)
{
    current.lights.clear();
    for (const SimLight &l : lights) {
        // Out-of-range addresses are dropped silently; a repeated address keeps the last entry
        // given.
        if (!validLightAddress(l.address))
            continue;
        current.lights.insert(l.address, l);
        rememberLight(l);
    }
    // The new lights go into both copies, so a power cycle keeps them.
    stored.lights = current.lights;
    standbyAt_.clear();
}

void SimDevice::makeInstallation(int lights, int groups, int bindings)
{
    // groups may not exceed the number of lights, and is forced to 0 when there are none.
    lights = std::clamp(lights, 0, kMaxLights);
    groups = std::clamp(groups, 0, lights > 0 ? std::min(lights, kGroups) : 0);
    bindings = std::clamp(bindings, 0, kInputs);

    Stored s;
    for (int a = 1; a <= lights; ++a) {
        SimLight l;
        l.address = a;
        // Each serial combines a fixed high part, the address shifted left by 24 and a per-address
        // low part, so every address gets its own nonzero serial; for address 1 the low part is
        // 0x1A2B25.
        l.serial = 0x4F524B0000000000ULL | (quint64(a) << 24) | quint64(0x1A2B00 + a * 37);
        l.line = 1 + (a - 1) % 2;
        // Spreads the lights evenly over the groups in address order, e.g. 10 lights in 3 groups:
        // addresses 1-4 go to group 1, 5-7 to group 2 and 8-10 to group 3.
        l.group = groups > 0 ? 1 + (a - 1) * groups / lights : 0;
        l.mode = kModeStandby;
        l.temperature = 22 + (a * 3) % 7;
        l.online = true;
        s.lights.insert(a, l);
        rememberLight(l);
    }
    for (int g = 1; g <= groups; ++g)
        s.alarmTimes[g - 1] = 10 * (1 + (g - 1) % 6);
    for (int i = 0; i < bindings; ++i) {
        SimBinding &b = s.bindings[i];
        // Input i is bound to group 1 + i % groups; with no groups its group list stays as
        // SimBinding's default.
        if (groups > 0)
            b.groups = {1 + i % groups};
        b.onShort = kModeAlarm;
        b.onBreak = kModeStandby;
    }
    current = s;
    stored = s;
    standbyAt_.clear();
}

void SimDevice::powerCycle(const SimBootloader &boot)
{
    int major = 0;
    int minor = 0;
    // With the factory application the firmware version fields are left untouched. Otherwise they
    // become the valid application's version, or 0.0 when none is valid.
    if (!boot.factoryApplication()) {
        if (!boot.validApplication(&major, &minor))
            major = minor = 0;
        firmwareMajor = major;
        firmwareMinor = minor;
    }
    current = stored;
    // Restored lights take online and temperature from known_ and restart in standby, while their
    // address, serial, group and line come from the stored copy.
    for (SimLight &l : current.lights) {
        const SimLight fresh = newLight(l.address, l.serial);
        l.online = fresh.online;
        l.temperature = fresh.temperature;
        l.mode = kModeStandby;
    }
    bootloader = false;
    standbyAt_.clear();
}

void SimDevice::applyMode(int group, int mode)
{
    for (SimLight &l : current.lights) {
        if (l.group == group) {
            l.mode = mode;
            // Setting a mode explicitly cancels any pending timed return to standby for that
            // light.
            standbyAt_.remove(l.address);
        }
    }
}

// An input that changes state switches the lights of its bound groups; back
// to normal, they return to standby once the group's alarm time has passed.
void SimDevice::setInput(int index, int state, qint64 nowMs)
{
    if (index < 0 || index >= kInputs)
        return;
    // States: 0 short circuit, 1 normal, 2 alarm, 3 break; values outside 0-3 are pinned to the
    // nearest one.
    state = std::clamp(state, 0, 3);
    // Only a change acts, so repeating the same state neither reapplies modes nor restarts the
    // timers.
    if (inputs[index] == state)
        return;
    inputs[index] = state;
    const SimBinding &b = current.bindings[index];
    for (int g : b.groups) {
        switch (state) {
        case 0:
            applyMode(g, b.onShort);
            break;
        case 2:
            applyMode(g, kModeAlarm);
            break;
        case 3:
            applyMode(g, b.onBreak);
            break;
        default:
            // Group numbers outside 1..kGroups would index past alarmTimes, so normal state skips
            // them.
            if (g < 1 || g > kGroups)
                break;
            for (const SimLight &l : current.lights)
                if (l.group == g && l.mode != kModeStandby)
                    standbyAt_.insert(l.address, nowMs + qint64(current.alarmTimes[g - 1]) * 1000);
            break;
        }
    }
}

void SimDevice::tick(qint64 nowMs)
{
    // Expired entries are always erased, even when their light has since been removed from the
    // registry.
    for (auto it = standbyAt_.begin(); it != standbyAt_.end();) {
        if (it.value() <= nowMs) {
            auto light = current.lights.find(it.key());
            if (light != current.lights.end())
                light->mode = kModeStandby;
            it = standbyAt_.erase(it);
        } else {
            ++it;
        }
    }
}

// Non-const because each call updates lastReportedOnline_. The reply is 8 input-state bytes, then
// the light sensor, a zero byte, the tamper flag (1 closed, 0 open) and the count flag. The first
// call always reports a change, because lastReportedOnline_ starts at -1.
QByteArray SimDevice::statusBlock()
{
    QByteArray out;
    for (int s : inputs)
        out.append(char(s));
    out.append(char(lightSensor));
    out.append(char(0));
    out.append(char(tamperOpen ? 0 : 1));
    // 0 asks for the counts to be shown again: the connected count changed
    const int online = onlineCount();
    out.append(char(online != lastReportedOnline_ ? 0 : 1));
    lastReportedOnline_ = online;
    return out;
}

QByteArray SimDevice::allDataBits() const
{
    // Layout of the 36 bytes: byte 0 holds flags, bytes 1-2 hold the inputs, byte 3 the online
    // count, and bytes 4-35 hold 2-bit mode codes for addresses 1-128.
    QByteArray out(36, '\0');
    out[0] = char((lightSensor == 1 ? 0x01 : 0) | (tamperOpen ? 0 : 0x02));
    // Four inputs per byte, two bits each; e.g. input index 5 goes to byte 2, bits 2-3.
    for (int i = 0; i < kInputs; ++i)
        out[1 + i / 4] = char(quint8(out.at(1 + i / 4)) | ((inputs[i] & 3) << (2 * (i % 4))));
    out[3] = char(std::min(onlineCount(), 255));
    for (const SimLight &l : current.lights) {
        if (!l.online)
            continue;
        const int k = l.address - 1;
        // E.g. address 6 (k = 5) goes to byte 5, bits 2-3; offline and absent lights stay 0.
        out[4 + k / 4] = char(quint8(out.at(4 + k / 4)) | (modeCode(l.mode) << (2 * (k % 4))));
    }
    return out;
}

SimDevice::Reply SimDevice::execute(quint8 command, const QByteArray &data)
{
    Reply r;
    // Returns a copy of r with the refused flag set and the payload emptied, so a partly built
    // answer is never sent.
    auto refuse = [&r]() {
        r.refused = true;
        r.payload.clear();
        return r;
    };
    auto byteAt = [&data](int i) { return quint8(data.at(i)); };
    // fixed-data commands need their argument bytes, list commands their whole list
    auto need = [&data](int n) { return data.size() >= n; };
    // The registered light that argument byte 0 names, or none.
    auto namedLight = [&]() -> const SimLight * {
        if (!need(1))
            return nullptr;
        const auto it = current.lights.constFind(byteAt(0));
        return it == current.lights.constEnd() ? nullptr : &*it;
    };

    switch (command) {
    case CMD_SET_BAUDRATE: {
        if (!need(1))
            return refuse();
        const int rate = baudFromCode(byteAt(0));
        if (rate == 0)
            return refuse();
        // The answer names the rate in use before the switch, or rateAnswered when set; the new
        // rate takes effect only after the answer, via After::SwitchRate.
        r.payload.append(char(codeFromBaud(rateAnswered ? rateAnswered : baud)));
        r.after = After::SwitchRate;
        r.rate = rate;
        return r;
    }
    case CMD_RESET:
        r.after = After::Bootloader;
        return r;
    case CMD_GET_OWN_ID:
        r.payload.append(char(address));
        return r;
    case CMD_GET_FIRM_VERSION:
        r.payload.append(char(firmwareMajor));
        r.payload.append(char(firmwareMinor));
        return r;
    case CMD_GET_ALL_ADDR:
        for (const SimLight &l : current.lights)
            if (l.online)
                r.payload.append(char(l.address));
        return r;
    case CMD_GET_ADDR_DATA_ALL: {
        const SimLight *light = namedLight();
        if (!light)
            return refuse();
        const SimLight &l = *light;
        r.payload.append(char(l.address));
        // An offline light answers with only address, group and serial (10 bytes). An online one
        // adds mode, temperature, a zero byte and line (15 bytes).
        if (!l.online) {
            r.payload.append(char(l.group));
            appendSerialLsbFirst(r.payload, l.serial);
            return r;
        }
        r.payload.append(char(l.mode));
        appendSerialLsbFirst(r.payload, l.serial);
        appendLe16(r.payload, l.temperature);
        r.payload.append(char(0));
        r.payload.append(char(l.group));
        r.payload.append(char(l.line));
        return r;
    }
    case CMD_GET_ADDR_DATA_LESS: {
        const SimLight *light = namedLight();
        if (!light)
            return refuse();
        r.payload.append(char(light->address));
        r.payload.append(char(light->mode));
        appendLe16(r.payload, light->temperature);
        return r;
    }
    case CMD_SET_ADDR_LIGHT: {
        if (!need(2) || !validMode(byteAt(1)))
            return refuse();
        auto it = current.lights.find(byteAt(0));
        if (it == current.lights.end())
            return refuse();
        it->mode = byteAt(1);
        standbyAt_.remove(it->address);
        r.payload.append(char(it->address));
        return r;
    }
    case CMD_SET_GROUP_LIGHT: {
        // Group 0 passes this check; the light-mode check still requires one of the three modes.
        if (!need(2) || byteAt(0) > kGroups || !validMode(byteAt(1)))
            return refuse();
        applyMode(byteAt(0), byteAt(1));
        r.payload.append(char(byteAt(0)));
        return r;
    }
    case CMD_SET_ADDR_GROUP: {
        if (!need(2) || byteAt(1) > kGroups)
            return refuse();
        auto it = current.lights.find(byteAt(0));
        if (it == current.lights.end())
            return refuse();
        it->group = byteAt(1);
        r.payload.append(char(it->address));
        return r;
    }
    case CMD_GET_BINDING: {
        if (!need(1) || byteAt(0) >= kInputs)
            return refuse();
        const SimBinding &b = current.bindings[byteAt(0)];
        r.payload.append(char(byteAt(0)));
        r.payload.append(char(b.groups.size()));
        for (int g : b.groups)
            r.payload.append(char(g));
        r.payload.append(char(b.onShort));
        r.payload.append(char(b.onBreak));
        return r;
    }
    case CMD_SET_BINDING: {
        // input, N, N groups, reaction to a short circuit, reaction to a break
        if (!need(4) || byteAt(0) >= kInputs || data.size() != byteAt(1) + 4)
            return refuse();
        const int n = byteAt(1);
        SimBinding b;
        for (int i = 0; i < n; ++i) {
            const int g = byteAt(2 + i);
            // The whole binding is refused if any one group is out of range, leaving the previous
            // binding intact.
            if (g < 1 || g > kGroups)
                return refuse();
            b.groups.append(g);
        }
        b.onShort = byteAt(2 + n);
        b.onBreak = byteAt(3 + n);
        if (!validMode(b.onShort) || !validMode(b.onBreak))
            return refuse();
        current.bindings[byteAt(0)] = b;
        r.payload.append(char(byteAt(0)));
        return r;
    }
    case CMD_GET_INPUTS:
        r.payload = statusBlock();
        return r;
    case CMD_ERASE_MEM:
        // Both copies are wiped, and after the answer the line returns to 9600.
        current = Stored();
        stored = Stored();
        standbyAt_.clear();
        r.after = After::SwitchRate;
        r.rate = 9600;
        return r;
    case CMD_GET_ALARM_TIME_BANK: {
        if (!need(1) || byteAt(0) >= kAlarmTimeBanks)
            return refuse();
        const int bank = byteAt(0);
        r.payload.append(char(bank));
        // Bank b covers alarm times of groups 8b+1 to 8b+8, e.g. bank 2 covers groups 17-24; 16
        // banks cover all 128 groups.
        for (int k = 0; k < 8; ++k)
            appendLe16(r.payload, current.alarmTimes[8 * bank + k]);
        return r;
    }
    case CMD_SET_FLASH_WRITE_FLAG:
        // Copies the working state into the persistent one; only this command and the whole-state
        // setters write `stored`.
        stored = current;
        ++commits;
        return r;
    case CMD_GET_IMPORTANT_DATA_FAST:
        r.payload = statusBlock();
        for (const SimLight &l : current.lights) {
            if (!l.online)
                continue;
            r.payload.append(char(l.address));
            r.payload.append(char(l.mode));
        }
        return r;
    case CMD_SET_ADDRS_GROUP: {
        // group, K, K addresses, alarm time low byte, high byte
        if (!need(4) || byteAt(0) > kGroups || data.size() != byteAt(1) + 4)
            return refuse();
        const int g = byteAt(0);
        const int k = byteAt(1);
        for (int i = 0; i < k; ++i) {
            auto it = current.lights.find(byteAt(2 + i));
            // Addresses that are not registered are skipped without refusing the command.
            if (it != current.lights.end())
                it->group = g;
        }
        // Group 0 has no alarm-time slot, so only its lights are regrouped.
        if (g >= 1)
            current.alarmTimes[g - 1] = byteAt(2 + k) | (byteAt(3 + k) << 8);
        r.payload.append(char(g));
        return r;
    }
    case CMD_GET_IMPORTANT_DATA_FAST2:
        r.payload = statusBlock();
        for (const SimLight &l : current.lights) {
            if (!l.online)
                continue;
            r.payload.append(char(l.address));
            r.payload.append(char(l.mode));
            appendLe16(r.payload, l.temperature);
        }
        return r;
    case CMD_START_SEARCH:
        return r;
    case CMD_SET_SERIAL_NUM_LIST: {
        // records of 9 bytes: address, serial most significant byte first
        if (data.size() % 9 != 0)
            return refuse();
        QMap<int, SimLight> lights;
        QList<quint64> serials;
        for (int i = 0; i < data.size(); i += 9) {
            const int a = byteAt(i);
            const quint64 s = serialMsbFirst(data, i + 1);
            // A bad address, a repeated address or a repeated serial refuses the whole list, and
            // current.lights is left unchanged.
            if (!validLightAddress(a) || lights.contains(a) || serials.contains(s))
                return refuse();
            serials.append(s);
            const auto old = current.lights.constFind(a);
            SimLight l = newLight(a, s);
            // A light that keeps both its address and its serial keeps its group and mode;
            // anything else starts fresh.
            if (old != current.lights.constEnd() && old->serial == s)
                l = *old;
            lights.insert(a, l);
        }
        current.lights = lights;
        r.payload.append(char(lights.size()));
        return r;
    }
    case CMD_READ_SERIAL_NUM_LIST:
        r.payload.append(char(current.lights.size()));
        for (const SimLight &l : current.lights) {
            r.payload.append(char(l.address));
            // This list sends serials least significant byte first, while CMD_GET_SERIAL_NUM sends
            // them most significant byte first.
            appendSerialLsbFirst(r.payload, l.serial);
        }
        return r;
    case CMD_ADD_SERIAL_NUM: {
        if (data.size() != 9 || !validLightAddress(byteAt(0)))
            return refuse();
        const int a = byteAt(0);
        const quint64 s = serialMsbFirst(data, 1);
        // An address or serial already registered is refused.
        if (current.lights.contains(a) || addressOfSerial(s) != 0)
            return refuse();
        current.lights.insert(a, newLight(a, s));
        standbyAt_.remove(a);
        r.payload.append(char(a));
        return r;
    }
    case CMD_DEL_SERIAL_NUM: {
        if (data.size() != 8)
            return refuse();
        const int a = addressOfSerial(serialMsbFirst(data, 0));
        if (a == 0)
            return refuse();
        current.lights.remove(a);
        standbyAt_.remove(a);
        r.payload.append(char(a));
        return r;
    }
    case CMD_GET_SERIAL_NUM: {
        const SimLight *light = namedLight();
        if (!light)
            return refuse();
        r.payload.append(char(light->address));
        appendSerialMsbFirst(r.payload, light->serial);
        return r;
    }
    case CMD_GET_ALL_ADDR_IN_MEM:
        for (const SimLight &l : current.lights)
            r.payload.append(char(l.address));
        return r;
    case CMD_CLEAR_RUNTIME_DATA:
        // the working copy starts empty; a whole configuration follows
        current = Stored();
        standbyAt_.clear();
        return r;
    case CMD_CHANGE_ADDR_SERIAL_NUM: {
        // old address, new address, serial
        if (data.size() != 10)
            return refuse();
        const int from = byteAt(0);
        const int to = byteAt(1);
        const quint64 s = serialMsbFirst(data, 2);
        const auto it = current.lights.constFind(from);
        // The serial must match the light at the old address, and the new address must be valid
        // and free; group and mode move with the light.
        if (it == current.lights.constEnd() || it->serial != s || !validLightAddress(to) || current.lights.contains(to))
            return refuse();
        SimLight l = *it;
        current.lights.remove(from);
        standbyAt_.remove(from);
        l.address = to;
        current.lights.insert(to, l);
        r.payload.append(char(to));
        return r;
    }
    // Fixed readings, e.g. 240 means 24.0 V.
    case CMD_GET_TEMPERATURE:
        // the controller's own temperature (°C) and supply voltage (0.1 V)
        appendLe16(r.payload, 31);
        appendLe16(r.payload, 240);
        return r;
    case CMD_GET_ALL_DATA_BITS:
        r.payload = allDataBits();
        return r;
    case CMD_GET_LIGHTS_TEMPERATURE_BANK: {
        if (!need(1) || byteAt(0) >= kTemperatureBanks)
            return refuse();
        const int bank = byteAt(0);
        r.payload.append(char(bank));
        for (int k = 0; k < 32; ++k) {
            // Bank b covers addresses 32b+1 to 32b+32, e.g. bank 2 covers 65-96; offline or absent
            // lights read 0.
            const auto it = current.lights.constFind(32 * bank + k + 1);
            const bool known = it != current.lights.constEnd() && it->online;
            r.payload.append(char(known ? clampToInt8(it->temperature) : 0));
        }
        return r;
    }
    case CMD_GET_ALL_ADDR_ON_LINE_BITS:
        r.payload = QByteArray(16, '\0');
        for (const SimLight &l : current.lights) {
            if (!l.online)
                continue;
            const int k = l.address - 1;
            // One bit per address, LSB first; e.g. address 10 (k = 9) sets byte 1, bit 1.
            r.payload[k / 8] = char(quint8(r.payload.at(k / 8)) | (1 << (k % 8)));
        }
        return r;
    case CMD_CHANGE_ONLY_SERIAL: {
        // address, old serial, new serial
        if (data.size() != 17)
            return refuse();
        const int a = byteAt(0);
        const quint64 oldSerial = serialMsbFirst(data, 1);
        const quint64 newSerial = serialMsbFirst(data, 9);
        auto it = current.lights.find(a);
        const int holder = addressOfSerial(newSerial);
        // The new serial must not belong to any light, including this one, so a change to the same
        // serial is refused.
        if (it == current.lights.end() || it->serial != oldSerial || holder != 0)
            return refuse();
        // Group and mode stay as they were; line, online and temperature follow the new serial's
        // entry in known_.
        const SimLight fresh = newLight(a, newSerial);
        it->serial = newSerial;
        it->online = fresh.online;
        it->line = fresh.line;
        it->temperature = fresh.temperature;
        r.payload.append(char(a));
        return r;
    }
    default:
        return refuse();
    }
}

} // namespace orvenksim
