/*
 * Saves and loads the controller configuration as a big-endian Qt data stream: header texts and
 * numbers, then counted lists of lights, groups and bindings, then a CRC-16 of a subset of those
 * fields built by crcImage. Each mutator recomputes crc after a change. Loading reads the whole
 * file, never more than MaxFileSize bytes, into memory and parses it with the bounds-checked
 * Reader into a separate Configuration. It then checks the CRC, isValid and rangeProblem, and only
 * then copies the result into this object, so a refused file leaves the record as it was. Refusals
 * meant for the operator go through showMessage.
 */
#include "configuration.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>
#include <QSet>
#include <QtEndian>

#include <algorithm>

// The Qt enumerator has the value 19, so the writer and the hand-written Reader agree on the
// layout.
static_assert(QDataStream::Qt_5_13 == Configuration::StreamVersion, "the file format is data stream version 19");

namespace {

const char *const kOrganisation = "ОРВЕН-К";
const char *const kErrorTitle = "Ошибка";
const char *const kOldVersionText = "Выбранный файл конфигурации был сохранен в версии СПО ОРВЕН-К Тарвик ниже 1.25.78";
const char *const kCorruptText = "Файл настроек поврежден или имеет неверный формат.";
const char *const kNotAFileText = "Выбранный путь не является обычным файлом и не может быть файлом настроек.";
const char *const kTooLargeText
    = "Размер выбранного файла (%1 байт) больше наибольшего возможного размера файла настроек (%2 байт).";

// Oldest build whose files are accepted when version word A is 0.
constexpr quint32 kFirstAcceptedBuild = 78;

// save and crcImage both use this, so the CRC image is encoded exactly as the file is.
void prepare(QDataStream &stream)
{
    stream.setVersion(Configuration::StreamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
}

// A 32-bit count, then the bytes; Reader::byteList reads the same shape.
void writeByteList(QDataStream &out, const QList<quint8> &list)
{
    out << quint32(list.size());
    for (quint8 b : list)
        out << b;
}

// Bounds-checked big-endian reader: a count or length is trusted only as
// far as the data reaches, nothing is allocated beyond what is there.
class Reader
{
public:
    // Only a reference is kept, so the array must outlive the reader; in load it is declared
    // before the Reader.
    explicit Reader(const QByteArray &data) : input(data) { }

    bool ok() const { return errorText.isEmpty(); }
    QString error() const { return errorText; }

    quint8 u8()
    {
        // After a failure every later read returns zero or empty, because need() checks ok()
        // first. A caller can run a series of reads and test ok() once at the end.
        if (!need(1))
            return 0;
        return quint8(input.at(pos++));
    }

    quint16 u16() { return number<quint16>(); }
    quint32 u32() { return number<quint32>(); }
    qint32 i32() { return number<qint32>(); }

    QByteArray raw(qsizetype n)
    {
        if (!need(n))
            return {};
        QByteArray out = input.mid(pos, n);
        pos += n;
        return out;
    }

    // QDataStream's QString encoding: 0xFFFFFFFF means a null string, otherwise a byte count
    // followed by big-endian UTF-16 units. For example, "ab" is 00000004 0061 0062.
    QString text()
    {
        const quint32 bytes = u32();
        if (!ok())
            return {};
        if (bytes == 0xFFFFFFFFu)
            return QString();
        if (bytes == 0)
            return QStringLiteral("");
        // UTF-16 units are two bytes each, so an odd byte count cannot be a string.
        if (bytes & 1u) {
            fail(QStringLiteral("text of odd byte length"));
            return {};
        }
        if (!need(bytes))
            return {};
        const qsizetype units = qsizetype(bytes / 2);
        QString out(units, Qt::Uninitialized);
        const uchar *p = reinterpret_cast<const uchar *>(input.constData()) + pos;
        for (qsizetype i = 0; i < units; ++i)
            out[i] = QChar(qFromBigEndian<quint16>(p + 2 * i));
        pos += bytes;
        return out;
    }

    QList<quint8> byteList()
    {
        const quint32 count = u32();
        // The count is checked against the remaining data before reserve(). A damaged count of
        // 0xFFFFFFFF with 10 bytes left fails here, and nothing is allocated.
        if (!need(count))
            return {};
        QList<quint8> out;
        out.reserve(qsizetype(count));
        for (quint32 i = 0; i < count; ++i)
            out.append(quint8(input.at(pos++)));
        return out;
    }

private:
    template <typename T> T number()
    {
        if (!need(qsizetype(sizeof(T))))
            return 0;
        const T v = qFromBigEndian<T>(input.constData() + pos);
        pos += qsizetype(sizeof(T));
        return v;
    }

    // The size is quint64 so that a 32-bit count cannot wrap; pos never passes input.size(), so
    // the subtraction is not negative.
    bool need(quint64 n)
    {
        if (!ok())
            return false;
        if (n > quint64(input.size() - pos)) {
            fail(QStringLiteral("data ends early"));
            return false;
        }
        return true;
    }

    // Only the first error is kept, which is the one that explains the damage.
    void fail(const QString &why)
    {
        if (ok())
            errorText = why;
    }

    const QByteArray &input;
    qsizetype pos = 0;
    QString errorText;
};

bool isLightMode(quint8 mode)
{
    return mode == 0 || mode == 30 || mode == 100;
}

// Duplicate group numbers pass; only the list length and each value's range are checked.
bool isGroupList(const QList<quint8> &list)
{
    return list.size() <= Configuration::MaxGroup
        && std::all_of(list.cbegin(), list.cend(), [](quint8 g) { return g >= 1 && g <= Configuration::MaxGroup; });
}

// What the CRC leaves uncovered still reaches the controller on upload, so
// every value a file carries is checked here. Returns what is wrong, or an
// empty text.
QString rangeProblem(const Configuration &c, qint32 bindingCount)
{
    if (c.serials.size() > Configuration::MaxAddress)
        return QStringLiteral("%1 light entries").arg(c.serials.size());
    // Light address range and serial length are already checked by isValid. Here only repeated
    // addresses are refused, and group 0 passes as "none".
    QSet<int> addresses;
    for (const SerialEntry &s : c.serials) {
        if (addresses.contains(s.address))
            return QStringLiteral("light address %1 twice").arg(int(s.address));
        addresses.insert(s.address);
        if (s.group > Configuration::MaxGroup)
            return QStringLiteral("light %1 in group %2").arg(int(s.address)).arg(int(s.group));
    }
    if (c.groups.size() > Configuration::MaxGroup)
        return QStringLiteral("%1 group entries").arg(c.groups.size());
    for (const GroupEntry &g : c.groups) {
        if (g.group < 1 || g.group > Configuration::MaxGroup)
            return QStringLiteral("group number %1").arg(int(g.group));
        if (g.members.size() > Configuration::MaxAddress)
            return QStringLiteral("group %1 with %2 members").arg(int(g.group)).arg(g.members.size());
        for (quint8 a : g.members) {
            if (a < 1 || a > Configuration::MaxAddress)
                return QStringLiteral("group %1 member address %2").arg(int(g.group)).arg(int(a));
        }
    }
    // The loader reads at most BindingCount bindings, so the count stored in the file is checked
    // on its own here.
    if (bindingCount != Configuration::BindingCount)
        return QStringLiteral("%1 binding entries").arg(bindingCount);
    for (int i = 0; i < c.bindings.size(); ++i) {
        const BindingEntry &b = c.bindings.at(i);
        if (!isGroupList(b.groups))
            return QStringLiteral("input %1 bound to a group outside 1-128").arg(i + 1);
        if (!isLightMode(b.onShort) || !isLightMode(b.onBreak))
            return QStringLiteral("input %1 reactions %2, %3").arg(i + 1).arg(int(b.onShort)).arg(int(b.onBreak));
    }
    return {};
}

} // namespace

// A new record starts with groups 1-128, each with no members and alarm time 0, and eight empty
// bindings. Its crc is computed at once, so it is consistent from the start.
Configuration::Configuration(QObject *parent) :
    QObject(parent), organisation(QString::fromUtf8(kOrganisation)), bindings(BindingCount)
{
    groups.reserve(MaxGroup);
    for (int g = 1; g <= MaxGroup; ++g) {
        GroupEntry e;
        e.group = quint8(g);
        groups.append(e);
    }
    crc = computeCrc();
}

void Configuration::setMessageHandler(MessageHandler handler)
{
    messageHandler = std::move(handler);
}

void Configuration::clear()
{
    serials.clear();
    groups.clear();
    // Unlike the constructor, clear leaves no groups at all.
    bindings = QList<BindingEntry>(BindingCount);
    crc = computeCrc();
}

void Configuration::addSerial(const SerialEntry &entry)
{
    // A refused entry changes nothing, not even crc; only a warning is logged.
    if (entry.address < 1 || entry.address > MaxAddress) {
        qWarning() << "Invalid device address:" << int(entry.address);
        return;
    }
    if (entry.serial.size() != 8) {
        qWarning() << "Serial number must be exactly 8 bytes";
        return;
    }
    // An address that is already present is updated in place, so the list order, which the CRC
    // covers, stays the same.
    auto it = std::find_if(serials.begin(), serials.end(),
                           [&](const SerialEntry &s) { return s.address == entry.address; });
    if (it != serials.end()) {
        it->serial = entry.serial;
        it->group = entry.group;
    } else {
        serials.append(entry);
    }
    crc = computeCrc();
}

void Configuration::setGroup(const GroupEntry &entry)
{
    // No range check is done here; group numbers are checked only when a file is loaded.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const GroupEntry &g) { return g.group == entry.group; });
    if (it != groups.end())
        *it = entry;
    else
        groups.append(entry);
    crc = computeCrc();
}

void Configuration::setBinding(int index, const BindingEntry &entry)
{
    // An index outside 0-7 is ignored without a warning.
    if (index < 0 || index >= bindings.size())
        return;
    bindings[index] = entry;
    crc = computeCrc();
}

bool Configuration::isValid() const
{
    // An empty title makes save() refuse. Groups are not checked here.
    if (organisation.isEmpty() || title.isEmpty())
        return false;
    for (const SerialEntry &s : serials) {
        if (s.address < 1 || s.address > MaxAddress || s.serial.size() != 8)
            return false;
    }
    return bindings.size() == BindingCount;
}

quint16 Configuration::crc16(const QByteArray &data)
{
    // Processed MSB first, so the check string "123456789" gives 0x29B1.
    quint16 crc = 0xFFFF;
    for (char c : data) {
        crc ^= quint16(quint8(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

quint16 Configuration::computeCrc() const
{
    return crc16(crcImage());
}

// Header, then per light address, serial and group, per group its number and
// alarm time, per binding its groups. Counts, members and reactions are not
// part of it.
QByteArray Configuration::crcImage() const
{
    QByteArray image;
    QDataStream out(&image, QIODevice::WriteOnly);
    prepare(out);
    out << organisation << title << versionA << versionB << baud;
    for (const SerialEntry &s : serials) {
        out << s.address;
        out.writeRawData(s.serial.constData(), int(s.serial.size()));
        out << s.group;
    }
    for (const GroupEntry &g : groups)
        out << g.group << g.alarmTime;
    for (const BindingEntry &b : bindings)
        writeByteList(out, b.groups);
    return image;
}

bool Configuration::save(const QString &path)
{
    if (!isValid()) {
        qWarning() << "Cannot save: data is invalid";
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "Cannot open file for writing:" << path;
        return false;
    }
    QDataStream out(&file);
    prepare(out);
    out << organisation << title << versionA << versionB << baud;
    out << qint32(serials.size());
    for (const SerialEntry &s : serials) {
        out << s.address;
        out.writeRawData(s.serial.constData(), int(s.serial.size()));
        out << s.group;
    }
    out << qint32(groups.size());
    for (const GroupEntry &g : groups) {
        out << g.group;
        writeByteList(out, g.members);
        out << g.alarmTime;
    }
    out << qint32(bindings.size());
    for (const BindingEntry &b : bindings) {
        writeByteList(out, b.groups);
        out << b.onShort << b.onBreak;
    }
    // crc is recomputed because header members can be set directly without updating it.
    crc = computeCrc();
    out << crc;

    // Qt 6.4's commit() ignores a failed final flush, so flush here.
    if (out.status() != QDataStream::Ok || !file.flush()) {
        qWarning().noquote() << "Cannot write file:" << path << file.errorString();
        // Discards the temporary file, so the old file stays.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qWarning().noquote() << "Cannot write file:" << path << file.errorString();
        return false;
    }
    return true;
}

bool Configuration::load(const QString &path)
{
    // A pipe or a device would block the read or never end.
    const QFileInfo info(path);
    // A path that does not exist passes this check and fails at open() with only a log warning.
    if (info.exists() && !info.isFile()) {
        qWarning().noquote() << "Not a regular file:" << path;
        showMessage(QString::fromUtf8(kErrorTitle), QString::fromUtf8(kNotAFileText));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Cannot open file for reading:" << path;
        return false;
    }
    // This catches a special file that QFileInfo reported as a regular file.
    if (file.isSequential()) {
        qWarning().noquote() << "Not a regular file:" << path;
        showMessage(QString::fromUtf8(kErrorTitle), QString::fromUtf8(kNotAFileText));
        return false;
    }
    return load(&file);
}

bool Configuration::load(QIODevice *device)
{
    // Never more than the largest file the format can hold, plus one byte
    // of a stream to tell that it is larger.
    const qint64 available = device->isSequential() ? -1 : device->bytesAvailable();
    QByteArray data;
    if (available <= MaxFileSize)
        data = available >= 0 ? device->readAll() : device->read(MaxFileSize + 1);
    if (available > MaxFileSize || data.size() > MaxFileSize) {
        const qint64 size = available >= 0 ? available : data.size();
        qWarning().noquote() << "Configuration file too large:" << size << "bytes";
        showMessage(QString::fromUtf8(kErrorTitle), QString::fromUtf8(kTooLargeText).arg(size).arg(MaxFileSize));
        return false;
    }
    Reader in(data);
    // Everything is parsed into next, so this record is untouched until every check has passed.
    Configuration next;

    auto refuseDamaged = [&]() {
        qWarning().noquote() << "Cannot read configuration data:" << in.error();
        showMessage(QString::fromUtf8(kErrorTitle), QString::fromUtf8(kCorruptText));
        return false;
    };

    next.organisation = in.text();
    next.title = in.text();
    next.versionA = in.u32();
    next.versionB = in.u32();
    next.baud = in.u32();
    if (!in.ok())
        return refuseDamaged();

    // With versionA at 0, builds below 78 are refused with the old-version message.
    if (next.versionA == 0 && next.versionB < kFirstAcceptedBuild) {
        showMessage(QString::fromUtf8(kErrorTitle), QString::fromUtf8(kOldVersionText));
        return false;
    }

    const qint32 serialCount = in.i32();
    next.serials.clear();
    // A negative or zero count reads nothing. Each loop stops at the first read failure, and a
    // partly read entry is not appended.
    for (qint32 i = 0; i < serialCount && in.ok(); ++i) {
        SerialEntry s;
        s.address = in.u8();
        s.serial = in.raw(8);
        s.group = in.u8();
        if (in.ok())
            next.serials.append(s);
    }
    const qint32 groupCount = in.i32();
    next.groups.clear();
    for (qint32 i = 0; i < groupCount && in.ok(); ++i) {
        GroupEntry g;
        g.group = in.u8();
        g.members = in.byteList();
        g.alarmTime = in.i32();
        if (in.ok())
            next.groups.append(g);
    }
    const qint32 bindingCount = in.i32();
    next.bindings.clear();
    // At most eight bindings are read; a file whose count differs is refused later by
    // rangeProblem.
    for (qint32 i = 0; i < std::min<qint32>(bindingCount, BindingCount) && in.ok(); ++i) {
        BindingEntry b;
        b.groups = in.byteList();
        b.onShort = in.u8();
        b.onBreak = in.u8();
        if (in.ok())
            next.bindings.append(b);
    }
    const quint16 storedCrc = in.u16();
    if (!in.ok())
        return refuseDamaged();

    // The CRC is computed from next's own fields in crcImage order, so any change to a covered
    // field or to the order of the lights shows up as a mismatch.
    const quint16 actualCrc = next.computeCrc();
    if (storedCrc != actualCrc) {
        qWarning() << "CRC mismatch! File may be corrupted.";
        showMessage(QString::fromUtf8(kErrorTitle), QString::fromUtf8(kCorruptText));
        return false;
    }
    if (!next.isValid()) {
        qWarning() << "Loaded data is invalid";
        return false;
    }
    const QString problem = rangeProblem(next, bindingCount);
    if (!problem.isEmpty()) {
        qWarning() << "Loaded data is invalid";
        qWarning().noquote() << "Out of range:" << problem;
        return false;
    }

    // Configuration is a QObject and cannot be assigned as a whole, so the fields are copied one
    // by one; messageHandler is left as it was.
    organisation = next.organisation;
    title = next.title;
    versionA = next.versionA;
    versionB = next.versionB;
    baud = next.baud;
    serials = next.serials;
    groups = next.groups;
    bindings = next.bindings;
    crc = actualCrc;
    return true;
}

void Configuration::showMessage(const QString &boxTitle, const QString &text) const
{
    // The handler runs synchronously; load returns false after it returns.
    if (messageHandler) {
        messageHandler(MessageKind::Warning, boxTitle, text);
        return;
    }
    qWarning().noquote() << boxTitle << "-" << text;
}
