#include "serialwork.h"

#include "adapterpresence.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSerialPort>
#include <QThread>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// '1'..'F': 1-9, seven characters between '9' and 'A', then 10-15.
constexpr quint8 kDecode[22] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 10, 11, 12, 13, 14, 15};

quint8 hexValue(char c)
{
    if (c < '1' || c > 'F')
        return 0;
    return kDecode[c - '1'];
}

bool carriesOneByte(quint8 cmd)
{
    switch (cmd) {
    case CMD_SET_BAUDRATE:
    case CMD_GET_ADDR_DATA_ALL:
    case CMD_GET_ADDR_DATA_LESS:
    case CMD_GET_BINDING:
    case CMD_GET_ALARM_TIME_BANK:
    case CMD_GET_IMPORTANT_DATA_FAST:
    case CMD_GET_IMPORTANT_DATA_FAST2:
    case CMD_GET_SERIAL_NUM:
    case CMD_GET_LIGHTS_TEMPERATURE_BANK:
        return true;
    default:
        return false;
    }
}

bool carriesTwoBytes(quint8 cmd)
{
    switch (cmd) {
    case CMD_SET_ADDR_LIGHT:
    case CMD_SET_GROUP_LIGHT:
    case CMD_SET_ADDR_GROUP:
        return true;
    default:
        return false;
    }
}

// Address digits and whether the text names the broadcast address.
QByteArray addressDigits(const QString &text, bool *broadcast)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    *broadcast = !ok || value == 0;
    return SerialWork::byteToHex(ok ? quint8(value & 0xFF) : 0);
}

QByteArray finishFrame(QByteArray frame)
{
    frame += SerialWork::byteToHex(SerialWork::checksum(frame.constData(), frame.size() - 1));
    frame += '\r';
    return frame;
}

} // namespace

SerialWork::SerialWork(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<SSOI_CMD_t_m>("SSOI_CMD_t_m");
}

SerialWork::~SerialWork() = default;

quint8 SerialWork::hexPairToByte(char hi, char lo)
{
    return quint8(hexValue(hi) * 16 + hexValue(lo));
}

quint8 SerialWork::checksum(const char *frame, int count)
{
    if (count < 2)
        return 0;
    quint8 sum = 0;
    for (int i = 0; i < count / 2; ++i)
        sum = quint8(sum + hexPairToByte(frame[1 + 2 * i], frame[2 + 2 * i]));
    return sum;
}

bool SerialWork::answerChecksumOk(const QByteArray &answer)
{
    const int len = answer.size();
    if (len < 8)
        return false;
    const char *d = answer.constData();
    return checksum(d, len - 3) == hexPairToByte(d[len - 3], d[len - 2]);
}

QByteArray SerialWork::byteToHex(quint8 value)
{
    QByteArray out(2, '0');
    out[0] = kDigits[value >> 4];
    out[1] = kDigits[value & 0x0F];
    return out;
}

bool SerialWork::isListCommand(quint8 command)
{
    switch (command) {
    case CMD_SET_BINDING:
    case CMD_SET_ADDRS_GROUP:
    case CMD_SET_SERIAL_NUM_LIST:
    case CMD_ADD_SERIAL_NUM:
    case CMD_DEL_SERIAL_NUM:
    case CMD_CHANGE_ADDR_SERIAL_NUM:
    case CMD_CHANGE_ONLY_SERIAL:
        return true;
    default:
        return false;
    }
}

QByteArray SerialWork::frameStart(bool *broadcast) const
{
    QString address;
    {
        QMutexLocker lock(&mutex);
        address = addressText;
    }
    return QByteArray("$") + addressDigits(address, broadcast);
}

QByteArray SerialWork::buildFrame(quint8 command, quint8 first, quint8 second) const
{
    bool broadcast = false;
    QByteArray frame = frameStart(&broadcast);
    if (broadcast) {
        frame += byteToHex(CMD_GET_OWN_ID);
    } else {
        frame += byteToHex(command);
        if (carriesOneByte(command)) {
            frame += byteToHex(first);
        } else if (carriesTwoBytes(command)) {
            frame += byteToHex(first);
            frame += byteToHex(second);
        }
    }
    return finishFrame(frame);
}

QByteArray SerialWork::buildFrame(const QByteArray &request) const
{
    // No broadcast substitution for list requests.
    bool broadcast = false;
    QByteArray frame = frameStart(&broadcast);
    const quint8 command = request.isEmpty() ? 0 : quint8(request.at(0));
    frame += byteToHex(command);
    if (isListCommand(command)) {
        for (int i = 1; i < request.size(); ++i)
            frame += byteToHex(quint8(request.at(i)));
    }
    return finishFrame(frame);
}

