#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QIODevice;

// One light of the register.
struct SerialEntry {
    quint8 address = 0; // light address 1-128
    QByteArray serial; // exactly 8 bytes, in the order the caller supplies
    quint8 group = 0; // group number, 0 for none

    bool operator==(const SerialEntry &o) const
    {
        return address == o.address && serial == o.serial && group == o.group;
    }
    bool operator!=(const SerialEntry &o) const { return !(*this == o); }
};

// One group with its lights and alarm-on time.
struct GroupEntry {
    quint8 group = 0; // group number 1-128
    QList<quint8> members; // light addresses
    qint32 alarmTime = 0; // seconds

    bool operator==(const GroupEntry &o) const
    {
        return group == o.group && members == o.members && alarmTime == o.alarmTime;
    }
    bool operator!=(const GroupEntry &o) const { return !(*this == o); }
};

// The binding of one alarm input.
struct BindingEntry {
    QList<quint8> groups; // bound group numbers
    quint8 onShort = 0; // light mode on a short circuit (0, 30, 100)
    quint8 onBreak = 0; // light mode on a line break (0, 30, 100)

    bool operator==(const BindingEntry &o) const
    {
        return groups == o.groups && onShort == o.onShort && onBreak == o.onBreak;
    }
    bool operator!=(const BindingEntry &o) const { return !(*this == o); }
};

// A complete controller configuration as saved to and loaded from a .cfg
// file. The lists are public for reading; change them through clear(),
// addSerial(), setGroup() and setBinding(), which keep crc current. The
// header members (title, versionA, versionB, baud) are written directly.
//
// Message seam: loading refuses some files with a message for the operator
// (a warning box with one OK button, no parent). The record shows no box
// itself: it calls the handler set with setMessageHandler(), which the main
// window points at QMessageBox and a test answers. Loading goes on once the
// handler returns, as after the OK button. Without a handler the message
// goes to qWarning.
class Configuration : public QObject
{
    Q_OBJECT

public:
    enum class MessageKind { Warning };
    using MessageHandler = std::function<void(MessageKind kind, const QString &title, const QString &text)>;

    static constexpr int StreamVersion = 19;
    static constexpr int BindingCount = 8;
    static constexpr int MaxAddress = 128;
    static constexpr int MaxGroup = 128;
    // The largest record the loader accepts (128 lights, 128 groups of 128
    // members, 8 inputs bound to 128 groups each) takes about 20 KB; the
    // rest leaves room for some 50,000 characters of header texts.
    static constexpr qint64 MaxFileSize = 128 * 1024;

    explicit Configuration(QObject *parent = nullptr);

    void setMessageHandler(MessageHandler handler);

    void clear();
    void addSerial(const SerialEntry &entry);
    void setGroup(const GroupEntry &entry);
    void setBinding(int index, const BindingEntry &entry);

    bool isValid() const;
    quint16 computeCrc() const;

    // Writes atomically: on any failure the old file stays as it was.
    bool save(const QString &path);
    // Keeps the record unchanged unless the file is accepted.
    bool load(const QString &path);
    // Loads from the rest of an open device (used by load(path)).
    bool load(QIODevice *device);

    // CRC-16/CCITT-FALSE: poly 0x1021, init 0xFFFF, no reflection, no final XOR.
    static quint16 crc16(const QByteArray &data);

    QString organisation;
    QString title;
    quint32 versionA = 0;
    quint32 versionB = 0;
    quint32 baud = 0;
    QList<SerialEntry> serials;
    QList<GroupEntry> groups;
    QList<BindingEntry> bindings;
    quint16 crc = 0;

private:
    QByteArray crcImage() const;
    void showMessage(const QString &boxTitle, const QString &text) const;

    MessageHandler messageHandler;
};
