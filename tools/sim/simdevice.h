#pragma once

#include "simcontroller.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QVector>

#include <array>

// The controller's state and its commands. Not thread-safe by itself:
// SimController guards it with its lock.
namespace orvenksim {

enum Command : quint8 {
    CMD_SET_BAUDRATE = 0x01,
    CMD_RESET = 0x02,
    CMD_GET_OWN_ID = 0x20,
    CMD_GET_FIRM_VERSION = 0x26,
    CMD_GET_ALL_ADDR = 0xD1,
    CMD_GET_ADDR_DATA_ALL = 0xD2,
    CMD_GET_ADDR_DATA_LESS = 0xD3,
    CMD_SET_ADDR_LIGHT = 0xD4,
    CMD_SET_GROUP_LIGHT = 0xD5,
    CMD_SET_ADDR_GROUP = 0xD6,
    CMD_GET_BINDING = 0xD7,
    CMD_SET_BINDING = 0xD8,
    CMD_GET_INPUTS = 0xD9,
    CMD_ERASE_MEM = 0xDA,
    CMD_GET_ALARM_TIME_BANK = 0xDB,
    CMD_SET_FLASH_WRITE_FLAG = 0xDC,
    CMD_GET_IMPORTANT_DATA_FAST = 0xDD,
    CMD_SET_ADDRS_GROUP = 0xDE,
    CMD_GET_IMPORTANT_DATA_FAST2 = 0xDF,
    CMD_START_SEARCH = 0xE0,
    CMD_SET_SERIAL_NUM_LIST = 0xE1,
    CMD_READ_SERIAL_NUM_LIST = 0xE2,
    CMD_ADD_SERIAL_NUM = 0xE3,
    CMD_DEL_SERIAL_NUM = 0xE4,
    CMD_GET_SERIAL_NUM = 0xE5,
    CMD_GET_ALL_ADDR_IN_MEM = 0xE6,
    CMD_CLEAR_RUNTIME_DATA = 0xE7,
    CMD_CHANGE_ADDR_SERIAL_NUM = 0xE8,
    CMD_GET_TEMPERATURE = 0xE9,
    CMD_GET_ALL_DATA_BITS = 0xEA,
    CMD_GET_LIGHTS_TEMPERATURE_BANK = 0xEB,
    CMD_GET_ALL_ADDR_ON_LINE_BITS = 0xEC,
    CMD_CHANGE_ONLY_SERIAL = 0xED,
};

constexpr int kMaxLights = 128;
constexpr int kGroups = 128;
constexpr int kInputs = 8;
constexpr int kDefaultAlarmTime = 5;

int baudFromCode(int code); // 0 for a code outside 1-4
int codeFromBaud(int baud); // 0 for a rate outside the four

class SimDevice
{
public:
    // What the controller keeps in its non-volatile memory.
    struct Stored {
        QMap<int, SimLight> lights; // by address
        QVector<int> alarmTimes = QVector<int>(kGroups, kDefaultAlarmTime); // index group - 1
        std::array<SimBinding, kInputs> bindings{};
    };

    // Done once the answer has gone out.
    enum class After { None, SwitchRate, Bootloader };

    struct Reply {
        bool refused = false; // answered with '?' and no data
        QByteArray payload;
        After after = After::None;
        int rate = 0;
    };

    SimDevice();

    Reply execute(quint8 command, const QByteArray &data);

    void setInput(int index, int state, qint64 nowMs);
    void tick(qint64 nowMs); // the timed return of lights to standby
    void setLights(const QList<SimLight> &lights);
    void makeInstallation(int lights, int groups, int bindings);
    // Restart: working state := stored copy. The application starts when the
    // flash holds a valid one; otherwise the bootloader runs and reports
    // version 0.0 to the version request.
    void powerCycle(const SimBootloader &boot);
    void rememberLight(const SimLight &light); // keep its line presence by serial

    int onlineCount() const;

    int address = 1;
    int baud = 9600;
    int rateAnswered = 0; // the rate a rate change's answer names; 0: its own
    int firmwareMajor = 1;
    int firmwareMinor = 5;
    std::array<int, kInputs> inputs{};
    bool tamperOpen = false;
    int lightSensor = 1;
    bool bootloader = false;
    int commits = 0;
    Stored current;
    Stored stored;

private:
    QByteArray statusBlock();
    QByteArray allDataBits() const;
    SimLight newLight(int address, quint64 serial) const;
    int addressOfSerial(quint64 serial) const;
    void applyMode(int group, int mode);

    QHash<quint64, SimLight> known_; // lights seen on the line, by serial
    QMap<int, qint64> standbyAt_; // light address -> when it returns to standby
    int lastReportedOnline_ = -1;
};

} // namespace orvenksim