QByteArray SerialWork::frameForRequest(const QByteArray &request) const
{
    const auto byteAt = [&request](int i) { return i < request.size() ? quint8(request.at(i)) : quint8(0); };
    if (isListCommand(byteAt(0)))
        return buildFrame(request);
    return buildFrame(byteAt(0), byteAt(1), byteAt(2));
}

void SerialWork::addToRequestList(QByteArray request)
{
    enqueue(request, 0);
}

void SerialWork::enqueue(const QByteArray &request, quint64 gate)
{
    // A stopped link takes nothing: the next connection starts with an empty queue.
    if (stopRequested.load())
        return;
    QMutexLocker lock(&mutex);
    if (requestList.size() <= MaxQueued) {
        requestList.append(request);
        requestGates.append(gate);
        queued.store(int(requestList.size()));
    }
    requestQueued.wakeAll();
}

void SerialWork::stop()
{
    stopRequested.store(true);
    timeoutLedger.endConnection();
    QMutexLocker lock(&mutex);
    requestList.clear();
    requestGates.clear();
    queued.store(0);
    requestQueued.wakeAll();
}

void SerialWork::setStop(bool stop)
{
    stopRequested.store(stop);
    if (stop) {
        timeoutLedger.endConnection();
        return;
    }
    // Cleared just before a new connection starts: its opening is pending.
    timeoutLedger.beginConnection();
    QMutexLocker lock(&mutex);
    openState = 0;
}

void SerialWork::setPortName(const QString &name)
{
    QMutexLocker lock(&mutex);
    portNameText = name;
}

QString SerialWork::portName() const
{
    QMutexLocker lock(&mutex);
    return portNameText;
}

void SerialWork::setBaudRate(int baud)
{
    QMutexLocker lock(&mutex);
    currentBaudRate = baud;
    baudChanged = true;
}

void SerialWork::setBaudRateNoSave(int baud)
{
    setBaudRate(baud);
}

// Never waits for the worker: the GUI reads it on every refresh tick.
int SerialWork::baudRate() const
{
    return currentBaudRate.load();
}

void SerialWork::setAddress(const QString &address)
{
    QMutexLocker lock(&mutex);
    addressText = address;
}

bool SerialWork::isOpen() const
{
    QMutexLocker lock(&mutex);
    return port && port->isOpen();
}

void SerialWork::clearRequestList()
{
    QMutexLocker lock(&mutex);
    requestList.clear();
    requestGates.clear();
    queued.store(0);
}

void SerialWork::addGatedRequest(quint64 gate, const QByteArray &request)
{
    if (gate != 0)
        enqueue(request, gate);
}

void SerialWork::openGate(quint64 gate)
{
    QMutexLocker lock(&mutex);
    std::replace(requestGates.begin(), requestGates.end(), gate, quint64(0));
    requestQueued.wakeAll();
}

void SerialWork::withdrawGate(quint64 gate)
{
    QMutexLocker lock(&mutex);
    for (qsizetype i = requestList.size() - 1; i >= 0; --i) {
        if (requestGates.at(i) == gate) {
            requestList.removeAt(i);
            requestGates.removeAt(i);
        }
    }
    queued.store(int(requestList.size()));
    requestQueued.wakeAll();
}

QList<bool> SerialWork::withdrawRequests(const QList<QByteArray> &requests)
{
    QList<bool> withdrawn;
    withdrawn.reserve(requests.size());
    QMutexLocker lock(&mutex);
    // From the front: the first queued copy is the one sent first.
    for (const QByteArray &r : requests) {
        const qsizetype at = requestList.indexOf(r);
        if (at >= 0) {
            requestList.removeAt(at);
            requestGates.removeAt(at);
        }
        withdrawn.append(at >= 0);
    }
    queued.store(int(requestList.size()));
    return withdrawn;
}

bool SerialWork::isQueued(const QByteArray &request) const
{
    QMutexLocker lock(&mutex);
    return requestList.contains(request);
}

int SerialWork::requestCount() const
{
    return queued.load();
}

void SerialWork::requestPause()
{
    pauseOnce.store(true);
}

void SerialWork::setRawMode(bool raw)
{
    QMutexLocker lock(&mutex);
    rawMode = raw;
    requestQueued.wakeAll();
}

