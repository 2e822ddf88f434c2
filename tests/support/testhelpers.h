#pragma once

#include "programversion.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>

// Raw bytes from a list of values.
inline QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

// Two upper-case hex digits of a byte, as the controller writes them.
inline QByteArray hexByte(int value)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out(2, '0');
    out[0] = digits[(value >> 4) & 0xF];
    out[1] = digits[value & 0xF];
    return out;
}

// A controller answer: start character, address, command, data bytes,
// the 8-bit sum of address, command and every data byte, carriage return.
inline QByteArray answerFrameData(int command, const QByteArray &payload, int address = 1, char start = '!')
{
    QByteArray frame(1, start);
    frame += hexByte(address);
    frame += hexByte(command);
    int sum = address + command;
    for (char b : payload) {
        frame += hexByte(quint8(b));
        sum += quint8(b);
    }
    frame += hexByte(sum & 0xFF);
    frame += '\r';
    return frame;
}

inline QByteArray answerFrame(int command, const QList<int> &payload = {}, int address = 1, char start = '!')
{
    QByteArray data;
    for (int b : payload)
        data.append(char(b));
    return answerFrameData(command, data, address, start);
}

// The same answer with its checksum off by one.
inline QByteArray withBadChecksum(QByteArray frame)
{
    const int at = frame.size() - 3;
    const int sum = quint8(QByteArray::fromHex(frame.mid(at, 2)).at(0));
    frame.replace(at, 2, hexByte(sum + 1));
    return frame;
}

// The event log next to the test executable.
inline QString logPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + version::logFileName();
}

inline QStringList logLines()
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Lines that carry this action.
inline int countLogAction(const QStringList &lines, const QString &action)
{
    int n = 0;
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char('|'));
        if (f.size() > 3 && f.at(3) == action)
            ++n;
    }
    return n;
}

// A place in the event log: taken before a step, it finds the lines the step
// wrote by the lines that stood last when it was taken. The log trims its
// oldest lines, never its newest, so a trim during the step cannot hide them.
class LogMark
{
public:
    LogMark()
    {
        const QStringList lines = logLines();
        markedSize = int(lines.size());
        tail = lines.mid(qMax(0, markedSize - kTailSize));
    }

    // Every line written since the mark.
    QStringList lines() const
    {
        const QStringList now = logLines();
        if (tail.isEmpty())
            return now;
        const int n = int(tail.size());
        // A trim only moves the marked lines towards the start.
        for (int at = qMin(markedSize, int(now.size())) - n; at >= 0; --at) {
            if (now.mid(at, n) == tail)
                return now.mid(at + n);
        }
        return now;
    }

    // "action|details|extra" of every line written since the mark.
    QStringList entries() const
    {
        QStringList out;
        for (const QString &line : lines())
            out << line.section(QLatin1Char('|'), 3);
        return out;
    }

    int count(const QString &action) const { return countLogAction(lines(), action); }

private:
    // Lines carry the time to the millisecond; three in a row do not repeat.
    static constexpr int kTailSize = 3;
    int markedSize = 0;
    QStringList tail;
};