QByteArray SerialWork::takeNextFrame()
{
    QMutexLocker lock(&mutex);
    // A controller restarting after its reset answer hears nothing of the
    // normal mode until the window switches the link or the hold runs out.
    const bool held = !rawMode && !pollHold.hasExpired();
    // With nothing to send, wait for a request instead of spinning.
    // A closed gate at the head: neither it nor a poll goes out before it opens.
    const bool gated = !requestGates.isEmpty() && requestGates.first() != 0;
    if ((held || gated || (rawMode && requestList.isEmpty())) && !stopRequested.load()) {
        requestQueued.wait(&mutex, QDeadlineTimer(IdleWaitMs));
        return QByteArray();
    }
    if (!requestList.isEmpty()) {
        const QByteArray request = requestList.takeFirst();
        requestGates.removeFirst();
        queued.store(int(requestList.size()));
        if (rawMode)
            return (!request.isEmpty() && quint8(request.at(0)) == RawStart) ? request : QByteArray();
        lock.unlock();
        return frameForRequest(request);
    }
    if (rawMode || held)
        return QByteArray();
    if (linkAliveFlag.load()) {
        // Decided before the pause; the lock is not held through it, so the
        // GUI's calls never wait for it.
        lock.unlock();
        QThread::msleep(10);
        return buildFrame(CMD_GET_ALL_DATA_BITS, 0, 0);
    }
    lock.unlock();
    return buildFrame(CMD_GET_FIRM_VERSION, 0, 0);
}

void SerialWork::emitTimeout(const QString &text, quint8 cmd)
{
    timeoutLedger.noteTimeout(ledgerConnection, portBaudRate);
    emit timeout(text, SSOI_CMD_t_m(cmd));
}

void SerialWork::emitReadTimeout(quint8 cmd)
{
    emitTimeout(QStringLiteral("Wait read response timeout, global error count = %1").arg(globalErrorCount), cmd);
    ++globalErrorCount;
}

void SerialWork::setOpenState(int state)
{
    QMutexLocker lock(&mutex);
    openState = state;
    openDecided.wakeAll();
}

bool SerialWork::waitForOpenResult(int timeoutMs)
{
    QMutexLocker lock(&mutex);
    QDeadlineTimer deadline(timeoutMs);
    while (openState == 0) {
        if (!openDecided.wait(&mutex, deadline))
            break;
    }
    return openState == 1 && port && port->isOpen();
}

void SerialWork::process()
{
#ifdef Q_OS_LINUX
    // The loop's short pauses would otherwise overshoot by the default 50 us slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    ledgerConnection = timeoutLedger.currentConnection();
    QString name;
    {
        QMutexLocker lock(&mutex);
        port = new QSerialPort();
        name = portNameText;
    }
    // A connection that could not be set up ends normally.
    const auto failSetup = [this](const QString &text) {
        emit error(text);
        setOpenState(2);
        {
            QMutexLocker lock(&mutex);
            delete port;
            port = nullptr;
        }
        emit finished();
    };
    if (name.isEmpty()) {
        failSetup(QStringLiteral("No port name specified"));
        return;
    }
    port->setPortName(name);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->setReadBufferSize(4096);
    port->setBaudRate(QSerialPort::Baud9600, QSerialPort::AllDirections);
    bool opened;
    {
        QMutexLocker lock(&mutex);
        opened = port->open(QIODevice::ReadWrite);
    }
    if (!opened) {
        failSetup(QStringLiteral("Can't open %1, error code %2").arg(name).arg(int(port->error())));
        return;
    }
    {
        QMutexLocker lock(&mutex);
        port->setBaudRate(currentBaudRate, QSerialPort::AllDirections);
        portBaudRate = currentBaudRate;
        baudChanged = false;
    }
    setOpenState(1);

    AdapterPresence adapter;
    adapter.begin(name);
    bool ended = false;
    if (!stopRequested.load()) {
        do {
            runCycle(adapter, &ended);
            if (ended)
                return;
        } while (!stopRequested.load());
    }
    endLoop();
}

void SerialWork::endLoop()
{
    linkAliveFlag.store(false);
    {
        QMutexLocker lock(&mutex);
        if (port->isOpen())
            port->close();
    }
    emit finished();
    QMutexLocker lock(&mutex);
    delete port;
    port = nullptr;
}

int SerialWork::waitMs(const QByteArray &frame, bool raw) const
{
    if (raw)
        return (frame.size() > RawCommandPos && quint8(frame.at(RawCommandPos)) == BootEraseSector) ? WaitEraseMs
                                                                                                    : WaitRawMs;
    return linkAliveFlag.load() ? WaitAliveMs : WaitNotAliveMs;
}

// Until a CR has come or the deadline has passed.
void SerialWork::collectAscii(QByteArray &buffer, const QElapsedTimer &clock, int m)
{
    while (!buffer.contains('\r') && clock.elapsed() < m) {
        if (port->waitForReadyRead(5))
            buffer += port->readAll();
        else
            QThread::msleep(5);
    }
}

// Until the frame's length field is satisfied or the deadline has passed;
// bytes before the start byte are dropped as they come.
void SerialWork::collectRaw(QByteArray &buffer, const QElapsedTimer &clock, int m)
{
    while (clock.elapsed() < m) {
        int start = 0;
        while (start < buffer.size() && quint8(buffer.at(start)) != RawStart)
            ++start;
        buffer.remove(0, start);
        if (buffer.size() >= RawHeaderBytes) {
            const int length = quint8(buffer.at(4)) * 256 + quint8(buffer.at(3));
            if (buffer.size() >= length + RawFrameOverhead)
                break;
        }
        if (port->waitForReadyRead(10))
            buffer += port->readAll();
    }
}

// From the first start character to the last CR; empty when there is none.
QByteArray SerialWork::cleanAscii(const QByteArray &buffer)
{
    int first = 0;
    while (first < buffer.size() && buffer.at(first) != '!' && buffer.at(first) != '$' && buffer.at(first) != '?')
        ++first;
    const int last = buffer.lastIndexOf('\r');
    return (last >= first) ? buffer.mid(first, last - first + 1) : QByteArray();
}

// From the first start byte on; an incomplete frame is handed on as it is.
QByteArray SerialWork::cleanRaw(const QByteArray &buffer)
{
    int first = 0;
    while (first < buffer.size() && quint8(buffer.at(first)) != RawStart)
        ++first;
    return buffer.mid(first);
}

bool SerialWork::adapterGone(AdapterPresence &adapter)
{
    if (adapter.present())
        return false;
    {
        QMutexLocker lock(&mutex);
        if (port->isOpen())
            port->close();
    }
    emit error(QStringLiteral("USB-RS485 driver disconnected"));
    emit portClosedUnexpectedly();
    linkAliveFlag.store(false);
    QMutexLocker lock(&mutex);
    delete port;
    port = nullptr;
    return true;
}

void SerialWork::runCycle(AdapterPresence &adapter, bool *ended)
{
    // Cleared before the pause, so a request for another one made during it
    // is kept for the next cycle.
    if (pauseOnce.exchange(false))
        QThread::msleep(1);

    if (adapterGone(adapter)) {
        *ended = true;
        return;
    }

    {
        QMutexLocker lock(&mutex);
        if (baudChanged) {
            port->setBaudRate(currentBaudRate, QSerialPort::AllDirections);
            portBaudRate = currentBaudRate;
            baudChanged = false;
        }
    }

    const QByteArray frame = takeNextFrame();
    if (frame.isEmpty())
        return;
    // Only bootloader frames pass in raw mode, and they alone start with the start byte.
    const bool raw = quint8(frame.at(0)) == RawStart;

    port->clear(QSerialPort::AllDirections);
    const int m = waitMs(frame, raw);
    // A bootloader frame's timeout carries no command of the normal mode.
    const quint8 frameCmd = !raw && frame.size() > 4 ? hexPairToByte(frame.at(3), frame.at(4)) : 0;

    // A transaction cut by the adapter's going ends the connection as its
    // loss, not as a timeout of the controller.
    auto cutByUnplug = [&] { return *ended = adapterGone(adapter); };

    port->write(frame);
    if (!port->waitForBytesWritten(m)) {
        if (cutByUnplug())
            return;
        linkAliveFlag.store(false);
        emitTimeout(QStringLiteral("Wait write request timeout"), frameCmd);
        QThread::msleep(5);
        return;
    }

    QElapsedTimer clock;
    clock.start();
    if (!port->waitForReadyRead(m)) {
        if (cutByUnplug())
            return;
        emitReadTimeout(frameCmd);
        QThread::msleep(5);
        return;
    }

    QByteArray buffer = port->readAll();
    if (raw)
        collectRaw(buffer, clock, m);
    else
        collectAscii(buffer, clock, m);
    if (!buffer.isEmpty())
        buffer = raw ? cleanRaw(buffer) : cleanAscii(buffer);
    if (buffer.isEmpty()) {
        if (cutByUnplug())
            return;
        emitReadTimeout(0);
        return;
    }

    // The controller restarts after answering a reset: no poll of its own
    // until the window has switched the link or the hold has run out.
    if (!raw && frameCmd == CMD_RESET) {
        QMutexLocker lock(&mutex);
        pollHold.setRemainingTime(ResetHoldMs);
    }
    const QString text = QString::fromUtf8(buffer);
    if (raw) {
        emit responseRaw(buffer);
    } else {
        timeoutLedger.noteAnswer(ledgerConnection, portBaudRate);
        emit response(text);
    }
    if (!linkAliveFlag.load() && text.size() > 7)
        linkAliveFlag.store(true);
    if (frameCmd == CMD_SET_BAUDRATE)
        QThread::msleep(500);
    QThread::msleep(5);
}
